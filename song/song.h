// The records of a loaded song: header data and playing state (Song),
// patterns of 5-byte cells, instruments and 16-bit samples. The loader builds
// them; the sequencer, the mixer and the output side read them.
#pragma once
#include <cstdint>

struct SongFile;
struct Song;

using TickHandler = void (*)(Song* song);
// Fills dest (zero-filled, 2 x length + 16 bytes) with byte_count bytes of
// plain PCM of the given width instead of reading it from the stream.
using SampleLoader = void (*)(void* dest, int32_t byte_count, int32_t bits,
                              int32_t instrument_index, int32_t sample_index);

// Cell bytes, in order.
constexpr int CELL_NOTE = 0;
constexpr int CELL_INSTRUMENT = 1;
constexpr int CELL_VOLUME = 2;
constexpr int CELL_EFFECT = 3;
constexpr int CELL_PARAM = 4;
constexpr int CELL_BYTES = 5;
constexpr uint8_t NOTE_KEY_OFF = 255;

struct Pattern {
    int32_t rows;
    uint8_t* cells;  // rows x num_channels x 5 bytes, row by row
};

struct EnvPoint {
    uint16_t x;  // tick
    uint16_t y;  // level
};

constexpr uint8_t LOOP_NONE = 1;
constexpr uint8_t LOOP_FORWARD = 2;
constexpr uint8_t LOOP_PINGPONG = 4;

struct Sample {
    int16_t* data;  // length + 8 frames (see SAMPLE_PAD_* for the storage around them)
    uint32_t length;
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t volume;
    int8_t finetune;
    int32_t panning;
    uint8_t bits;
    uint8_t loop_mode;
    int8_t relative_note;
};

constexpr int MAX_SAMPLES_PER_INSTRUMENT = 16;
constexpr int ENV_MAX_POINTS = 12;
constexpr int KEYMAP_NOTES = 96;

struct Instrument {
    int32_t num_samples;
    Sample* samples[MAX_SAMPLES_PER_INSTRUMENT];
    uint8_t note_sample[KEYMAP_NOTES];
    EnvPoint vol_env[ENV_MAX_POINTS];
    EnvPoint pan_env[ENV_MAX_POINTS];
    uint8_t vol_points;
    uint8_t pan_points;
    uint8_t vol_sustain;
    uint8_t vol_loop_start;
    uint8_t vol_loop_end;
    uint8_t pan_sustain;
    uint8_t pan_loop_start;
    uint8_t pan_loop_end;
    uint8_t vol_type;
    uint8_t pan_type;
    uint8_t vib_type;
    uint8_t vib_sweep;
    uint8_t vib_depth;
    uint8_t vib_rate;
    uint16_t fadeout;
};

constexpr uint8_t ENV_ON = 1;
constexpr uint8_t ENV_SUSTAIN = 2;
constexpr uint8_t ENV_LOOP = 4;

struct Song {
    Pattern* patterns;
    Instrument* instruments;
    int32_t samples_to_tick;
    int32_t samples_per_tick;
    int16_t song_length;
    int16_t restart_position;
    int16_t num_channels;
    int32_t patterns_used;
    int32_t num_patterns;
    int16_t num_instruments;
    uint16_t flags;  // bit 0: linear frequency table
    int16_t default_speed;
    int16_t default_bpm;
    uint8_t order_table[256];
    uint8_t default_global_volume;
    int32_t global_volume;
    int32_t tick;
    int32_t speed;
    int32_t row;
    int32_t order;
    int32_t next_row;
    int32_t next_order;
    int32_t time_ms;
    TickHandler tick_handler;
    SampleLoader sample_loader;
};

constexpr uint16_t SONG_LINEAR_FREQUENCIES = 1;

extern Sample empty_sample;
extern Instrument empty_instrument;

// Sample storage: the mixer may read a little before frame 0 and, at very
// high steps, a little past the 8 frames after the data. The loader surrounds
// every sample's frames with this much zeroed storage so those reads stay
// inside the block and read silence. Steps are limited below 256 frames.
constexpr uint32_t SAMPLE_PAD_FRONT = 264;  // frames before data[0]
constexpr uint32_t SAMPLE_PAD_BACK = 264;   // frames after data[length + 7]
int16_t* song_sample_storage_alloc(uint32_t length);
void song_sample_storage_free(int16_t* data);

extern "C" {
Song* song_load(const char* name, SampleLoader sample_loader);
bool song_free(Song* song);
}  // extern "C"
bool xm_parse(Song* song, SongFile* file);
