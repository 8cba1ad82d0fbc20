#include "frontend/console.h"
#include "frontend/player.h"
#include "platform/platform.h"
#include "xmring.h"

int32_t player_main() {
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("x", nullptr);
    if (!song) {
        con_print("Error loading song\n");
        return 0;
    }
    // Without a sound device the program still runs, silently.
    song_play(song);
    con_print("Press Ctrl+C to quit\n");
    con_print("=========================================================================\n");
    con_print("Playing song...\n");
    for (;;) {
        song_get_order(song);
        song_get_row(song);
        song_get_time(song);
        // A short sleep per pass: nothing visible changes, and the player no
        // longer burns a whole core while it waits for Ctrl+C.
        plat_sleep_ms(5);
    }
}
