// The formats the complete set plays, each by the rules of its folder: the
// one place that lists them. A format's value is its XmrFormat.
#include "sequencer/core/tracker.h"
#include "sequencer/mod/mod_rules.h"
#include "sequencer/s3m/s3m_rules.h"
#include "sequencer/xm/xm_rules.h"
#include "song/song.h"

const TrackerRules* tracker_rules_for(const Song* song) {
    switch (song->format) {
    case SONG_FORMAT_MOD: return &MOD_RULES;
    case SONG_FORMAT_S3M: return &S3M_RULES;
    default: return &XM_RULES;
    }
}
