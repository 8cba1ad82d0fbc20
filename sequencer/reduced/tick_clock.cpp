// The reduced set's tick clock: row ticks and the other ticks, the order walk with its
// wrap to the restart position, and the tick length at a tempo.
#include "base/config.h"
#include "base/rounding.h"
#include "mixer/voice.h"
#include "sequencer/reduced/reduced_internal.h"
#include "song/song.h"

void seq_start(Sequencer* seq, const Song* song, VoiceTable* voices) {
    seq->song = song;
    seq->voices = voices;
    seq->global_volume = song->default_global_volume;
    seq->speed = song->default_speed;
    seq->row = 0;
    seq->order = 0;
    seq->tick = 0;
    seq->next_row = -1;
    seq->next_order = -1;
    seq_set_bpm(seq, song->default_bpm);
    // The loader refuses songs with more channels than the table holds; the
    // bound keeps the table safe whatever a host does to the record.
    const int32_t n = song_played_channels(song);
    for (int32_t c = 0; c < n; ++c) {
        seq->channels[c] = Channel{};
        // Two voices a channel: its note's, and the one the note before
        // rings out on.
        voice_table_give(voices, c, c);
        voice_table_give(voices, c + MAX_CHANNELS, c);
        seq->channels[c].voice = &voices->voices[c];
    }
}

int32_t seq_tick_frames(int32_t bpm, int32_t rate) {
    // The loader keeps tempo 0 away from here; a tick must still never be
    // shorter than one frame, or block filling would spin on it.
    if (bpm < 1) bpm = 1;
    // Both constants are the single-precision values, which lie slightly
    // above 0.4 and 0.001: that is what makes 100 BPM round up to 1103.
    const double tick_frames = (1000.0 / (bpm * double(0.4f))) * rate * double(0.001f);
    int64_t frames = round_to_int(tick_frames);
    if (frames < 1) frames = 1;
    return int32_t(frames);
}

void seq_set_bpm(Sequencer* seq, int32_t bpm) {
    seq->samples_per_tick = seq_tick_frames(bpm, seq->voices->rate);
}

void seq_tick(Sequencer* seq) {
    const Song* song = seq->song;
    if (seq->tick == 0) {
        if (seq->next_order >= 0) seq->order = seq->next_order;
        if (seq->next_row >= 0) seq->row = seq->next_row;
        seq_row(seq);
        // The position only moves at the next row tick, so order and row keep
        // naming the row being heard until then.
        seq->next_row = seq->row + 1;
        if (seq->next_row >= song->patterns[song->order_table[seq->order]].rows) {
            seq->next_order = seq->order + 1;
            if (seq->next_order >= song->song_length) seq->next_order = song->restart_position;
            seq->next_row = 0;
        }
    } else {
        seq_tick_effects(seq);
    }
    // Compared with the speed after the row tick, so an F command shortens or
    // lengthens the very row that carries it. Speed 0 behaves as speed 1.
    seq->tick += 1;
    if (seq->tick >= seq->speed) seq->tick = 0;
}
