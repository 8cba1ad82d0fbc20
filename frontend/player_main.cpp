#include "frontend/console.h"
#include "frontend/player.h"
#include "output/output.h"
#include "platform/platform.h"
#include "xmring.h"
#include "xmring_embedded_song.h"

int32_t player_main() {
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("x", nullptr);
    if (!song) {
        con_print("Error loading song\n");
        return 0;
    }
    // song_play in its two steps, the lines between them: the ring is full
    // within milliseconds, while opening a sound server's device can take
    // tens of them. Without a sound device the program still runs, silently.
    const bool ring_full = playback_fill_ahead(song);
    con_print("Press Ctrl+C to quit\n"
              "=========================================================================\n"
              "Playing song...\n");
    if (ring_full) playback_start_device();
    // This program shows no position, so it reads none. It only says, on
    // standard error, when the device goes away (a sound server restarting)
    // and when it is back, which playback notices and mends by itself;
    // looking four times a second costs nothing a core would notice. Ctrl+C
    // ends the process.
    bool lost_told = false;
    for (;;) {
        plat_sleep_ms(250);
        const bool lost = playback().device_lost.load(std::memory_order_acquire);
        if (lost == lost_told) continue;
        lost_told = lost;
        static const char LOST[] = "xmring: sound device lost, retrying\n";
        static const char BACK[] = "xmring: sound device back\n";
        if (lost) plat_console_write(2, LOST, sizeof LOST - 1);
        else plat_console_write(2, BACK, sizeof BACK - 1);
    }
}
