// FastTracker 2's rules for XM songs, as the tracker core plays them: the
// row tick (row.cpp), the other ticks (effects.cpp), notes and instruments
// (note.cpp), envelopes, fadeout and auto-vibrato (sound.cpp), periods and
// steps (pitch.cpp), the song flow's commands (flow.cpp). rules.cpp hands
// them to the core as XM_RULES; nothing outside sequencer/xm/ calls the rest.
#pragma once
#include <cstdint>

#include "sequencer/core/tracker.h"
#include "sequencer/core/tracker_internal.h"
#include "song/song.h"

extern const TrackerRules XM_RULES;

// FastTracker 2's effect memories: what a parameter of 0 repeats.
struct EffectMemory {
    uint8_t porta_up, porta_down;            // 1xx, 2xx
    uint8_t fine_porta_up, fine_porta_down;  // E1x, E2x
    uint8_t extra_fine_up, extra_fine_down;  // X1x, X2x
    uint8_t volume_slide;                    // A, 5, 6
    uint8_t fine_volume_up, fine_volume_down;  // EAx, EBx
    uint8_t global_volume_slide;             // H
    uint8_t pan_slide;                       // P
    uint8_t sample_offset;                   // 9xx
    uint8_t retrig_speed, retrig_volume;     // Rxy
    uint8_t tremor;                          // Txy
};

// A channel's state of FastTracker 2's own, beside the core's.
struct XmChannel {
    EffectMemory memory;
};

inline XmChannel* xm_channel(TrackerChannel* ch) { return format_part<XmChannel>(ch->format); }

void xm_channel_row(TrackerSequencer* seq, TrackerChannel* ch, int32_t channel, const uint8_t* cell);
void xm_effects_tick(TrackerSequencer* seq, TrackerChannel* ch);
// B, D, F, E6x and EEx; false for every other effect.
bool xm_flow_effect(TrackerSequencer* seq, TrackerChannel* ch);
// Fadeout, the volume and panning envelopes and auto-vibrato for one tick.
void xm_sound(TrackerSequencer* seq, TrackerChannel* ch);
bool xm_plays(const Song* song, uint8_t effect, uint8_t param);

void xm_start_note(TrackerSequencer* seq, TrackerChannel* ch, uint8_t note, uint8_t effect, uint8_t param);
void xm_reset_volume(TrackerChannel* ch);
void xm_restart_envelopes(TrackerChannel* ch);
void xm_key_off(TrackerChannel* ch);
void xm_multi_retrig(TrackerSequencer* seq, TrackerChannel* ch);
void xm_set_envelope_position(TrackerChannel* ch, uint8_t position);
int32_t xm_note_period(const Song* song, int32_t note, int32_t finetune);
// The 32.32 step, frames per output frame at rate, of a period (0..65535) in
// the song's frequency table, as FastTracker 2 works it out in 16.16; 0 for
// period 0, where the voice stands still.
uint64_t xm_step(const Song* song, int32_t period, int32_t rate);
// Periods are FastTracker 2's 16-bit words, 0..65535. Portamento down (to
// lower pitch) adds and wraps past 65535; only a result that reads as 32000
// to 32767 when signed is held at 31999. Portamento up subtracts, and a
// result below 1 when read as signed becomes 1. Either plays from this tick.
void xm_slide_period_down(TrackerChannel* ch, int32_t amount);
void xm_slide_period_up(TrackerChannel* ch, int32_t amount);
// The period of the note nearest below period, moved up by semitones (for
// arpeggio and glissando).
int32_t xm_snapped_period(const Song* song, const TrackerChannel* ch, int32_t period, int32_t semitones);
