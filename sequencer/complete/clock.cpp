// The complete set's tick clock: the start of a song, row ticks and the
// other ticks, and the tick length at a tempo.
#include "mixer/voice.h"
#include "sequencer/complete/complete.h"
#include "sequencer/complete/complete_internal.h"
#include "sequencer/complete/s3m.h"
#include "sequencer/shared/silent_records.h"
#include "song/song.h"

namespace {

// A tick lasts 2.5 / bpm seconds, in whole frames as FastTracker 2 counts
// them: the division truncates (816 frames at 135 BPM and 44100 Hz, not
// 816.67; 888 at 48000 Hz, not 888.89), so the
// song runs a little fast at such tempos, as it does there and in the peers.
// The tempo set on a row already times its first tick.
void set_tick_length(CompleteSequencer* seq) {
    const int32_t frames = 5 * seq->voices->rate / (2 * seq->bpm);
    seq->samples_per_tick = frames > 0 ? frames : 1;
}

}  // namespace

void complete_start(CompleteSequencer* seq, const Song* song, VoiceTable* voices) {
    *seq = CompleteSequencer{};
    seq->song = song;
    seq->voices = voices;
    seq->global_volume = 64;
    // As FastTracker 2 loads a header: speed 0 is the default 6, and no row
    // has more than 31 ticks.
    seq->speed = song->default_speed < 1 ? 6 : song->default_speed > 31 ? 31 : song->default_speed;
    seq->bpm = song->default_bpm >= 1 ? song->default_bpm : 1;
    seq->rows = complete_rows_of(song, 0);
    seq->pending_order = -1;
    // FastTracker 2's mixer counts loudness in 1/65280 of the reduced set's
    // whole units: full volume at one side is 255 x 65536 >> 1. An S3M
    // song's master volume scales that in the same double, so each gain is
    // rounded to float once.
    const double master = s3m_rules(song) ? s3m_master_gain(song) : 1.0;
    for (Voice& v : voices->voices) {
        v.gain_unit = float(double(VOICE_GAIN_PER_LOUDNESS) / COMPLETE_UNITS_PER_LOUDNESS * master);
        v.units_per_gain = float(double(VOICE_UNITS_PER_GAIN) * COMPLETE_UNITS_PER_LOUDNESS / master);
    }
    int32_t n = song->num_channels;
    if (n > MAX_CHANNELS) n = MAX_CHANNELS;
    for (int32_t c = 0; c < n; ++c) {
        CompleteChannel* ch = &seq->channels[c];
        ch->voice = &voices->voices[c];
        ch->instrument = silent_instrument();
        ch->sample = silent_sample();
        // Songs of the other formats start each channel where the file says.
        const int32_t pan = song->format == SONG_FORMAT_XM ? 128 : song->channel_pan[c];
        ch->out_pan = pan;
        ch->sample_pan = pan;
        ch->final_pan = pan;
        ch->heard_pan = pan;
    }
    if (s3m_rules(song)) s3m_start(seq);
}

void complete_tick(CompleteSequencer* seq) {
    const Song* song = seq->song;
    if (seq->tick == 0) {
        if (seq->started) complete_advance_position(seq);
        seq->started = true;
    }
    const int32_t n = song->num_channels < MAX_CHANNELS ? song->num_channels : MAX_CHANNELS;
    if (seq->tick == 0 && !seq->row_repeat) {
        complete_row(seq);
    } else if (!seq->timing_only) {
        for (int32_t c = 0; c < n; ++c) {
            CompleteChannel* ch = &seq->channels[c];
            complete_effects_tick(seq, ch);
            complete_channel_finish(seq, ch);
        }
    }
    seq->tick += 1;
    if (seq->tick >= seq->speed) seq->tick = 0;
    set_tick_length(seq);
    if (!seq->timing_only) complete_start_ramps(seq);
}
