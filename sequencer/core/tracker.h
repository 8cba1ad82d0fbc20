// The tracker core of the complete effect set: the records of a playing
// song (sequencer, channels, song flow) and the table of hooks through which
// each format's rules (xm/, mod/, s3m/) play it. The core clocks ticks,
// applies the song flow, walks lengths, updates voices and runs their ramps;
// it names no format. Players reach it through sequencer/song_sequencer.h,
// which calls tracker_tick once per tick; the length scan runs it without
// mixing.
#pragma once
#include <cstdint>
#include <new>
#include <type_traits>

#include "base/config.h"
#include "sequencer/core/visited_rows.h"
#include "sequencer/shared/pass_row.h"

struct Song;
struct Sample;
struct Instrument;
struct Voice;
struct VoiceTable;
struct EnvPoint;


// One envelope's running state; the volume and the panning envelope each
// have one. The level is 8.8 fixed point, 0..64 << 8.
struct EnvelopeState {
    int32_t counter;  // ticks since the note started, as the points count them
    int32_t point;    // the point the running segment leads to
    int32_t level;
    int32_t delta;    // per tick, 8.8
};

// Room beside the core's fields for a format's own state, which only that
// format's rules read: each format keeps a record of its own there, reached
// through format_part. Plain bytes keep the core from naming any format's
// fields while the channel and the sequencer stay plain records that a copy
// saves whole (as seek keys do). The core zeroes the bytes at the start,
// which a format's record reads as all its fields 0, false or null.
struct alignas(8) FormatState {
    unsigned char bytes[48];
};

template <typename Part>
Part* format_part(FormatState& state) {
    static_assert(sizeof(Part) <= sizeof state.bytes && alignof(Part) <= alignof(FormatState),
                  "a format's record must fit the room the core keeps for it");
    static_assert(std::is_trivially_copyable_v<Part> && std::is_trivially_default_constructible_v<Part>,
                  "a format's record must stay plain, to be copied as bytes");
    return std::launder(reinterpret_cast<Part*>(state.bytes));
}

template <typename Part>
const Part* format_part(const FormatState& state) {
    return format_part<Part>(const_cast<FormatState&>(state));
}

// An LFO of vibrato or tremolo: position 0..255, speed in position steps.
struct Oscillator {
    uint8_t pos;
    uint8_t speed;
    uint8_t depth;
};

// Where tone portamento moves the period. Having arrived, it goes on "up"
// at the target, which holds it there.
enum PortaDirection : uint8_t { PORTA_NONE = 0, PORTA_UP_THE_PERIODS = 1, PORTA_DOWN_THE_PERIODS = 2 };

// A pattern loop: the row it goes back to and the rounds it has left.
struct PatternLoop {
    uint8_t row;
    uint8_t count;
};

// A note as it sounds: the voice it plays on, and what shapes it over time
// apart from the channel's commands (envelopes, fadeout and auto-vibrato).
// A channel keeps the note it plays here; a format whose notes ring on
// after their channel has moved to the next keeps such records of its own.
struct PlayingNote {
    Voice* voice;
    bool sustained;  // not yet released (key-off)
    EnvelopeState volume_envelope, pan_envelope;
    int32_t fadeout_level;  // 65536 down to 0 (FastTracker 2's 32768, doubled as the loader doubles the speed)
    int32_t fadeout_speed;
    uint8_t autovib_pos;
    int32_t autovib_depth, autovib_sweep;  // 8.8
};

struct TrackerChannel {
    PlayingNote playing;
    // The row's cell as latched on its row tick; the other ticks act on it.
    uint8_t cell_note;
    uint8_t cell_instrument;
    uint8_t volume_byte;
    uint8_t effect;
    uint8_t param;
    // The note starts on its voice at the end of this tick (volume, panning
    // and pitch are handed to the voice on every tick); the voice update
    // clears it.
    bool trigger;
    // This tick's change of volume is one to ramp quickly (a new note, or
    // what the format's rules say: in FastTracker 2 an instrument number, a
    // set volume, a cut, tremor, a key-off without envelope); every other
    // change glides over the whole tick, where the format's ramps tell the
    // two apart (RampPolicy).
    bool quick_ramp;
    // The note playing: its number 1..96 (0 none), the instrument number
    // 1..128 (0 none), and what the last note started selected.
    uint8_t note;
    uint8_t instrument_number;
    const Instrument* instrument;
    const Sample* sample;
    int32_t relative_note;
    int32_t finetune;  // -128..127
    // Volume 0..64: the channel's, what this tick plays (tremolo, tremor),
    // and the sample's default that an instrument number restores.
    int32_t real_volume, out_volume, sample_volume;
    // Panning 0..255: the channel's, the sample's default, the result of
    // the panning envelope, and what the voice plays. FastTracker 2 hands the
    // pan to its mixer only on ticks that flag it (pan_moved, or a panning
    // envelope running): a change made on other ticks stays unheard until
    // one does.
    int32_t out_pan, sample_pan, final_pan, heard_pan;
    bool pan_moved;
    // Periods, 16-bit words 0..65535: the channel's, what this tick plays
    // (vibrato, arpeggio, glissando), with auto-vibrato, and tone
    // portamento's target.
    int32_t real_period, out_period, final_period, porta_target;
    int32_t porta_speed;
    PortaDirection porta_direction;
    uint8_t glissando;
    uint8_t wave_control;  // vibrato waveform in bits 0-2, tremolo in 4-6
    Oscillator vibrato, tremolo;
    uint8_t tremor_pos;
    uint8_t retrig_count;
    PatternLoop loop;  // where the format keeps a loop a channel
    uint32_t start_offset;  // frames into the sample where the next trigger starts
    int32_t final_volume;  // 0..256: volume, envelope, fadeout and global volume
    // The last period and its step: most ticks ask for the same again.
    int32_t cached_period;
    uint64_t cached_step;
    // The format's own state (its rules' *_channel).
    FormatState format;
};

struct TrackerSequencer;

// How a format ramps a voice's change of loudness: a quick ramp lasts the
// output rate / quick_per_second frames (truncated); a change that is not
// quick glides over the whole tick, unless every change is quick.
struct RampPolicy {
    int32_t quick_per_second;
    bool every_change_quick;
};

// A format's rules, as the core reaches them: one table a format (its
// rules.cpp), chosen once when the song starts.
struct TrackerRules {
    // The start of the song, after the core has bound each channel to its
    // voices with nothing playing: the channels' pans and the voices' gain.
    void (*start)(TrackerSequencer* seq);
    // One channel's row tick: its cell, and the commands that act on it.
    void (*channel_row)(TrackerSequencer* seq, TrackerChannel* ch, int32_t channel, const uint8_t* cell);
    // One channel's other ticks, and the row ticks a pattern delay repeats.
    void (*channel_tick)(TrackerSequencer* seq, TrackerChannel* ch);
    // The row tick's commands that move or time the song; false for every
    // other. The length walk runs these alone.
    bool (*flow_effect)(TrackerSequencer* seq, TrackerChannel* ch);
    // What the channel sounds at the end of a tick: its final volume
    // (0..256), pan and period, from envelopes and fades where the format
    // has them.
    void (*sound)(TrackerSequencer* seq, TrackerChannel* ch);
    // The mixer's 32.32 step at rate for a period of the format; 0 stands
    // the voice still.
    uint64_t (*step)(const Song* song, int32_t period, int32_t rate);
    // Each side's loudness, in FastTracker 2's mixer units, of a voice at a
    // volume (0..255) and pan (0..255).
    void (*pan_law)(int32_t volume, int32_t pan, int32_t* left, int32_t* right);
    // The pattern loops' state, by which the length walk tells a row played
    // again in a new round from one that ends the pass.
    void (*loop_state)(const TrackerSequencer* seq, LoopState* state);
    // Whether the rules act on a cell's effect and parameter in the song.
    bool (*plays)(const Song* song, uint8_t effect, uint8_t param);
    // Whether the row a pattern loop went back to is also where the next
    // pattern starts (FastTracker 2), or is forgotten once used.
    bool loop_row_outlives_loop;
    RampPolicy ramps;
};

// The rules of the song's format (sequencer/tracker_formats.cpp).
const TrackerRules* tracker_rules_for(const Song* song);

// Pending changes to the song position, gathered while a row plays and
// applied in one step when it ends.
struct SongFlow {
    bool break_pending;   // a pattern loop: go to break_row in this pattern
    bool jump_pending;    // a jump or a break: leave the pattern
    bool jump_past_end;   // B beyond the order list: start over
    int32_t break_row;
    int32_t delay;        // this row's pattern delay: repeats to come
    int32_t delay_left;   // repeats of the row still to play
};

// The core's voices count loudness as FastTracker 2's mixer does,
// volume (0..255) x pan-table entry (0..65536) >> 1: full volume at one
// side is 128 x 65280, where the reduced set's whole units count 128.
constexpr double TRACKER_UNITS_PER_LOUDNESS = 255.0 * 256.0;

struct TrackerSequencer {
    const Song* song;
    const TrackerRules* rules;
    VoiceTable* voices;
    int32_t order, row, rows;  // rows: of the pattern playing
    int32_t tick;    // within the row, 0 first
    int32_t speed;   // ticks per row
    int32_t samples_per_tick;  // frames of the tick just begun
    int32_t bpm;
    int32_t global_volume;  // 0..64
    bool started;    // the first row has begun
    bool row_repeat; // this row is a pattern-delay repeat: no new notes
    bool timing_only;  // the length scan: only what moves or times the song
    int32_t pending_order;  // where a B command goes, or -1
    SongFlow flow;
    TrackerChannel channels[MAX_CHANNELS];
    // The format's own state for the whole song (its rules' *_song).
    FormatState format;
};

// The start of the song by its format's rules.
void tracker_start(TrackerSequencer* seq, const Song* song, VoiceTable* voices);
void tracker_tick(TrackerSequencer* seq);

// Frames of one pass of the song as the complete set plays it, or of each
// further pass (loop): until play comes back to a row already played in the
// same loop state (as the format's loop_state tells it: the counters of its
// pattern loops, and their rows while they run). A pass that never comes back ends after TRACKER_MAX_PASS_ROWS rows (four times
// every row of 256 orders of 256 rows; about 9 hours at speed 6 and 125 BPM)
// or TRACKER_MAX_PASS_TICKS ticks, whichever comes first. -1 when out of
// memory. on_row, when not null, hears each row of the first pass as it is
// entered (not a pattern delay's repeats), and may stop the walk there.
constexpr int64_t TRACKER_MAX_PASS_ROWS = int64_t(1) << 18;
constexpr int64_t TRACKER_MAX_PASS_TICKS = int64_t(1) << 22;
int64_t tracker_pass_frames(const Song* song, bool loop, int32_t rate, PassRowFn on_row, void* user);
