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

// The commands by letter.
enum S3mCommand : uint8_t {
    S3M_A = 1, S3M_B, S3M_C, S3M_D, S3M_E, S3M_F, S3M_G, S3M_H, S3M_I, S3M_J, S3M_K, S3M_L, S3M_M,
    S3M_N, S3M_O, S3M_P, S3M_Q, S3M_R, S3M_S, S3M_T, S3M_U, S3M_V, S3M_W, S3M_X, S3M_Y, S3M_Z
};

// The start of the song: the header's volumes, pans and master volume.
void s3m_start(CompleteSequencer* seq);
// A channel's row tick: its cell (unless a note delay holds it), then the
// commands that act on the row tick.
void s3m_channel_row(CompleteSequencer* seq, CompleteChannel* ch, int32_t channel, const uint8_t* cell);
// The other ticks, and the row tick of a row a pattern delay repeats.
void s3m_effects_tick(CompleteSequencer* seq, CompleteChannel* ch);
// A, B, C, T, SBx and SEx, which move or time the song; false for the rest.
bool s3m_flow_effect(CompleteSequencer* seq, CompleteChannel* ch);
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
