// The padded storage of sample frames.
#include "base/alloc.h"
#include "song/song.h"

// For example, length 1000 takes 264 + 1000 + 8 + 264 = 1536 frames, or 3072 bytes, and the caller
// gets a pointer 264 frames in.
int16_t* song_sample_storage_alloc(uint32_t length) {
    // length + 8 frames of data, zeroed storage on both sides (see song.h).
    // The loader has already bounded length by the bytes of the image.
    const uint64_t frames = uint64_t(SAMPLE_PAD_FRONT) + length + 8 + SAMPLE_PAD_BACK;
    auto* storage = static_cast<int16_t*>(mem_try_alloc(frames * 2));
    return storage ? storage + SAMPLE_PAD_FRONT : nullptr;
}

void song_sample_storage_free(int16_t* data) {
    // This steps back by the same front pad, so it only takes pointers returned by
    // song_sample_storage_alloc, or null.
    if (data) mem_free(data - SAMPLE_PAD_FRONT);
}

bool song_reserve_samples(Song* song, int32_t capacity) {
    // The counts are reset first, so a failed allocation leaves an empty pool. A capacity of zero
    // or below allocates nothing and still succeeds.
    song->num_samples = 0;
    song->sample_capacity = 0;
    if (capacity <= 0) return true;
    song->samples = static_cast<Sample*>(mem_try_alloc(uint64_t(capacity) * sizeof(Sample)));
    if (!song->samples) return false;
    song->sample_capacity = capacity;
    return true;
}

Sample* song_add_sample(Song* song) {
    if (song->num_samples >= song->sample_capacity) return nullptr;
    Sample* s = &song->samples[song->num_samples++];
    *s = Sample{};
    return s;
}

namespace {

// Entry n holds note n + 1, so every note sounds as itself.
void map_every_note(Instrument* ins, uint16_t sample) {
    for (int32_t n = 0; n < NOTE_MAP_NOTES; ++n) ins->note_map[n] = NoteMapEntry{uint8_t(n + 1), sample};
}

}  // namespace

Sample* instrument_of_one_sample(Song* song, Instrument* ins) {
    // first_sample is the index the next sample gets: with 3 samples pooled it is 3, and the map
    // names sample 4, which is Song::samples[3].
    ins->first_sample = song->num_samples;
    Sample* s = song_add_sample(song);
    if (!s) return nullptr;
    ins->num_samples = 1;
    map_every_note(ins, uint16_t(ins->first_sample + 1));
    return s;
}

void instrument_of_no_sample(const Song* song, Instrument* ins) {
    // With no samples, instrument_slot_sample gives null for every slot.
    ins->first_sample = song->num_samples;
    ins->num_samples = 0;
    map_every_note(ins, NO_SAMPLE);
}
