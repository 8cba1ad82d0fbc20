// Scream Tracker 3's rules for S3M songs, whose cells hold a command's
// letter number (A 1 .. Z 26), as the tracker core plays them: the row tick
// (row.cpp), the other ticks and the song's start (effects.cpp), periods and
// steps (pitch.cpp). rules.cpp hands them to the core as S3M_RULES; nothing
// outside sequencer/s3m/ calls the rest.
#pragma once
#include <cstdint>

#include "sequencer/core/tracker.h"
#include "sequencer/core/tracker_internal.h"
#include "song/song.h"

extern const TrackerRules S3M_RULES;

// Scream Tracker 3's commands remember their parameter in one shared memory;
// the trackers that play S3M by their own rules keep one a command (or a
// group of commands): these.
enum S3mMemory : uint8_t {
    S3M_MEMORY_VOLUME_SLIDE,  // D, K, L
    S3M_MEMORY_PORTAMENTO,    // E, F
    S3M_MEMORY_TREMOR,        // I
    S3M_MEMORY_ARPEGGIO,      // J
    S3M_MEMORY_RETRIGGER,     // Q
    S3M_MEMORY_TREMOLO,       // R
    S3M_MEMORIES
};

// A channel's state of Scream Tracker 3's own, beside the core's. The core's
// fields hold ST3's values: real_period and out_period its periods (the
// note's, as slides leave it, and what plays after vibrato or arpeggio),
// porta_target G's target, real_volume the note's volume and out_volume the
// one slides move and that plays; vibrato.pos the position that vibrato and
// tremolo share, wave_control their waveforms as S3x and S4x set them,
// retrig_count Q's tick count, tremor_pos I's.
struct S3mChannel {
    const Sample* sample;    // the sample a note starts: the last instrument's
    uint32_t c2spd;          // its C-4 frequency, or S2x's
    uint32_t start_offset;   // where a note starts, in frames (O)
    uint32_t offset_memory;
    bool playing;            // an instrument with a sample was named since the start
    bool tremor_on;
    uint8_t last_note;       // cell note, for J
    uint8_t last_info;       // ST3's one memory: every non-zero parameter of the row
    uint8_t vibrato_info;    // H, U and K remember apart
    uint8_t porta_info;      // G and L too
    uint8_t memory[S3M_MEMORIES];  // the memories of the trackers that keep one a command
    uint8_t cut_count, delay_count;  // SCx, SDx: ticks to go
};

// ST3 keeps one pattern loop for the song, not one a channel, and the order
// whose pattern set its row (another pattern's loop starts at its first
// row).
struct S3mSong {
    PatternLoop loop;
    int32_t loop_order;
};

inline S3mChannel* s3m_channel(TrackerChannel* ch) { return format_part<S3mChannel>(ch->format); }
inline const S3mChannel* s3m_channel(const TrackerChannel* ch) { return format_part<S3mChannel>(ch->format); }
inline S3mSong* s3m_song(TrackerSequencer* seq) { return format_part<S3mSong>(seq->format); }
inline const S3mSong* s3m_song(const TrackerSequencer* seq) { return format_part<S3mSong>(seq->format); }

// The commands by letter.
enum S3mCommand : uint8_t {
    S3M_A = 1, S3M_B, S3M_C, S3M_D, S3M_E, S3M_F, S3M_G, S3M_H, S3M_I, S3M_J, S3M_K, S3M_L, S3M_M,
    S3M_N, S3M_O, S3M_P, S3M_Q, S3M_R, S3M_S, S3M_T, S3M_U, S3M_V, S3M_W, S3M_X, S3M_Y, S3M_Z
};

// The start of the song: the header's volumes, pans and master volume.
void s3m_start(TrackerSequencer* seq);
// A channel's row tick: its cell (unless a note delay holds it), then the
// commands that act on the row tick.
void s3m_channel_row(TrackerSequencer* seq, TrackerChannel* ch, int32_t channel, const uint8_t* cell);
// The other ticks, and the row tick of a row a pattern delay repeats.
void s3m_effects_tick(TrackerSequencer* seq, TrackerChannel* ch);
// A, B, C, T, SBx and SEx, which move or time the song; false for the rest.
bool s3m_flow_effect(TrackerSequencer* seq, TrackerChannel* ch);
// Whether a cell's command (letter number, 0 none) does anything here.
bool s3m_plays(const Song* song, uint8_t command, uint8_t param);

// Pitch (s3m_pitch.cpp). Periods are ST3's: 14317056 / period Hz.
// The period of a cell note (1..96) for a sample of C-4 frequency c2spd.
int32_t s3m_note_period(int32_t note, uint32_t c2spd);
// The period of the note nearest to period, for glissando.
int32_t s3m_rounded_period(int32_t period, uint32_t c2spd);
// The mixer's 32.32 step for a period, with ST3's limits (the Amiga limits
// when the song asks for them); 0 stands the voice still.
uint64_t s3m_step(const Song* song, int32_t period, int32_t rate);
