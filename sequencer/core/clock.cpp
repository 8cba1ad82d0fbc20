// The tracker core's tick clock: the start of a song, row ticks and the
// other ticks, and the tick length at a tempo.
#include "mixer/voice.h"
#include "sequencer/core/tracker.h"
#include "sequencer/core/tracker_internal.h"
#include "sequencer/shared/silent_records.h"
#include "song/song.h"

namespace {

// A tick lasts 2.5 / bpm seconds, in whole frames as FastTracker 2 counts
// them: the division truncates (816 frames at 135 BPM and 44100 Hz, not
// 816.67; 888 at 48000 Hz, not 888.89), so the
// song runs a little fast at such tempos, as it does there and in the peers.
// The tempo set on a row already times its first tick.
void set_tick_length(TrackerSequencer* seq) {
    const int32_t frames = 5 * seq->voices->rate / (2 * seq->bpm);
    seq->samples_per_tick = frames > 0 ? frames : 1;
}

// The row tick: each channel's cell by the format's rules. The song flow
// never enters a row past the pattern's end; should one come, it plays as an
// empty row.
void play_row(TrackerSequencer* seq) {
    const Song* song = seq->song;
    const int32_t n = tracker_channel_count(song);
    static const uint8_t empty_cell[CELL_BYTES] = {};
    const Pattern& pattern = song->patterns[song->order_table[seq->order]];
    for (int32_t c = 0; c < n; ++c) {
        TrackerChannel* ch = &seq->channels[c];
        const uint8_t* cell = empty_cell;
        if (seq->row < pattern.rows)
            cell = pattern.cells + (int64_t(seq->row) * song->num_channels + c) * CELL_BYTES;
        if (seq->timing_only) {
            // Only the commands that move or time the song; a note delay
            // holds its whole cell, which has room for none of them.
            ch->effect = cell[CELL_EFFECT];
            ch->param = cell[CELL_PARAM];
            seq->rules->flow_effect(seq, ch);
            continue;
        }
        seq->rules->channel_row(seq, ch, c, cell);
        tracker_channel_finish(seq, ch);
    }
}

}  // namespace

void tracker_start(TrackerSequencer* seq, const Song* song, VoiceTable* voices) {
    *seq = TrackerSequencer{};
    seq->song = song;
    seq->voices = voices;
    seq->global_volume = 64;
    // As FastTracker 2 loads a header: speed 0 is the default 6, and no row
    // has more than 31 ticks.
    seq->speed = song->default_speed < 1 ? 6 : song->default_speed > 31 ? 31 : song->default_speed;
    seq->bpm = song->default_bpm >= 1 ? song->default_bpm : 1;
    seq->rows = tracker_rows_of(song, 0);
    seq->pending_order = -1;
    seq->rules = tracker_rules_for(song);
    const int32_t n = tracker_channel_count(song);
    for (int32_t c = 0; c < n; ++c) {
        TrackerChannel* ch = &seq->channels[c];
        // Two voices a channel: its note's, and the one the note before
        // rings out on. At c and c + MAX_CHANNELS, every channel's sound is
        // added to the mix in the order the trackers' mixers add it.
        voice_table_give(voices, c, c);
        voice_table_give(voices, c + MAX_CHANNELS, c);
        ch->playing.voice = &voices->voices[c];
        ch->instrument = silent_instrument();
        ch->sample = silent_sample();
    }
    seq->rules->start(seq);
}

void tracker_set_gain(TrackerSequencer* seq, double master) {
    // FastTracker 2's mixer counts loudness in 1/65280 of the reduced set's
    // whole units: full volume at one side is 255 x 65536 >> 1. A master
    // volume scales that in the same double, so each gain is rounded to
    // float once.
    for (Voice& v : seq->voices->voices) {
        v.gain_unit = float(double(VOICE_GAIN_PER_LOUDNESS) / TRACKER_UNITS_PER_LOUDNESS * master);
        v.units_per_gain = float(double(VOICE_UNITS_PER_GAIN) * TRACKER_UNITS_PER_LOUDNESS / master);
    }
}

void tracker_start_pans(TrackerSequencer* seq, const SongChannel* pans) {
    const int32_t n = tracker_channel_count(seq->song);
    for (int32_t c = 0; c < n; ++c) {
        TrackerChannel* ch = &seq->channels[c];
        const int32_t pan = pans ? pans[c].pan : 128;
        ch->out_pan = pan;
        ch->sample_pan = pan;
        ch->final_pan = pan;
        ch->heard_pan = pan;
    }
}

void tracker_tick(TrackerSequencer* seq) {
    const Song* song = seq->song;
    if (seq->tick == 0) {
        if (seq->started) tracker_advance_position(seq);
        seq->started = true;
    }
    const int32_t n = tracker_channel_count(song);
    if (seq->tick == 0 && !seq->row_repeat) {
        play_row(seq);
    } else if (!seq->timing_only) {
        for (int32_t c = 0; c < n; ++c) {
            TrackerChannel* ch = &seq->channels[c];
            seq->rules->channel_tick(seq, ch);
            tracker_channel_finish(seq, ch);
        }
    }
    seq->tick += 1;
    if (seq->tick >= seq->speed) seq->tick = 0;
    set_tick_length(seq);
    if (!seq->timing_only) tracker_start_ramps(seq);
}
