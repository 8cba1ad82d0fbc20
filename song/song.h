// The records of a loaded song: header data, patterns of 5-byte cells,
// instruments and 16-bit samples. They keep what the file says (its key-off
// note, its envelope flags, its instrument numbers); each effect set reads
// them in its own way. The loader builds them and the release frees them;
// the sequencers and the mixer only read them.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "stream/byte_reader.h"
#include "xmring.h"

// Cell bytes, in order.
constexpr int CELL_NOTE = 0;
constexpr int CELL_INSTRUMENT = 1;
constexpr int CELL_VOLUME = 2;
constexpr int CELL_EFFECT = 3;
constexpr int CELL_PARAM = 4;
constexpr int CELL_BYTES = 5;
// Cell notes: 0 none, 1..120 a note (1 the lowest C; XM's keymap covers
// 1..96), and the note events apart from them, with Impulse Tracker's own
// values: 255 key-off (XM's key-off, which XM files write as 97), 254 a cut
// (Scream Tracker 3's ^^), 253 a fade. The loaders turn each format's
// events into these; XM's other values above 96 are kept as the file has
// them, and its rules play them as they always have. Pattern reads for hosts
// give a key-off, and S3M's ^^, as XM's 97 (song_cells.cpp). Cell instruments:
// 0 none, 1..128; a higher number names no instrument.
constexpr uint8_t NOTE_KEY_OFF = 255;
constexpr uint8_t NOTE_CUT = 254;
constexpr uint8_t NOTE_FADE = 253;
constexpr uint8_t XM_NOTE_KEY_OFF = 97;  // as XM files and the public cells write it
constexpr uint8_t XM_MAX_INSTRUMENT_NUMBER = 128;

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

// How a sample's frames lie in the file. ModPlug wrote 4-bit ADPCM; OpenMPT
// and others write stereo samples as the left frames, then the right ones.
constexpr uint8_t SAMPLE_CODING_DELTA = 0;
constexpr uint8_t SAMPLE_CODING_ADPCM = 1;
constexpr uint8_t SAMPLE_CODING_STEREO = 2;

struct Sample {
    int16_t* data;  // length + 8 frames (see SAMPLE_PAD_* for the storage around them)
    uint32_t length;
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t volume;
    int8_t finetune;
    uint8_t loop_mode;  // the loader reads the file's type byte here first
    uint8_t panning;
    int8_t relative_note;
    uint8_t bits;
    // While loading only: how the frames are stored, and the bytes they
    // take in the file (the loader reads the data after all the headers in
    // the older layouts).
    uint8_t coding;
    uint32_t file_bytes;
    // Scream Tracker 3: the frequency in Hz at which the sample plays its
    // C-4 (the file's C2Spd); 0 in other formats and in an S3M instrument
    // slot that holds no sample (type 0).
    uint32_t c2spd;
};

// FastTracker 2 keeps 16 samples an instrument, the song interface refuses
// more; ModPlug and OpenMPT write up to 32, which the other loads keep.
constexpr int MAX_SAMPLES_PER_INSTRUMENT = 16;
constexpr int INSTRUMENT_SAMPLE_SLOTS = 32;
// XM's keymap covers its 96 notes; its envelopes hold 12 points.
constexpr int KEYMAP_NOTES = 96;
constexpr int XM_ENV_POINTS = 12;

// The notes an instrument maps: cell notes 1..120, ten octaves from C-0.
constexpr int NOTE_MAP_NOTES = 120;
// A note map entry's sample when the note plays none, as in a zero-filled
// instrument (the players' silent placeholder is one).
constexpr uint16_t NO_SAMPLE = 0;

// What a note of an instrument plays: the note the sample sounds (1..120)
// and the song's sample, counted from 1 (Song::samples[sample - 1]), or
// NO_SAMPLE.
struct NoteMapEntry {
    uint8_t note;
    uint16_t sample;
};

// Envelope flags, as the file stores them also for envelopes of fewer than
// two points (which FastTracker 2 holds at their first point and the reduced
// set leaves off).
constexpr uint8_t ENV_ON = 1;
constexpr uint8_t ENV_SUSTAIN = 2;
constexpr uint8_t ENV_LOOP = 4;

// An envelope of up to 25 points (Impulse Tracker's; XM's hold 12), its loop
// and its sustain loop, by point index. XM's single sustain point is a
// sustain loop that starts and ends on it. The indices are kept as the file
// has them, also past the points in use: the players check them.
constexpr int ENV_MAX_POINTS = 25;
struct Envelope {
    EnvPoint points[ENV_MAX_POINTS];
    uint8_t count;  // points in use, at most ENV_MAX_POINTS
    uint8_t flags;  // ENV_ON, ENV_SUSTAIN, ENV_LOOP
    uint8_t loop_start;
    uint8_t loop_end;
    uint8_t sustain_start;
    uint8_t sustain_end;
};

// An instrument plays samples of the song's pool (Song::samples), which the
// song owns: its own lie at first_sample .. first_sample + num_samples - 1
// (XM's in the file's order; one for MOD and S3M, none for S3M's AdLib
// instruments), and its note map says which each note plays.
struct Instrument {
    int32_t first_sample;
    int32_t num_samples;
    NoteMapEntry note_map[NOTE_MAP_NOTES];
    Envelope volume_envelope;
    Envelope pan_envelope;
    uint8_t vib_type;
    uint8_t vib_sweep;
    uint8_t vib_depth;
    uint8_t vib_rate;
    uint16_t fadeout;
    // XM: the keymap as the file writes it, a slot of the instrument's
    // samples a note. The reduced set reads it so (a slot past the samples
    // plays nothing); the note map holds FastTracker 2's reading, which
    // keeps only the slot's low bits (keymap_slot_mask).
    uint8_t xm_keymap[KEYMAP_NOTES];
};

// The bits of a keymap entry that select a slot, as FastTracker 2 reads them:
// it takes the low four; an instrument of more than 16 samples (from a later
// tracker) needs five.
inline uint8_t keymap_slot_mask(int32_t num_samples) {
    return num_samples > MAX_SAMPLES_PER_INSTRUMENT ? 31 : 15;
}

// Channels the song records hold (Impulse Tracker's 64); the players play
// the first MAX_CHANNELS of them.
constexpr int32_t SONG_MAX_CHANNELS = 64;

// A channel as the song starts it: its volume (0..64) and pan (0..255, 128
// the centre, as in XM).
struct SongChannel {
    uint8_t volume;
    uint8_t pan;
};

// Scream Tracker 3's songs: S3M_* bits of the rules they play by; the order
// list leaves out the file's 254 markers, so a jump (Bxx) names a file's
// order, which jump_order turns into the song's (song_length for one past
// the list); the header's master volume (0..127); the channels the file
// gives the AdLib chip (bit c for channel c), where no sample plays.
struct S3mRules {
    uint32_t quirks;
    uint8_t jump_order[256];
    uint8_t master_volume;
    uint32_t adlib_channels;
};

// What a module holds. Nothing here changes while the song plays: the
// playing state lives in each player, so several can play one song at once.
struct Song {
    Pattern* patterns;
    Instrument* instruments;
    // The samples, which the instruments' note maps name by index.
    Sample* samples;
    int32_t num_samples;
    int32_t sample_capacity;  // the pool's room, for the loaders
    int16_t song_length;
    int16_t restart_position;
    int16_t num_channels;
    uint16_t file_patterns;  // pattern records in the file
    int32_t patterns_used;
    int32_t num_patterns;
    int16_t num_instruments;
    uint16_t flags;  // bit 0: linear frequency table
    int16_t default_speed;
    int16_t default_bpm;
    uint8_t order_table[256];
    uint8_t default_global_volume;
    char title[21];
    char tracker[21];
    uint16_t version;           // the file's format version, 0x0104 for FastTracker 2.0x
    bool extension_chunks;      // OpenMPT's chunks follow the samples
    // Which tracker's rules the song plays by (XmrFormat); each channel at
    // the start; whether the song asks for mono output; its silent AdLib
    // instruments.
    uint8_t format;
    SongChannel channels[SONG_MAX_CHANNELS];
    bool mono;
    int32_t adlib_instruments;
    // Each format's own rules, in records of their own: MOD_QUIRK_* bits
    // and Scream Tracker 3's record. Zero in the other formats' songs.
    uint32_t mod_quirks;
    S3mRules s3m;
};

// The channels the players play: the song's, within their channel table
// (MAX_CHANNELS). Loaders keep to it; the bound holds whatever a host does to
// the record.
inline int32_t song_played_channels(const Song* song) {
    return song->num_channels < MAX_CHANNELS ? song->num_channels : MAX_CHANNELS;
}

// Slot j of an instrument's samples (0 .. num_samples - 1), or null past them.
inline const Sample* instrument_slot_sample(const Song* song, const Instrument* ins, int32_t j) {
    return j >= 0 && j < ins->num_samples ? &song->samples[ins->first_sample + j] : nullptr;
}
// The sample a note of the instrument plays (1..NOTE_MAP_NOTES), or null.
inline const Sample* instrument_sample_for(const Song* song, const Instrument* ins, int32_t note) {
    const uint16_t sample = ins->note_map[note - 1].sample;
    return sample == NO_SAMPLE ? nullptr : &song->samples[sample - 1];
}

// Scream Tracker 3's rules, in Song::s3m.quirks: the header's flags (bits 0-6 as
// the file has them) and what the tracker that saved the file implies.
constexpr uint32_t S3M_ST2_VIBRATO = 1;
constexpr uint32_t S3M_ST2_TEMPO = 2;
constexpr uint32_t S3M_AMIGA_SLIDES = 4;
constexpr uint32_t S3M_ZERO_VOLUME_CUT = 8;
constexpr uint32_t S3M_AMIGA_LIMITS = 16;
constexpr uint32_t S3M_FILTER = 32;
constexpr uint32_t S3M_FAST_SLIDES = 64;  // also Scream Tracker 3.00's files
// Saved by Impulse Tracker, Schism Tracker or OpenMPT, which play S3M with
// Impulse Tracker's rules where they differ.
constexpr uint32_t S3M_IT_RULES = 1u << 8;

constexpr uint8_t SONG_FORMAT_XM = XMR_FORMAT_XM;
constexpr uint8_t SONG_FORMAT_MOD = XMR_FORMAT_MOD;
constexpr uint8_t SONG_FORMAT_S3M = XMR_FORMAT_S3M;

constexpr uint16_t SONG_LINEAR_FREQUENCIES = 1;

// MOD: the rules of the MOD family that the loader reads from the file (its
// signature, its header, what its patterns use), as Song::mod_quirks bits.
// A 15-sample Soundtracker module: no tempo command, a volume of up to 64
// sent as it is, and its own tempo byte in the header.
constexpr uint32_t MOD_QUIRK_SOUNDTRACKER = 1u << 0;
// Every Fxx sets the speed: the song is timed by the vertical blank, as
// ProTracker's predecessors and StarTrekker time it.
constexpr uint32_t MOD_QUIRK_VBLANK = 1u << 1;
// ProTracker's period range (113..856) holds the slides: the song uses
// only the notes of ProTracker's three octaves.
constexpr uint32_t MOD_QUIRK_AMIGA_LIMITS = 1u << 2;
// 8xx and E8x are not heard: ProTracker has no panning, and files that use
// them sparingly use them as markers for the program playing the song.
constexpr uint32_t MOD_QUIRK_IGNORE_PANNING = 1u << 3;
// A sample number without a note takes over when the sample playing
// reaches its loop's end, as on the Amiga's sound hardware.
constexpr uint32_t MOD_QUIRK_SAMPLE_SWAP = 1u << 4;

// Sample storage: the mixer reads a few frames on each side of a position it
// mixes (its interpolation's taps, and wider loads in its vector loops), so
// it reads a little before frame 0 and past the 8 frames after the data. It
// mixes only positions whose reads stay inside this storage, at any step
// (it steps over the others: mixer/mix_voices.cpp), and the loader surrounds
// every sample's frames with this much zeroed storage, so those reads read
// silence.
constexpr uint32_t SAMPLE_PAD_FRONT = 264;  // frames before data[0]
constexpr uint32_t SAMPLE_PAD_BACK = 264;   // frames after data[length + 7]
// Null when the heap cannot hold it.
int16_t* song_sample_storage_alloc(uint32_t length);
void song_sample_storage_free(int16_t* data);

// Reads an XM image into a zero-filled song from a reader that has read
// nothing yet. On refusal the song holds what was read so far, for
// song_release. sample_loader may be null.
// xm_parse keeps the song interface's rules: FastTracker 2.0x's own layout,
// at most 16 samples an instrument, every sample 8- or 16-bit deltas.
// xm_parse_compatible also reads what other trackers and older FastTracker 2
// versions wrote (README, "Loading").
using XmParser = XmrLoadError (*)(Song* song, ByteReader* reader, SampleLoader sample_loader);
XmrLoadError xm_parse(Song* song, ByteReader* reader, SampleLoader sample_loader);
XmrLoadError xm_parse_compatible(Song* song, ByteReader* reader, SampleLoader sample_loader);
// Each format of xmr_load_memory and xmr_load_stream is recognised by its
// content: *_recognised reads the image's header from the start and leaves
// the reader anywhere; the format's parser then reads the song from the
// start (XM's is xm_parse_compatible). MOD covers the 31-sample signatures
// and Soundtracker's 15-sample modules, whose header must pass a validation.
bool xm_recognised(ByteReader* reader);
bool s3m_recognised(ByteReader* reader);
XmrLoadError s3m_parse(Song* song, ByteReader* reader, SampleLoader sample_loader);
bool mod_recognised(ByteReader* reader);
XmrLoadError mod_parse(Song* song, ByteReader* reader, SampleLoader sample_loader);
// xmr_load_memory's and xmr_load_stream's parser: whichever format the
// content is, by one table of the formats (module_parse.cpp) tried in
// turn: XM first, then S3M, then MOD.
XmrLoadError module_parse(Song* song, ByteReader* reader, SampleLoader sample_loader);
// A new song from the reader, or null with the reason.
Song* song_load_reader(ByteReader* reader, XmParser parse, SampleLoader sample_loader,
                       XmrLoadError* error);
// The facts of XmrSongInfo that the records hold: all but ignored_effects,
// which the player layer counts for an effect set.
void song_facts(const Song* song, XmrSongInfo* info);
// Frees everything a song owns, and the song; null is ignored.
void song_release(Song* song);
// The song's pool of samples for up to `capacity` samples, none in it yet;
// false when out of memory. The loaders call it once, before the
// instruments, and add each sample with song_add_sample.
bool song_reserve_samples(Song* song, int32_t capacity);
// The next sample of the pool, zero-filled and counted (so a refusal later
// leaves nothing that release would miss); null when the pool is full.
Sample* song_add_sample(Song* song);
// An instrument of the next sample of the pool alone, which every note
// plays (MOD's and S3M's): that sample, or null when the pool is full.
Sample* instrument_of_one_sample(Song* song, Instrument* ins);
// An instrument that plays no sample (S3M's AdLib instruments).
void instrument_of_no_sample(const Song* song, Instrument* ins);
