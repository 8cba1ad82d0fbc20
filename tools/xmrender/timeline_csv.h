// xmrender --timeline: the rows of one pass with their frames, speeds and
// tempos as CSV, for tools that fix pictures or events to rows.
#pragma once
#include <cstdio>

#include "xmring.h"

// One header line, then one line per row in play order:
// order,pattern,row,frame,time_ms,speed,bpm, with the frame at the options'
// rate and its time in whole ms, rounded down. False when the walk finds no
// memory.
bool write_timeline_csv(FILE* out, const Song* song, const XmrPlayerOptions* options);
