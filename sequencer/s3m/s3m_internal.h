// What the Scream Tracker 3 files of the complete set share among
// themselves (s3m_row.cpp, s3m_effects.cpp).
#pragma once
#include <cstdint>

#include "sequencer/core/tracker.h"

// The row's cell: instrument, note, volume (also when a note delay ends).
void s3m_play_cell(TrackerSequencer* seq, TrackerChannel* ch);
// The row tick's commands, also on the row ticks a pattern delay repeats
// (repeat), where those that move or time the song do not act again.
void s3m_row_commands(TrackerSequencer* seq, TrackerChannel* ch, bool repeat);
// Whether the channel's command is one of s3m_flow_effect's.
bool s3m_is_flow_effect(const TrackerChannel* ch);
// With the Amiga limits ST3 holds the channel's periods inside them.
void s3m_limit_periods(const TrackerSequencer* seq, TrackerChannel* ch);
