// Loading a song through the stream table, and releasing it again.
#include "frontend/helpers.h"
#include "output/output.h"
#include "song/song.h"
#include "stream/stream.h"

Song* song_load(const char* name, SampleLoader sample_loader) {
    auto* song = static_cast<Song*>(mem_alloc(sizeof(Song)));
    SongFile* file = stream_open(name);
    if (!file) {
        mem_free(song);
        return nullptr;
    }
    song->sample_loader = sample_loader;
    const bool ok = xm_parse(song, file);
    stream_close(file);
    if (ok) return song;
    song_free(song);
    return nullptr;
}

bool song_free(Song* song) {
    if (!song) return false;
    // The refill thread may be inside a block that reads this song.
    while (filling.load(std::memory_order_acquire)) {
    }
    song_stop(song);
    if (song->instruments) {
        for (int32_t i = 0; i < song->num_instruments; ++i) {
            Instrument& ins = song->instruments[i];
            for (int32_t j = 0; j < ins.num_samples; ++j) {
                Sample* s = ins.samples[j];
                if (!s || s == &empty_sample) continue;
                song_sample_storage_free(s->data);
                mem_free(s);
            }
        }
        mem_free(song->instruments);
    }
    if (song->patterns) {
        for (int32_t p = 0; p < song->num_patterns; ++p) mem_free(song->patterns[p].cells);
        mem_free(song->patterns);
    }
    mem_free(song);
    return true;
}
