// Decoding the file player's keys from what the terminal sends: plain
// characters, and the escape sequences of the arrows and the page keys
// (ESC [ C, or ESC O C in the terminal's application mode; ESC [ 5 ~).
#include "frontend/keys.h"

namespace {

constexpr char ESC = '\033';
constexpr size_t MAX_SEQUENCE = 16;

// A control sequence ends at its first byte from '@' to '~'.
bool ends_sequence(char c) { return c >= '@' && c <= '~'; }

void plain_key(char c, std::vector<KeyPress>* keys) {
    switch (c) {
        case 'q': case 'Q': keys->push_back({KEY_QUIT, 0}); break;
        case ' ': keys->push_back({KEY_PAUSE, 0}); break;
        case '+': case '=': keys->push_back({KEY_GAIN_UP, 0}); break;
        case '-': case '_': keys->push_back({KEY_GAIN_DOWN, 0}); break;
        case 'h': case 'H': case '?': keys->push_back({KEY_HELP, 0}); break;
        default:
            if (c >= '1' && c <= '9') keys->push_back({KEY_MUTE, c - '1'});
            else if (c == '0') keys->push_back({KEY_MUTE, 9});
    }
}

// The key of a whole sequence ESC [ ... or ESC O ..., if it is one of ours.
void sequence_key(const std::string& s, std::vector<KeyPress>* keys) {
    const std::string body = s.substr(2);
    if (body == "C") keys->push_back({KEY_FORWARD, 0});
    else if (body == "D") keys->push_back({KEY_BACK, 0});
    else if (body == "5~") keys->push_back({KEY_PREVIOUS_ORDER, 0});
    else if (body == "6~") keys->push_back({KEY_NEXT_ORDER, 0});
}

}  // namespace

void decode_keys(std::string* pending, const char* bytes, size_t count, std::vector<KeyPress>* keys) {
    std::string in = *pending;
    in.append(bytes, count);
    pending->clear();
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != ESC) {
            plain_key(in[i++], keys);
            continue;
        }
        if (i + 1 == in.size()) {
            *pending = in.substr(i);  // perhaps the start of a sequence
            return;
        }
        const char kind = in[i + 1];
        if (kind != '[' && kind != 'O') {
            ++i;  // the Esc key alone, or Alt with a key: the key counts
            continue;
        }
        size_t end = i + 2;
        // ESC O takes one byte; ESC [ runs to its final byte.
        while (end < in.size() && kind == '[' && !ends_sequence(in[end])) ++end;
        if (end >= in.size()) {
            // No sequence of ours is this long: a longer one is dropped.
            if (in.size() - i <= MAX_SEQUENCE) *pending = in.substr(i);
            return;
        }
        sequence_key(in.substr(i, end + 1 - i), keys);
        i = end + 1;
    }
}
