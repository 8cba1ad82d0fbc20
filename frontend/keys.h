// The file player's keys: the bytes a terminal sends for them, decoded into
// what they ask for. Kept apart from the program so its tests can feed it
// bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum KeyAction : uint8_t {
    KEY_QUIT,            // q
    KEY_PAUSE,           // space: pause or resume
    KEY_BACK,            // left arrow: 5 s back
    KEY_FORWARD,         // right arrow: 5 s on
    KEY_PREVIOUS_ORDER,  // Page Up
    KEY_NEXT_ORDER,      // Page Down
    KEY_MUTE,            // 1-9 and 0: channel 1-10 on or off
    KEY_GAIN_UP,         // + (or = on the same key)
    KEY_GAIN_DOWN,       // -
    KEY_HELP             // h or ?
};

struct KeyPress {
    KeyAction action;
    int32_t channel;  // KEY_MUTE: 0 for channel 1 ... 9 for channel 10
};

// Appends the keys in count bytes read from the terminal. An escape
// sequence cut off at the end of the bytes waits in *pending for the next
// read; sequences of other keys and other bytes are skipped.
void decode_keys(std::string* pending, const char* bytes, size_t count, std::vector<KeyPress>* keys);
