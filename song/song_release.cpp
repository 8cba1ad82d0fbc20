// Releasing a song and everything it owns.
#include "base/alloc.h"
#include "song/song.h"

void song_release(Song* song) {
    if (!song) return;
    // The pool owns every sample's frames; the instruments only name them.
    for (int32_t j = 0; j < song->num_samples; ++j) song_sample_storage_free(song->samples[j].data);
    mem_free(song->samples);
    mem_free(song->instruments);
    if (song->patterns) {
        for (int32_t p = 0; p < song->num_patterns; ++p) mem_free(song->patterns[p].cells);
        mem_free(song->patterns);
    }
    mem_free(song);
}
