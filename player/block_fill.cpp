// Filling one block: run the tick clock, mix the voices between ticks, record
// where the song stood, convert to 16-bit PCM.
#include <cstring>

#include "base/rounding.h"
#include "player/player.h"
#include "song/song.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

void player_start_at(Player* player, const Song* song, const EffectSet* set, int32_t rate) {
    voice_table_reset(&player->state.voices);
    if (rate != MIX_RATE) voice_table_set_rate(&player->state.voices, rate);
    player->song = song;
    sequencer_start(&player->state.seq, set, song, &player->state.voices);
    player->state.tick_frames = 0;
    player->state.samples_to_tick = 0;
    player->state.time_ms = 0;
    player->state.blocks_filled = 0;
    player->timed_by_frames = rate != MIX_RATE;
    player->pcm_used = BLOCK_FRAMES;  // nothing left to hand out
    position_clear(&player->position);
}

void player_start(Player* player, const Song* song) {
    player_start_at(player, song, &REDUCED_EFFECT_SET, MIX_RATE);
    // Said as well, so that a restart or a seek that starts over keeps to
    // them, and settings an earlier play was given are gone (a build without
    // settings never reads them).
    if (RENDER_HAS_SETTINGS) {
        player->options = XmrPlayerOptions{XMR_EFFECTS_REDUCED, MIX_RATE, {}, {}};
        player->render = RenderPlan{};
    }
}

// One block: the sequencer's ticks, the voices mixed between them (into mix,
// or only moved on without it), the position at the end.
BlockInfo player_run_block(Player* player, float* mix) {
    int32_t counter = player->state.samples_to_tick;
    int32_t done = 0;
    while (done < BLOCK_FRAMES) {
        if (counter == 0) {
            player->state.tick_frames = sequencer_next_tick(&player->state.seq);
            counter = player->state.tick_frames;
        }
        int32_t chunk = counter;
        if (chunk > BLOCK_FRAMES - done) chunk = BLOCK_FRAMES - done;
        mix_voices(&player->state.voices, mix ? mix + size_t(done) * 2 : nullptr, chunk);
        done += chunk;
        counter -= chunk;
        // Each chunk's time is rounded by itself, ties to even.
        player->state.time_ms += round_to_int(double(chunk) * double(RATE_RECIPROCAL) * 1000.0);
    }
    player->state.samples_to_tick = counter;
    player->state.blocks_filled += 1;
    if (player->timed_by_frames) {
        // At other rates the sum of rounded chunk times drifts further (at
        // 192000 Hz a block's 4.6 ms count as 5): there the time is the
        // frames played so far, in whole ms.
        player->state.time_ms = player->state.blocks_filled * BLOCK_FRAMES * 1000 / player->state.voices.rate;
    }
    BlockInfo info{};
    info.order = uint8_t(player->state.seq.position.order);
    info.row = uint8_t(player->state.seq.position.row);
    // BlockInfo's time is 32-bit: the low 32 bits of the count, which wrap
    // to negative after 2^31 ms (24.8 days) of play and go on counting.
    info.time_ms = int32_t(uint32_t(uint64_t(player->state.time_ms)));
    return info;
}

// The render settings in force when a block starts hold for all of it. A
// seek's walk (player_run_block without a buffer) needs none of them: silent
// or heard, read one way or another, every voice moves alike. The voice
// table is set afresh every block, also after a seek has put back a copy.
BlockInfo player_fill_block(Player* player, int16_t* pcm) {
    std::memset(player->mix, 0, sizeof player->mix);
    const RenderPlan& plan = player->render;
    if constexpr (RENDER_HAS_SETTINGS) {
        player->state.voices.silent = voice_table_voices_of(&player->state.voices, plan.silent_channels);
        player->state.voices.interpolation = plan.interpolation;
    }
    const BlockInfo info = player_run_block(player, player->mix);
    if (RENDER_HAS_SETTINGS && plan.changes_floats) render_apply(plan, player->mix, BLOCK_FRAMES);
    clip_to_pcm16(pcm, player->mix, BLOCK_FRAMES);
    return info;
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
