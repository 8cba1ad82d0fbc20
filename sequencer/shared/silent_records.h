// What a channel of either set finds where the song has nothing: an
// instrument and a sample whose every field is zero, so that they play
// silence. The song's records hold no such placeholders (an empty sample
// slot is null).
#pragma once

struct Sample;
struct Instrument;

const Sample* silent_sample();
const Instrument* silent_instrument();
