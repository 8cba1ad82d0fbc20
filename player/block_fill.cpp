// Filling one block: run the tick clock, mix the voices between ticks, record
// where the song stood, convert to 16-bit PCM.
#include <cstring>

#include "base/rounding.h"
#include "player/player.h"
#include "song/song.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

void player_start(Player* player, const Song* song) {
    voice_table_reset(&player->voices);
    seq_start(&player->seq, song, &player->voices);
    player->fill = player_fill_block;
    player->samples_to_tick = 0;
    player->time_ms = 0;
    player->blocks_filled = 0;
    player->pcm_used = BLOCK_FRAMES;  // nothing left to hand out
    position_clear(&player->position);
}

namespace {

void reduced_tick(Sequencer* seq) { seq_tick(seq); }
void complete_set_tick(CompleteSequencer* seq) { complete_tick(seq); }

// One block: ticks of either sequencer, the voices mixed between them, the
// position at the end. Both sequencers keep the clock in the same fields.
template <class Seq, void (*TICK)(Seq*)>
inline BlockInfo fill_block(Player* player, Seq* seq, int16_t* pcm) {
    float* mix = player->mix;
    std::memset(mix, 0, sizeof player->mix);
    int32_t counter = player->samples_to_tick;
    int32_t done = 0;
    while (done < BLOCK_FRAMES) {
        if (counter == 0) {
            TICK(seq);
            // Read after the tick: a tempo set on this tick already applies.
            counter = seq->samples_per_tick;
        }
        int32_t chunk = counter;
        if (chunk > BLOCK_FRAMES - done) chunk = BLOCK_FRAMES - done;
        mix_voices(&player->voices, mix + size_t(done) * 2, chunk);
        done += chunk;
        counter -= chunk;
        // Each chunk's time is rounded by itself, ties to even.
        player->time_ms += int32_t(round_to_int(double(chunk) * double(RATE_RECIPROCAL) * 1000.0));
    }
    player->samples_to_tick = counter;
    player->blocks_filled += 1;
    clip_to_pcm16(pcm, mix, BLOCK_FRAMES);
    BlockInfo info{};
    info.order = uint8_t(seq->order);
    info.row = uint8_t(seq->row);
    info.time_ms = player->time_ms;
    return info;
}

}  // namespace

BlockInfo player_fill_block(Player* player, int16_t* pcm) {
    return fill_block<Sequencer, reduced_tick>(player, &player->seq, pcm);
}

BlockInfo player_fill_block_complete(Player* player, int16_t* pcm) {
    return fill_block<CompleteSequencer, complete_set_tick>(player, &player->complete, pcm);
}

// Rounds to nearest, ties to even, and saturates to 16 bits. Clamping the
// real to -32768..32767 first gives the same integers as rounding first and
// clamping after, since both limits are integers.
void clip_to_pcm16(int16_t* dest, const float* src, int32_t frames) {
    if (frames <= 0 || !dest || !src) return;
    const int32_t n = frames * 2;
    int32_t i = 0;
#if defined(__SSE2__) || defined(__x86_64__)
    // cvtps2dq rounds by the current mode, like the tail below, and turns
    // everything beyond int32 (and NaN) into INT32_MIN, which the pack then
    // saturates to -32768: right for the low side as it stands. Only the
    // high side is clamped first. minps returns its second operand when one
    // is NaN, so NaN stays NaN and ends at -32768, as in the tail.
    const __m128 hi = _mm_set1_ps(32767.0f);
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_min_ps(hi, _mm_loadu_ps(src + i));
        const __m128 b = _mm_min_ps(hi, _mm_loadu_ps(src + i + 4));
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), packed);
    }
#endif
    for (; i < n; ++i) {
        int64_t v = round_to_int(double(src[i]));
        if (v < -32768) v = -32768;
        if (v > 32767) v = 32767;
        dest[i] = int16_t(v);
    }
}
