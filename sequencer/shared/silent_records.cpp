// The silent placeholders. Nothing writes them; they are zero-filled storage
// rather than constants because a constant's zeros are stored in a program's
// file and this storage's are not.
#include "sequencer/shared/silent_records.h"

#include "song/song.h"

namespace {
Sample zero_sample;
Instrument zero_instrument;
}  // namespace

const Sample* silent_sample() { return &zero_sample; }
const Instrument* silent_instrument() { return &zero_instrument; }
