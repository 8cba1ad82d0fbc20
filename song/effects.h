// The XM effect numbers as the pattern cells store them. The effect sets
// dispatch on these names and say which of them they play.
#pragma once
#include <cstdint>

enum Effect : uint8_t {
    FX_ARPEGGIO = 0x0,
    FX_PORTA_UP = 0x1,
    FX_PORTA_DOWN = 0x2,
    FX_TONE_PORTA = 0x3,
    FX_VIBRATO = 0x4,
    FX_TONE_PORTA_VOLSLIDE = 0x5,
    FX_VIBRATO_VOLSLIDE = 0x6,
    FX_TREMOLO = 0x7,
    FX_SET_PAN = 0x8,
    FX_SAMPLE_OFFSET = 0x9,
    FX_VOLUME_SLIDE = 0xA,
    FX_POSITION_JUMP = 0xB,
    FX_SET_VOLUME = 0xC,
    FX_PATTERN_BREAK = 0xD,
    FX_EXTENDED = 0xE,
    FX_SPEED_TEMPO = 0xF,
    FX_GLOBAL_VOLUME = 0x10,         // G
    FX_GLOBAL_VOLUME_SLIDE = 0x11,   // H
    FX_KEY_OFF = 0x14,               // K
    FX_ENVELOPE_POSITION = 0x15,     // L
    FX_PAN_SLIDE = 0x19,             // P
    FX_MULTI_RETRIG = 0x1B,          // R
    FX_TREMOR = 0x1D,                // T
    FX_EXTRA_FINE_PORTA = 0x21,      // X
};

// The sub-commands of E, by the parameter's high nibble.
enum ExtendedEffect : uint8_t {
    EX_FINE_PORTA_UP = 0x1,
    EX_FINE_PORTA_DOWN = 0x2,
    EX_GLISSANDO = 0x3,
    EX_VIBRATO_WAVE = 0x4,
    EX_FINETUNE = 0x5,
    EX_PATTERN_LOOP = 0x6,
    EX_TREMOLO_WAVE = 0x7,
    EX_RETRIGGER = 0x9,
    EX_FINE_VOLUME_UP = 0xA,
    EX_FINE_VOLUME_DOWN = 0xB,
    EX_NOTE_CUT = 0xC,
    EX_NOTE_DELAY = 0xD,
    EX_PATTERN_DELAY = 0xE,
};
