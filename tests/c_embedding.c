/* A plain C program that embeds the engine through include/xmring.h: it loads
 * the built-in song, renders a few blocks and checks the records move on. */
#include <stdio.h>

#include "xmring.h"

int main(void) {
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("x", NULL);
    if (!song) return 1;
    if (!song_render_start(song)) return 2;
    int32_t last_time = 0;
    long sound = 0;
    for (int i = 0; i < 200; ++i) {
        BlockInfo info;
        const int16_t* pcm = song_render_block(song, &info);
        if (!pcm || info.time_ms <= last_time) return 3;
        last_time = info.time_ms;
        for (int k = 0; k < song_render_block_frames() * 2; ++k) sound += pcm[k] != 0;
    }
    if (sound == 0) return 4;
    if (!song_free(song) || song_free(NULL)) return 5;
    printf("rendered 200 blocks, %d ms\n", last_time);
    return 0;
}
