/* A plain C program that embeds the engine through include/xmring.h (and
 * takes the built-in song's bytes through its library's stream): it loads
 * two different songs from memory, plays them at once through two
 * player contexts, each pulled in its own request sizes, and checks that each
 * sounds exactly as when played alone; zero-initialised options with the
 * mute and solo masks' high bits (channels the song lacks) and the 64-entry
 * level array; then the song interface's block render of the built-in
 * song. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xmring.h"
#include "xmring_embedded_song.h"

#define FRAMES (44100 * 5)

/* The built-in song's bytes, read through the public memory stream. */
static uint8_t* built_in_image(int32_t* size) {
    void* stream = memstream_open("x");
    memstream_seek(stream, 0, 2);
    *size = memstream_tell(stream);
    memstream_seek(stream, 0, 0);
    uint8_t* image = malloc((size_t)*size);
    if (image) memstream_read(image, *size, stream);
    memstream_close(stream);
    return image;
}

static void render_with(const Song* song, const XmrPlayerOptions* options, int16_t* out, int32_t step) {
    XmrPlayer* player = xmr_player_create_with(song, options);
    for (int32_t done = 0; done < FRAMES; done += step)
        xmr_player_render(player, out + 2 * done, done + step > FRAMES ? FRAMES - done : step);
    xmr_player_free(player);
}

int main(void) {
    int32_t size = 0;
    uint8_t* image = built_in_image(&size);
    if (!image || size < 80) return 1;
    XmrLoadError error = XMR_LOAD_OK;
    Song* first = xmr_load_memory(image, (size_t)size, &error);
    /* A second, different song: the same module on the Amiga frequency table. */
    image[74] ^= 1;
    Song* second = xmr_load_memory(image, (size_t)size, &error);
    free(image);
    if (!first || !second) return 2;

    static int16_t alone_a[FRAMES * 2], alone_b[FRAMES * 2], both_a[FRAMES * 2], both_b[FRAMES * 2];
    render_with(first, NULL, alone_a, 4410);
    render_with(second, NULL, alone_b, 4410);
    if (memcmp(alone_a, alone_b, sizeof alone_a) == 0) return 3;

    XmrPlayer* a = xmr_player_create(first);
    XmrPlayer* b = xmr_player_create(second);
    int32_t done_a = 0, done_b = 0;
    while (done_a < FRAMES || done_b < FRAMES) {
        int32_t n = FRAMES - done_a < 512 ? FRAMES - done_a : 512;
        xmr_player_render(a, both_a + 2 * done_a, n);
        done_a += n;
        n = FRAMES - done_b < 1000 ? FRAMES - done_b : 1000;
        xmr_player_render(b, both_b + 2 * done_b, n);
        done_b += n;
    }
    XmrPosition pos_a, pos_b;
    xmr_player_position(a, &pos_a);
    xmr_player_position(b, &pos_b);
    xmr_player_free(a);
    xmr_player_free(b);
    if (memcmp(both_a, alone_a, sizeof both_a) != 0 || memcmp(both_b, alone_b, sizeof both_b) != 0)
        return 4;
    if (pos_a.time_ms < 4900 || pos_b.time_ms < 4900 || pos_a.block != pos_b.block) return 5;
    if (xmr_song_pass_frames(first) <= FRAMES ||
        xmr_song_pass_frames(second) != xmr_song_pass_frames(first))
        return 6;

    /* Zero-filled options are the defaults, reserved room and all. Muting
     * channel 64, which the song lacks, changes nothing; a solo of it alone
     * silences every channel it has, and their meters read 0, as do the
     * entries past its channels. */
    XmrPlayerOptions options = {0};
    options.render.muted = (uint64_t)1 << 63;
    render_with(first, &options, both_a, 1000);
    if (memcmp(both_a, alone_a, sizeof both_a) != 0) return 11;
    options.render.muted = 0;
    options.render.solo = (uint64_t)1 << 63;
    XmrPlayer* solo = xmr_player_create_with(first, &options);
    xmr_player_render(solo, both_a, 44100);
    uint8_t levels[XMR_MAX_CHANNELS];
    memset(levels, 0xFF, sizeof levels);
    xmr_player_channel_levels(solo, levels);
    xmr_player_free(solo);
    for (int32_t k = 0; k < 44100 * 2; ++k)
        if (both_a[k] != 0) return 12;
    for (int32_t c = 0; c < XMR_MAX_CHANNELS; ++c)
        if (levels[c] != 0) return 13;
    xmr_song_free(first);
    xmr_song_free(second);

    /* A refused image names its reason. */
    if (xmr_load_memory("Extended", 8, &error) || error != XMR_LOAD_UNKNOWN_FORMAT) return 7;

    /* The song interface: the built-in song, block by block. */
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("x", NULL);
    if (!song || !song_render_start(song)) return 8;
    int32_t last_time = 0;
    for (int i = 0; i < 200; ++i) {
        BlockInfo info;
        const int16_t* pcm = song_render_block(song, &info);
        if (!pcm || info.time_ms <= last_time) return 9;
        last_time = info.time_ms;
    }
    if (!song_free(song) || song_free(NULL)) return 10;
    printf("played two songs at once for %d ms each (%s); rendered 200 blocks, %d ms\n",
           pos_a.time_ms, xmr_load_error_message(XMR_LOAD_NOT_XM), last_time);
    return 0;
}
