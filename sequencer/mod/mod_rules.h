// ProTracker's rules for MOD songs, as the tracker core plays them: the row
// tick (row.cpp), the other ticks (effects.cpp), the song flow's commands
// (flow.cpp), periods and the Amiga's pitch (pitch.cpp). rules.cpp hands
// them to the core as MOD_RULES; nothing outside sequencer/mod/ calls the
// rest.
#pragma once
#include <cstdint>

#include "sequencer/core/tracker.h"
#include "sequencer/core/tracker_internal.h"
#include "song/song.h"

extern const TrackerRules MOD_RULES;

// A channel's state of ProTracker's own, beside the core's: the finetune its
// notes take (-8..7; a sample number sets it, E5x changes it until the
// next), 9xx's memory, and the sample that a sample number without a note
// hands the voice once the one playing reaches its loop (swap_pending; the
// sample may be null, silence).
struct ModChannel {
    int8_t finetune;
    bool swap_pending;
    uint8_t sample_offset;
    const Sample* swap;
};

inline ModChannel* mod_channel(TrackerChannel* ch) { return format_part<ModChannel>(ch->format); }

// The row tick of one channel: its cell, the note or the glide to it, the
// sample number and the effects that act on the row tick.
void mod_channel_row(TrackerSequencer* seq, TrackerChannel* ch, int32_t channel, const uint8_t* cell);
// B, D, F, E6x and EEx; false for every other effect.
bool mod_flow_effect(TrackerSequencer* seq, TrackerChannel* ch);
bool mod_plays(const Song* song, uint8_t effect, uint8_t param);
// Every other tick of one channel (and the repeats of a delayed row).
void mod_effects_tick(TrackerSequencer* seq, TrackerChannel* ch);
// The sample a sample number without a note named takes over the voice
// where the Amiga's hardware would take it: once the sample playing has
// reached its loop (or has ended). Every tick checks.
void mod_swap_sample(TrackerChannel* ch);

// Shared by the row tick and the other ticks.
// The period range of the slides: ProTracker's 113..856 where the song keeps
// to its notes, else the wider range libopenmpt allows the other trackers.
int32_t mod_lowest_period(const Song* song);
int32_t mod_highest_period(const Song* song);
// E9x: the sample starts again from its start at the period playing.
void mod_retrigger(TrackerChannel* ch);
// The period vibrato bends to at its position (which the other ticks then
// move on).
void mod_vibrato_period(TrackerChannel* ch);
// The note and sample number of a cell (on the row tick; EDx's note on its
// tick).
void mod_play_cell(TrackerSequencer* seq, TrackerChannel* ch, uint8_t note, uint8_t instrument);

// ProTracker's period of an XM note number (37 = its C-1) at a finetune of
// -8..7: its own table within its three octaves, the same steps scaled
// around it for the octaves other trackers add.
int32_t mod_note_period(int32_t note, int32_t finetune);
// The period `semitones` above the table's note at or just above the pitch
// of period (ProTracker looks the note up from the period).
int32_t mod_snapped_period(int32_t period, int32_t finetune, int32_t semitones, bool amiga_limits);
// The 32.32 step at rate of an Amiga period: the PAL machine's clock,
// 3546895 Hz, over the period. 0 for periods below 1.
uint64_t mod_step(const Song* song, int32_t period, int32_t rate);
