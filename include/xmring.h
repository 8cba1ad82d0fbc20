/* xmring: an exact, light player for Extended Module (XM) music.
 *
 * The engine's whole public interface, in plain C. Link the xmring_engine
 * library (and xmring_embedded_song for the song built into the player) and
 * include this header; nothing else is needed.
 *
 * Two ways in:
 *  - Players (xmr_*): load a song from memory or from your own stream
 *    functions, create as many player contexts as you like and pull PCM from
 *    each into your buffers, e.g. from an audio callback. Nothing is global:
 *    every context plays on its own; one loaded song can be played by several
 *    contexts at once.
 *  - The song interface (stream_*, memstream_*, song_*): register five
 *    stream functions, load, and play one song at a time through the audio
 *    device with the three position queries, or render it block by block.
 *
 * Every sound is 16-bit stereo PCM at 44100 Hz, left sample first, and the
 * same bytes whichever way it is made.
 *
 * Two effect sets: players made by xmr_player_create play the complete set,
 * every effect as FastTracker 2 plays it; the song interface plays the
 * reduced set (notes, the volume column, effects 0, 3, 4, A, F and K, the
 * volume envelope), byte for byte the same on every build. */
#ifndef XMRING_H
#define XMRING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* What the shared library exports: these functions and nothing else. */
#if defined(__GNUC__) && !defined(_WIN32)
#define XMR_API __attribute__((visibility("default")))
#else
#define XMR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Song Song;

/* Frames per second of the song interface's sound, and of a player's unless
 * its options ask for another rate. */
#define XMR_SAMPLE_RATE 44100
/* The rates a player renders at. */
#define XMR_MIN_SAMPLE_RATE 8000
#define XMR_MAX_SAMPLE_RATE 192000

/* Which effects a player acts on. Zero is the default. */
typedef enum XmrEffects {
    XMR_EFFECTS_COMPLETE = 0, /* everything FastTracker 2 plays, with its quirks */
    XMR_EFFECTS_REDUCED = 1   /* the song interface's reduced set */
} XmrEffects;

/* How a player plays. Zero-fill it (or pass null) for the defaults. */
typedef struct XmrPlayerOptions {
    XmrEffects effects;
    /* Output frames per second, XMR_MIN_SAMPLE_RATE to XMR_MAX_SAMPLE_RATE
     * (values outside are taken as the nearer limit); 0 for XMR_SAMPLE_RATE.
     * A song keeps its tempo and pitch at every rate: tick lengths, pitch
     * steps and volume ramps are worked out for the rate as they are at
     * 44100 Hz, so at 44100 the output is the same to the byte. Frame counts
     * (pass lengths, positions) are in this rate's frames; times stay in ms. */
    int32_t sample_rate;
} XmrPlayerOptions;

/* ------------------------------------------------------------------------
 * Loading (any thread; each call works on its own data)
 * ------------------------------------------------------------------------ */

/* Why a load was refused; README's "Input limits" explains each. */
typedef enum XmrLoadError {
    XMR_LOAD_OK = 0,
    XMR_LOAD_CANNOT_OPEN,         /* the stream could not be opened or read */
    XMR_LOAD_NOT_XM,              /* no "Extended Module: " signature */
    XMR_LOAD_BAD_CHANNELS,        /* fewer than 1 or more than 32 channels */
    XMR_LOAD_NO_ORDERS,           /* song length below 1 */
    XMR_LOAD_BAD_TEMPO,           /* default BPM below 1 */
    XMR_LOAD_HEADER_PAST_END,     /* the header size puts the patterns past the end */
    XMR_LOAD_TOO_MANY_PATTERNS,   /* more than 256 patterns */
    XMR_LOAD_BAD_INSTRUMENTS,     /* a negative instrument count */
    XMR_LOAD_TOO_MANY_SAMPLES,    /* an instrument with more than 16 samples (song_load) */
    XMR_LOAD_OUT_OF_MEMORY,       /* the song did not fit in memory */
    XMR_LOAD_MORE_THAN_32_SAMPLES /* an instrument with more than 32 samples */
} XmrLoadError;

/* A fixed English sentence for the reason ("not an XM module", ...); never
 * null, also for values outside the enum. */
XMR_API const char* xmr_load_error_message(XmrLoadError error);

/* Loads a module from an image in memory, as FastTracker 2 and the other
 * players load it: also the XM 1.02 and 1.03 layouts, instruments of up to
 * 32 samples, ModPlug's ADPCM and stereo samples (README, "Loading"); song_load
 * keeps the song interface's narrower rules. The image is read during the call
 * only; the song keeps no reference to it. Costs one pass over the image and
 * memory about the size of the decoded patterns and 16-bit samples. Null on
 * refusal, with the reason in *error when error is not null. */
XMR_API Song* xmr_load_memory(const void* data, size_t size, XmrLoadError* error);

/* Your stream: read returns the bytes delivered (0 at the end); seek modes
 * are 0 from the start, 1 from the current position, 2 from the end; tell
 * returns the position. user is passed back to each call. */
typedef struct XmrStream {
    int32_t (*read)(void* user, void* buffer, int32_t count);
    void (*seek)(void* user, int64_t offset, int32_t mode);
    int64_t (*tell)(void* user);
    void* user;
} XmrStream;

/* Loads a module through your stream, which stays yours (it is neither opened
 * nor closed here). The stream is asked for its size once and then read in
 * large pieces, each byte once. Null on refusal, with the reason in *error. */
XMR_API Song* xmr_load_stream(const XmrStream* stream, XmrLoadError* error);

/* Releases a song loaded by any load call. Free the players that play it
 * first. (song_free below does the same and also stops device playback.) */
XMR_API void xmr_song_free(Song* song);

/* Facts about a loaded song, for tools and progress bars. Reading them costs
 * a walk over the song's order list (no mixing); any thread. */
typedef struct XmrSongInfo {
    char title[21];        /* zero-terminated, without the file's trailing blanks */
    char tracker[21];
    int32_t channels;
    int32_t patterns;
    int32_t instruments;
    int32_t samples;       /* samples with data */
    int32_t song_length;   /* entries of the order list */
    int32_t restart_position;
    int32_t speed;         /* initial ticks per row */
    int32_t bpm;           /* initial tempo */
    bool linear_frequencies;
    uint8_t orders[256];         /* the order list: the pattern of each order */
    uint16_t pattern_rows[256];  /* rows of each pattern as played */
    /* Cells of the stored patterns whose effect the chosen set does not
     * play, counted by effect number (0x00-0xFF). Arpeggio 000 counts as no
     * effect. With the complete set these are the effects FastTracker 2
     * ignores too (E0x, E8x, EFx, X other than X1/X2, unused letters). */
    uint32_t ignored_effects[256];
    /* Where the file comes from: the format version (0x0104 as FastTracker
     * 2.0x saves it, 0x0102 and 0x0103 from older versions) and whether
     * OpenMPT's extension chunks follow the samples. */
    uint16_t format_version;
    bool extension_chunks;
    /* Samples with data that no note of their instrument's keymap plays. */
    int32_t unreachable_samples;
} XmrSongInfo;
/* The facts, with ignored_effects for the complete set. */
XMR_API void xmr_song_info(const Song* song, XmrSongInfo* info);
/* The same for the effect set of options (null: the defaults). */
XMR_API void xmr_song_info_with(const Song* song, const XmrPlayerOptions* options, XmrSongInfo* info);

/* Frames of one pass of the song with the complete set: from the start
 * until play comes back to a row it has already played (jumps, breaks,
 * pattern loops and delays followed as they play). A song that never comes
 * back ends its pass after 262,144 rows or 4,194,304 ticks (README, "Song
 * length"). The duration in ms is frames * 1000 / 44100. Costs a run of the
 * sequencer's timing over the pass, without mixing. */
XMR_API int64_t xmr_song_pass_frames(const Song* song);
/* Frames of each further pass: from where the pass came back, round again
 * to a row already played. */
XMR_API int64_t xmr_song_loop_frames(const Song* song);
/* Both for the effect set of options. The reduced set plays the order list
 * straight through (it has no jumps): a pass runs until play returns to the
 * restart position after the last order, a loop from there round again. */
XMR_API int64_t xmr_song_pass_frames_with(const Song* song, const XmrPlayerOptions* options);
XMR_API int64_t xmr_song_loop_frames_with(const Song* song, const XmrPlayerOptions* options);

/* ------------------------------------------------------------------------
 * Player contexts
 * ------------------------------------------------------------------------ */

typedef struct XmrPlayer XmrPlayer;

/* A player at the start of the song (order 0, row 0, time 0), playing the
 * complete effect set. It reads the song, which must outlive it, and never
 * changes it. About 40 KB. Null when out of memory or song is null. Any
 * thread. */
XMR_API XmrPlayer* xmr_player_create(const Song* song);
/* The same with options (null: the defaults). */
XMR_API XmrPlayer* xmr_player_create_with(const Song* song, const XmrPlayerOptions* options);
XMR_API void xmr_player_free(XmrPlayer* player);
/* Back to the start of the song. */
XMR_API void xmr_player_restart(XmrPlayer* player);

/* Renders the next `frames` stereo frames (16-bit, at the player's rate, left
 * first) into
 * out, which holds frames * 2 values. The song never ends: after its last
 * order it goes on from its restart position. The bytes are the same however
 * the requests are split. Costs the mixing of those frames, no allocation,
 * no lock and no system call: safe to call from a real-time audio callback.
 * One thread at a time per player; different players on different threads. */
XMR_API void xmr_player_render(XmrPlayer* player, int16_t* out, int32_t frames);
/* The same sound as floats before any clipping, scaled so that 16-bit full
 * scale is 1.0 (a value is the 16-bit one / 32768), for hosts that mix in
 * float. Multiplying by 32768, rounding to nearest (ties to even) and
 * clamping to -32768..32767 gives exactly what xmr_player_render gives. Calls
 * of both kinds may be mixed: each hands out the next frames of one stream. */
XMR_API void xmr_player_render_float(XmrPlayer* player, float* out, int32_t frames);

/* Frames in one block, the unit positions are recorded in (about 20 ms). */
#define XMR_BLOCK_FRAMES 884

/* Where the song stood at the end of a block of XMR_BLOCK_FRAMES frames. */
typedef struct XmrPosition {
    int32_t order;    /* index into the order list */
    int32_t row;
    int32_t time_ms;  /* milliseconds from the start of playback */
    int64_t block;    /* which block: 0 is the first */
} XmrPosition;

/* The position at the end of the block that holds the last frame rendered
 * (all zero before the first). Read in one piece: its fields always belong
 * to the same block. Any thread, also while another renders. */
XMR_API void xmr_player_position(const XmrPlayer* player, XmrPosition* position);

/* ------------------------------------------------------------------------
 * The song interface: one song at a time, called from one control thread
 * (the queries and xmr_song_position also from others). Playing runs a
 * refill thread of its own beside the device; nothing else starts threads.
 * ------------------------------------------------------------------------ */

/* Stream functions: read takes the handle last, seek and tell take it first.
 * Seek modes: 0 from the start, 1 from the current position, 2 from the end.
 * Reading past the end delivers fewer bytes and is not an error. */
typedef void* (*StreamOpenFn)(const char* name);
typedef void (*StreamCloseFn)(void* handle);
typedef int32_t (*StreamReadFn)(void* buffer, int32_t count, void* handle);
typedef void (*StreamSeekFn)(void* handle, int32_t offset, uint8_t mode);
typedef int32_t (*StreamTellFn)(void* handle);

/* All five or none: a set with a null member leaves no functions registered.
 * The table is global: register once, before loading or playing. */
XMR_API void stream_set_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                          StreamSeekFn seek, StreamTellFn tell);

/* The stream over the song built into the engine; any name opens it. */
XMR_API void* memstream_open(const char* name);
XMR_API void memstream_close(void* handle);
XMR_API int32_t memstream_read(void* buffer, int32_t count, void* handle);
XMR_API void memstream_seek(void* handle, int32_t offset, uint8_t mode);
XMR_API int32_t memstream_tell(void* handle);
/* The same stream over a module held in memory (it must outlive the stream):
 * return this from your open function and register memstream_close, _read,
 * _seek and _tell beside it. */
XMR_API void* memstream_open_image(const uint8_t* data, int32_t size);

/* Optional: supplies a sample's plain (not delta-coded) PCM instead of the
 * stream. dest is zero-filled; fill byte_count bytes of bits-wide values. */
typedef void (*SampleLoader)(void* dest, int32_t byte_count, int32_t bits,
                             int32_t instrument_index, int32_t sample_index);

/* Null when the stream cannot be opened or the image is not a playable XM
 * module (see README, "Input limits"). A failed load stops any playback.
 * Costs one pass over the stream, read in large pieces. */
XMR_API Song* song_load(const char* name, SampleLoader sample_loader);
/* Stops playback and releases the song. False for null. */
XMR_API bool song_free(Song* song);

/* Plays from the start through the audio device, about two seconds ahead,
 * with the reduced effect set.
 * False when no device could be opened (the queries then return 0). Costs
 * the mixing of those two seconds (a few milliseconds) and opening the
 * device; then the refill thread mixes each block as the device reaches it. */
XMR_API bool song_play(Song* song);
/* song_play with the effect set and rate of options (null: the defaults,
 * the complete set at 44100 Hz; the device is opened at that rate). With
 * end_frame >= 0 (in that rate's frames) everything after that many frames
 * is silence (a song played once), else the song goes round for ever. */
XMR_API bool xmr_song_play_with(Song* song, const XmrPlayerOptions* options, int64_t end_frame);
/* The rate the sound device plays at without resampling (a device held at
 * one rate, or the sound server's), for options.sample_rate; 0 when it
 * cannot be learned (then 44100 is as good as any). Opens and closes the
 * device, so call it before playing. */
XMR_API int32_t xmr_device_rate(void);
/* Stops whatever plays; waits for the refill thread (up to one block, or a
 * tenth of a second while the device is lost). False only for null. */
XMR_API bool song_stop(Song* song);
/* Order, row and milliseconds of the sound being heard (0 when stopped):
 * the position at the end of the block the device is playing, at most one
 * block (20 ms) ahead. No lock, no system call. */
XMR_API int32_t song_get_order(Song* song);
XMR_API int32_t song_get_row(Song* song);
XMR_API int32_t song_get_time(Song* song);
/* All three, and the block, from one reading: what the queries above report.
 * False, and all zero, when nothing plays. Any thread. */
XMR_API bool xmr_song_position(const Song* song, XmrPosition* position);
/* True while the song plays but its sound device is away: it failed or went
 * away (a sound server restarting, a card pulled out) and is tried again
 * about once a second. The queries meanwhile hold still at the sound last
 * heard, and when the device is back playback goes on from there. Any
 * thread. */
XMR_API bool xmr_song_device_lost(const Song* song);

/* Where the song stood at the end of a block of audio. */
typedef struct BlockInfo {
    uint8_t order;
    uint8_t row;
    int32_t time_ms;
} BlockInfo;

/* Offline rendering: the same start and the same blocks as song_play, with
 * no device and no waiting. Start (stops any playback), take blocks, stop. */
XMR_API bool song_render_start(Song* song);
/* The next block: song_render_block_frames() stereo frames of 16-bit PCM at
 * 44100 Hz, left first, valid until the next call; info may be null. */
XMR_API const int16_t* song_render_block(Song* song, BlockInfo* info);
XMR_API int32_t song_render_block_frames(void);
XMR_API bool song_render_stop(Song* song);

#ifdef __cplusplus
}
#endif

#endif /* XMRING_H */
