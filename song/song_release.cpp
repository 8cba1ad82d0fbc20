// Releasing a song and everything it owns.
#include "base/alloc.h"
#include "song/song.h"

void instrument_release_samples(Instrument* ins) {
    // The first num_samples slots hold the instrument's own samples, each set
    // before the count takes it in.
    for (int32_t j = 0; j < ins->num_samples; ++j) {
        Sample* s = ins->samples[j];
        song_sample_storage_free(s->data);
        mem_free(s);
    }
}

void song_release(Song* song) {
    if (!song) return;
    if (song->instruments) {
        for (int32_t i = 0; i < song->num_instruments; ++i) instrument_release_samples(&song->instruments[i]);
        mem_free(song->instruments);
    }
    if (song->patterns) {
        for (int32_t p = 0; p < song->num_patterns; ++p) mem_free(song->patterns[p].cells);
        mem_free(song->patterns);
    }
    mem_free(song);
}
