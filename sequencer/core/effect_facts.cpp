// What the complete set tells of a song without playing it: the length of a
// pass, the rows it plays, and which effects its format's rules play.
#include "sequencer/song_sequencer.h"

namespace {

bool plays(const Song* song, uint8_t effect, uint8_t param) {
    return tracker_rules_for(song)->plays(song, effect, param);
}

}  // namespace

const EffectSetFacts COMPLETE_EFFECT_FACTS{tracker_pass_frames, plays};
