// Pitch maths that both effect sets compute alike on every platform: 2 to a
// real power, correctly rounded without the C library, and the periods of the
// Amiga frequency table derived from it.
#pragma once
#include <cstdint>

double pow2(double x);
// The period of a note (0 lowest) in the Amiga table, tuned by finetune
// (-128..127, in 128ths of a semitone).
int32_t amiga_period(int32_t note, int32_t finetune);
