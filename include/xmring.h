/* xmring: an exact, light player for tracker music: FastTracker 2's
 * Extended Modules (XM), ProTracker MOD and Scream Tracker 3 S3M, each
 * played as its own tracker plays it.
 *
 * The engine's whole public interface, in plain C: the installed library
 * (libxmring; pkg-config xmring, or CMake's xmring::xmring) exports these
 * functions and nothing else. Inside this project's build, link the CMake
 * target xmring_engine.
 *
 * Sound comes as stereo frames, left sample first, either as 16-bit integers
 * or as floats (16-bit full scale is 1.0, nothing clipped), at any rate from
 * 8000 to 192000 Hz (44100 unless asked otherwise). It is the same to the
 * byte on every platform and build, and however the requests are split.
 *
 * Two ways in, each in its own section below, with its own rules:
 *
 *  1. Players (xmr_*): load a song from memory or through your own stream,
 *     create as many player contexts as you like and pull 16-bit or float
 *     frames from each (from an audio callback, say) at the rate you choose.
 *     Nothing is global. A player plays the complete effect set unless its
 *     options ask for the reduced one. Also here: a song's facts, its length
 *     and its pattern cells, and each channel's level while a player plays.
 *
 *  2. The song interface (stream_*, memstream_*, song_*, and the xmr_song_*
 *     calls made for it): one song at a time through the audio device, with
 *     position queries, or rendered block by block. Its shapes are fixed:
 *     programs built against them rely on every name, argument order and
 *     record as they are. song_play and the block render play the reduced
 *     set, 16-bit at 44100 Hz; xmr_song_play_with plays the effect set and
 *     rate of its options, and with null options the complete set.
 *
 * The two effect sets: the complete set plays every effect of every format
 * as that format's tracker plays it (XM as FastTracker 2, MOD as ProTracker,
 * S3M as Scream Tracker 3), quirks included; the reduced set, for XM songs
 * alone, plays notes, the volume column, effects 0, 3, 4, A, F and K and the
 * volume envelope.
 *
 * Records that grow (read this before filling one): XmrRenderSettings,
 * XmrPlayerOptions and XmrSongInfo end in a `reserved` array. Zero-fill every
 * record you hand in, reserved room included (`XmrPlayerOptions o = {0};`,
 * `= {}` in C++, or memset): a later version of the library under the same
 * soname (libxmring.so.2) gives a new field its place in that room, and
 * zero there always means what the record meant without it, so a program
 * built against this header keeps working, unchanged and unrebuilt. Records the library fills, XmrSongInfo
 * among them, have their reserved room zeroed by it. Every other record
 * (XmrPosition, XmrRowTime, XmrCell, XmrStream, BlockInfo) keeps its size and
 * fields for as long as the soname does: new facts come through new calls.
 * A change that cannot keep to this rule changes the soname. */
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

/* ========================================================================
 * Shared by both ways in
 * ======================================================================== */

/* A loaded song. Any load gives one, and either way in plays it. */
typedef struct Song Song;

/* Frames per second of the song interface's sound, and of a player's unless
 * its options ask for another rate. */
#define XMR_SAMPLE_RATE 44100
/* The rates a player renders at. */
#define XMR_MIN_SAMPLE_RATE 8000
#define XMR_MAX_SAMPLE_RATE 192000

/* Channels the interface has room for: the entries of the channel arrays it
 * fills (xmr_player_channel_levels, xmr_song_pattern_row) and the bits of
 * the mute and solo masks (XmrRenderSettings). This version of the engine
 * plays at most 32 of them (see the loads for files with more); the
 * channels a song lacks read 0 and their bits change nothing. */
#define XMR_MAX_CHANNELS 64

/* Which effects a player acts on. Zero is the default. */
typedef enum XmrEffects {
    /* Every effect of the song's format as its tracker plays it, quirks
     * included: FastTracker 2 for XM, ProTracker for MOD, Scream Tracker 3
     * for S3M. */
    XMR_EFFECTS_COMPLETE = 0,
    /* For XM songs: notes, the volume column, effects 0, 3, 4, A, F and K
     * and the volume envelope. Songs of the other formats play the complete
     * set whatever is asked. */
    XMR_EFFECTS_REDUCED = 1
} XmrEffects;

/* How samples are read between their frames. */
typedef enum XmrInterpolation {
    XMR_INTERPOLATION_LINEAR = 0, /* between the two nearest frames, as FastTracker 2 mixes: the default */
    XMR_INTERPOLATION_NONE = 1,   /* the frame at or before the position: the raw, stepped sound */
    XMR_INTERPOLATION_CUBIC = 2,  /* a cubic through the four nearest frames */
    XMR_INTERPOLATION_SINC = 3    /* a windowed sinc of the eight nearest frames: the least aliasing */
} XmrInterpolation;

/* How a player turns its voices into sound, without changing what the song
 * does: these may change while it plays (xmr_player_set_render), and a seek
 * lands on the same frame whatever they are. Zero-fill for the defaults,
 * which give the sound to the byte as without them. (The small Windows
 * player's build keeps them without acting on them, and the web build reads
 * linearly whatever is asked: README, "Render settings".) */
typedef struct XmrRenderSettings {
    /* Bit c (from 0, up to 63) silences channel c + 1. A silent channel
     * still plays: its tempo, jumps and global volume act as before, and its
     * voices move on exactly, unheard. */
    uint64_t muted;
    /* When not 0, only the channels of these bits sound (less any muted). */
    uint64_t solo;
    /* Master gain in dB, -60 to +24 (outside: the nearer limit; NaN: 0); 0
     * leaves the level as it is. Gain and width act on the mixed sound,
     * before 16-bit conversion (the float render has them too). */
    float gain_db;
    /* The width of the stereo image in percent of the song's own, 1 to 200
     * (above: 200); 0 is the default, 100. Negative gives 0 %, mono. */
    int32_t stereo_separation;
    /* Values outside the enum read linearly. */
    XmrInterpolation interpolation;
    /* Room for later settings: zero (see "Records that grow", above). */
    uint32_t reserved[9];
} XmrRenderSettings;

/* How a song plays. Zero-fill it (or pass null) for the defaults. */
typedef struct XmrPlayerOptions {
    XmrEffects effects;
    /* Output frames per second, XMR_MIN_SAMPLE_RATE to XMR_MAX_SAMPLE_RATE
     * (values outside are taken as the nearer limit); 0 for XMR_SAMPLE_RATE.
     * A song keeps its tempo and pitch at every rate: tick lengths, pitch
     * steps and volume ramps are worked out for the rate as they are at
     * 44100 Hz, so at 44100 the output is the same to the byte. Frame counts
     * (pass lengths, positions) are in this rate's frames; times stay in ms. */
    int32_t sample_rate;
    /* Mute, solo, gain, stereo width and interpolation. */
    XmrRenderSettings render;
    /* Room for later options: zero (see "Records that grow", above). */
    uint32_t reserved[8];
} XmrPlayerOptions;

/* Frames in one block, the unit positions are recorded in (about 20 ms at
 * 44100 Hz). */
#define XMR_BLOCK_FRAMES 884

/* Where the song stood at the end of a block of XMR_BLOCK_FRAMES frames. */
typedef struct XmrPosition {
    int32_t order;    /* index into the order list */
    int32_t row;
    /* Milliseconds from the start of playback, as a signed 32-bit count:
     * after 2^31 - 1 ms (24.8 days of looping play) it wraps to -2^31 and
     * counts on, the low 32 bits of the true count; block keeps counting. */
    int32_t time_ms;
    int64_t block;    /* which block: 0 is the first */
} XmrPosition;

/* ========================================================================
 * 1. Players (xmr_*)
 *
 * Rules of this section:
 *  - Nothing is global. Loading and the song's facts may run on any thread;
 *    a song, once loaded, is only read, by any number of players at once.
 *  - A player is used by one thread at a time (its position also from
 *    others); different players run on different threads freely.
 *  - Rendering allocates nothing, takes no lock and makes no system call.
 *  - Players play the complete effect set at 44100 Hz unless their options
 *    say otherwise.
 * ======================================================================== */

/* Why a load was refused; README's "Input limits" explains each. Only
 * xmr_load_memory and xmr_load_stream report one (song_load returns null
 * without a reason); where song_load refuses more, it is said below. */
typedef enum XmrLoadError {
    XMR_LOAD_OK = 0,
    XMR_LOAD_CANNOT_OPEN,         /* the stream could not be opened or read */
    /* No "Extended Module: " signature. Never reported by xmr_load_memory
     * or xmr_load_stream, which then try the other formats and answer
     * XMR_LOAD_UNKNOWN_FORMAT; it is why song_load's strict XM reading
     * refuses a file, and song_load gives no reason. Kept so that the
     * values after it keep their numbers. */
    XMR_LOAD_NOT_XM,
    /* No channels. A file of more than 32 is played on its first 32 by
     * xmr_load_memory and xmr_load_stream; song_load refuses it. */
    XMR_LOAD_BAD_CHANNELS,
    XMR_LOAD_NO_ORDERS,           /* song length above 32767 (stored negative); song_load also 0 */
    XMR_LOAD_BAD_TEMPO,           /* default BPM below 1 */
    XMR_LOAD_HEADER_PAST_END,     /* the header size puts the patterns past the end */
    XMR_LOAD_TOO_MANY_PATTERNS,   /* more than 256 patterns */
    XMR_LOAD_BAD_INSTRUMENTS,     /* a negative instrument count */
    /* An instrument with more than 16 samples: song_load's limit only; the
     * other loads keep up to 32. */
    XMR_LOAD_TOO_MANY_SAMPLES,
    XMR_LOAD_OUT_OF_MEMORY,       /* the song did not fit in memory */
    XMR_LOAD_MORE_THAN_32_SAMPLES, /* an instrument with more than 32 samples */
    /* xmr_load_memory and xmr_load_stream, for MOD and S3M files: */
    XMR_LOAD_UNKNOWN_FORMAT,      /* neither XM, nor MOD (by signature or a valid 15-sample header), nor S3M */
    XMR_LOAD_TRUNCATED,           /* the file ends inside its header or order list */
    XMR_LOAD_BAD_OFFSET,          /* an instrument or pattern offset points outside the file */
    XMR_LOAD_BAD_PATTERN          /* a pattern's packed data runs past its length or the file */
} XmrLoadError;

/* A fixed English sentence for the reason ("not an XM module", ...); never
 * null, also for values outside the enum. */
XMR_API const char* xmr_load_error_message(XmrLoadError error);

/* Loads a module from an image in memory, as FastTracker 2 and the other
 * players load it: also the XM 1.02 and 1.03 layouts, instruments of up to
 * 32 samples, ModPlug's ADPCM and stereo samples, and the first 32 channels
 * of a file with more (README, "Loading"). It also loads ProTracker MOD and
 * Scream Tracker 3 S3M modules, recognised by their content (never a file
 * name), which play as their own trackers play them with the complete
 * effect set, whatever effect set a player's options ask for. The image is read during the call
 * only; the song keeps no reference to it. Costs one pass over the image and
 * memory about the size of the decoded patterns and 16-bit samples. Null on
 * refusal, with the reason in *error when error is not null. */
XMR_API Song* xmr_load_memory(const void* data, size_t size, XmrLoadError* error);

/* Your stream: read returns the bytes delivered (0 at the end); seek modes
 * are 0 from the start, 1 from the current position, 2 from the end; tell
 * returns the position. user is passed back to each call, always first.
 * (The song interface's stream functions, further down, are shaped
 * otherwise: their read takes its handle last. Each keeps its shape.) */
typedef struct XmrStream {
    int32_t (*read)(void* user, void* buffer, int32_t count);
    void (*seek)(void* user, int64_t offset, int32_t mode);
    int64_t (*tell)(void* user);
    void* user;
} XmrStream;

/* Loads a module through your stream, which stays yours (it is neither opened
 * nor closed here), under the rules of xmr_load_memory. The stream is asked
 * for its size once and then read in large pieces, each byte once. Null on
 * refusal, with the reason in *error. */
XMR_API Song* xmr_load_stream(const XmrStream* stream, XmrLoadError* error);

/* Releases a song loaded by any load call. Free the players that play it
 * first. When the song interface plays or renders this song (song_play,
 * xmr_song_play_with, song_render_start), that playback is stopped first,
 * as song_stop stops it (waiting up to a block for the refill thread), so
 * nothing reads the song once it is gone; that case belongs to the song
 * interface's control thread. Playback of another song goes on. (song_free
 * below stops whatever plays, then releases.) Null does nothing. */
XMR_API void xmr_song_free(Song* song);

/* --- A song's facts, length and patterns: any loaded song, any thread --- */

/* Facts about a loaded song, for tools and progress bars. Reading them costs
 * a walk over the song's patterns (no mixing). */
/* The module formats loads recognise. */
typedef enum XmrFormat {
    XMR_FORMAT_XM = 0,  /* FastTracker 2 Extended Module */
    XMR_FORMAT_MOD = 1, /* ProTracker and Soundtracker MOD, and their multichannel kin */
    XMR_FORMAT_S3M = 2  /* Scream Tracker 3 module */
} XmrFormat;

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
    /* The file's format; tracker then names the tracker that saved it, as
     * the file tells (for XM, the file's own text). */
    XmrFormat format;
    /* S3M instruments for the AdLib FM chip: recognised, and left silent. */
    int32_t adlib_instruments;
    /* Room for later facts: zeroed by this version (see "Records that
     * grow", above). */
    uint32_t reserved[16];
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
/* Both for the effect set and rate of options. The reduced set plays the
 * order list straight through (it has no jumps): a pass runs until play
 * returns to the restart position after the last order, a loop from there
 * round again. */
XMR_API int64_t xmr_song_pass_frames_with(const Song* song, const XmrPlayerOptions* options);
XMR_API int64_t xmr_song_loop_frames_with(const Song* song, const XmrPlayerOptions* options);

/* One row of a pass as it plays: where it is in the song, the first frame
 * of its first tick (at the rate of the options it was asked with), and the
 * ticks per row and tempo in force on that tick. Those include what an F
 * command on the row itself sets: as in FastTracker 2, it acts on the
 * row's first tick, before that tick's length is taken, and so times the
 * whole row. */
typedef struct XmrRowTime {
    int32_t order;
    int32_t pattern;  /* the pattern the order list names at order */
    int32_t row;
    int32_t speed;    /* ticks per row (the reduced set plays speed 0 as 1) */
    int32_t bpm;
    int64_t frame;
} XmrRowTime;
/* The rows of one pass (as xmr_song_pass_frames_with walks it, ending where
 * it ends) in play order: a row a pattern loop plays again appears each
 * time, a row a pattern delay repeats once, at its first play. For sync
 * tools that fix pictures to rows. A row lasts until the next row's frame,
 * the last one until the end of the pass (xmr_song_pass_frames_with). Writes
 * at most capacity rows into rows (which may be null when capacity is 0)
 * and returns how many the pass has, at most 262,144, so a first call with
 * 0 sizes the array; 0 for a null song or when the walk finds no memory.
 * Costs a run of the sequencer over the pass, without mixing, with the
 * memory the pass length takes (README, "Song length"). */
XMR_API int64_t xmr_song_timeline(const Song* song, const XmrPlayerOptions* options,
                                  XmrRowTime* rows, int64_t capacity);

/* The note of a key-off cell (an XM file may also write it as 255). */
#define XMR_NOTE_KEY_OFF 97

/* One cell of a pattern, its five bytes as the file writes them. In an S3M
 * song the note counts octave * 12 + semitone + 1 (C-4 is 49; Scream
 * Tracker's ^^ is XMR_NOTE_KEY_OFF), a volume v is 0x10 + v, and effect is
 * the command's letter, 1 (A) to 26 (Z), 0 for none, with its parameter. */
typedef struct XmrCell {
    uint8_t note;        /* 0 none, 1-96 C-0 to B-7, XMR_NOTE_KEY_OFF; others play nothing */
    uint8_t instrument;  /* 0 none, 1-128 an instrument by number; higher name none */
    uint8_t volume;      /* the volume column: 0x10-0x50 a volume, 0x60-0xFF a command */
    uint8_t effect;      /* 0x00-0x0F for 0-F, then letters from 0x10 (G): K is 0x14 */
    uint8_t param;
} XmrCell;

/* Rows of pattern `pattern` as played (XmrSongInfo's pattern_rows): 1 to
 * 256. Patterns are numbered from 0 as in the order list; one the order
 * list names beyond those stored is empty, of 64 rows. 0 for a pattern the
 * song does not have. */
XMR_API int32_t xmr_song_pattern_rows(const Song* song, int32_t pattern);
/* Copies row `row` of pattern `pattern` into cells, channel by channel, and
 * returns the number of cells written: the song's channels (at most
 * XMR_MAX_CHANNELS), or 0 where the song has no such row (cells are then
 * left alone). Costs a copy of one row. */
XMR_API int32_t xmr_song_pattern_row(const Song* song, int32_t pattern, int32_t row,
                                     XmrCell cells[XMR_MAX_CHANNELS]);

/* --- Player contexts --- */

typedef struct XmrPlayer XmrPlayer;

/* A player at the start of the song (order 0, row 0, time 0), playing the
 * complete effect set at 44100 Hz. It reads the song, which must outlive it,
 * and never changes it. About 25 KB in this version (more as the engine's
 * playing state grows). Null when out of memory or song is null. Any
 * thread. */
XMR_API XmrPlayer* xmr_player_create(const Song* song);
/* The same with the effect set and rate of options (null: the defaults). */
XMR_API XmrPlayer* xmr_player_create_with(const Song* song, const XmrPlayerOptions* options);
XMR_API void xmr_player_free(XmrPlayer* player);
/* Back to the start of the song, with the options it was created with. */
XMR_API void xmr_player_restart(XmrPlayer* player);

/* Renders the next `frames` stereo frames (16-bit, at the player's rate, left
 * first) into out, which holds frames * 2 values. The song never ends: after
 * its last order it goes on from its restart position. The bytes are the same
 * however the requests are split. Costs the mixing of those frames, no
 * allocation, no lock and no system call: safe to call from a real-time audio
 * callback. */
XMR_API void xmr_player_render(XmrPlayer* player, int16_t* out, int32_t frames);
/* The same sound as floats before any clipping, scaled so that 16-bit full
 * scale is 1.0 (a value is the 16-bit one / 32768), for hosts that mix in
 * float. Multiplying by 32768, rounding to nearest (ties to even) and
 * clamping to -32768..32767 gives exactly what xmr_player_render gives. Calls
 * of both kinds may be mixed: each hands out the next frames of one stream. */
XMR_API void xmr_player_render_float(XmrPlayer* player, float* out, int32_t frames);

/* The position at the end of the block that holds the last frame rendered
 * (all zero before the first). Read in one piece: its fields always belong
 * to the same block. Any thread, also while another renders. */
XMR_API void xmr_player_position(const XmrPlayer* player, XmrPosition* position);

/* Goes to frame `frame` of the song (at the player's rate, 0 is the start;
 * beyond the pass, where looping play would be): from there every frame is
 * the same to the bit as what playing from the start gives at that frame, in
 * both effect sets, at any rate, 16-bit or float. xmr_player_position then
 * names the block that holds that frame. The first seek of a player walks
 * the song up to its target without mixing (a quarter to a third of the
 * cost of playing there) and keeps a copy of the playing state about every
 * 2.6 s of song on the way (at most 512, about 22 minutes, of about 14 KB
 * each in this version, freed with the player); later seeks start from the nearest copy, or from
 * where the player stands when that is nearer, and cost well under a
 * millisecond. Beyond the copies a walk costs what playing there without
 * mixing would: a frame many passes past the end takes that long. This
 * allocates: do not seek from a real-time audio callback. False, and
 * nothing changed, for a null player, a negative frame or too little
 * memory. */
XMR_API bool xmr_player_seek(XmrPlayer* player, int64_t frame);
/* Goes to the first frame of row `row` of order `order`, where one pass
 * (xmr_song_timeline, for the player's effect set and rate) first plays it,
 * as xmr_player_seek goes there. False, and nothing changed, when the pass
 * never plays that row, or when xmr_player_seek would be false. Costs a
 * walk of the pass up to that row without mixing, then the seek, and
 * allocates as both do. */
XMR_API bool xmr_player_seek_position(XmrPlayer* player, int32_t order, int32_t row);
/* The frame of the song that the next frame rendered is. */
XMR_API int64_t xmr_player_frame(const XmrPlayer* player);

/* Changes the render settings from the next block mixed on (at most
 * XMR_BLOCK_FRAMES frames after the last one rendered). */
XMR_API void xmr_player_set_render(XmrPlayer* player, const XmrRenderSettings* settings);

/* How loud each channel plays at the end of the block that holds the last
 * frame rendered (the block xmr_player_position names), for meters: one
 * byte per channel into levels[0..XMR_MAX_CHANNELS - 1], the louder side of
 * the louder of the channel's two voices (its old note rings out on the second while the new
 * one starts), in the mixer's units: 0 is silent and 128 a note at full
 * volume panned to one side (in the centre 64 with the reduced set's linear
 * pan law, 91 with the complete set's square-root law); never above 255.
 * Channels the song does not have, or muted (XmrRenderSettings), read 0,
 * and all of them before the first frame or for a null player. Costs a look
 * at two voices a channel. On the thread that
 * renders, between its calls. */
XMR_API void xmr_player_channel_levels(const XmrPlayer* player, uint8_t levels[XMR_MAX_CHANNELS]);

/* ========================================================================
 * 2. The song interface: one song through the audio device
 *
 * Rules of this section:
 *  - Fixed shapes. Its names, argument lists and their order, return types,
 *    the five stream function types and BlockInfo are what existing programs
 *    were built against: they stay exactly as they are, oddities included
 *    (the stream functions' argument orders, BlockInfo's 8-bit order and
 *    row). New needs get new xmr_ calls beside them.
 *  - One song at a time: the playback state belongs to the process. The
 *    calls come from one control thread (the queries, xmr_song_position and
 *    xmr_song_device_lost also from others). Playing runs a refill thread of
 *    its own beside the device; nothing else starts threads.
 *  - song_load reads through the one global stream table; register it once,
 *    before loading. song_play also refuses to start without it (below).
 *  - song_play and the block render play the reduced effect set, 16-bit at
 *    44100 Hz. xmr_song_play_with plays the set and rate of its options:
 *    with null options, the complete set at 44100 Hz.
 *  - A song from xmr_load_* plays here as well, and one from song_load
 *    through players.
 * ======================================================================== */

/* The stream functions. Their shapes are fixed: read takes the handle last,
 * (buffer, count, handle), where seek and tell take it first and XmrStream's
 * read takes its user pointer first. Positions are 32-bit. Seek modes: 0
 * from the start, 1 from the current position, 2 from the end. Reading past
 * the end delivers fewer bytes and is not an error. */
typedef void* (*StreamOpenFn)(const char* name);
typedef void (*StreamCloseFn)(void* handle);
typedef int32_t (*StreamReadFn)(void* buffer, int32_t count, void* handle);
typedef void (*StreamSeekFn)(void* handle, int32_t offset, uint8_t mode);
typedef int32_t (*StreamTellFn)(void* handle);

/* All five or none: a set with a null member leaves no functions registered.
 * The table is global: register once, before loading or playing. song_load
 * reads through it, and song_play will not start without it. */
XMR_API void stream_set_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                          StreamSeekFn seek, StreamTellFn tell);

/* A stream over a module held in memory (it must outlive the stream): return
 * this from your open function and register memstream_close, _read, _seek
 * and _tell beside it. (Programs of this project's build that carry the
 * built-in song also have memstream_open, the stream over that song, from
 * its own library's header, xmring_embedded_song.h; the installed library
 * carries no song.) */
XMR_API void* memstream_open_image(const uint8_t* data, int32_t size);
XMR_API void memstream_close(void* handle);
XMR_API int32_t memstream_read(void* buffer, int32_t count, void* handle);
XMR_API void memstream_seek(void* handle, int32_t offset, uint8_t mode);
XMR_API int32_t memstream_tell(void* handle);

/* Optional: supplies a sample's plain (not delta-coded) PCM instead of the
 * stream. dest is zero-filled; fill byte_count bytes of bits-wide values. */
typedef void (*SampleLoader)(void* dest, int32_t byte_count, int32_t bits,
                             int32_t instrument_index, int32_t sample_index);

/* Loads through the stream table, under the song interface's own rules:
 * FastTracker 2.0x's layout alone, every sample 8- or 16-bit deltas, and it
 * refuses what xmr_load_* accept in part: more than 32 channels, more than
 * 16 samples an instrument, a song length of 0 (README, "Input limits").
 * Null when the stream cannot be opened or the image is refused; there is no
 * reason given. A failed load stops any playback. Costs one pass over the
 * stream, read in large pieces. */
XMR_API Song* song_load(const char* name, SampleLoader sample_loader);
/* Stops playback and releases the song, however it was loaded. False for
 * null. */
XMR_API bool song_free(Song* song);

/* Plays from the start through the audio device, about two seconds ahead,
 * with the reduced effect set, 16-bit at 44100 Hz. False when no device
 * could be opened (the queries then return 0), and false, after stopping
 * whatever plays, unless a complete set of stream functions is registered:
 * the song interface's rule, which holds for a song from xmr_load_* too
 * (xmr_song_play_with has no such rule). Costs the mixing of those two
 * seconds (a few milliseconds) and opening the device; then the refill
 * thread mixes each block as the device reaches it. */
XMR_API bool song_play(Song* song);
/* Plays as song_play does, with the effect set and rate of options (null:
 * the defaults, the complete set at 44100 Hz; the device is opened at that
 * rate), and needs no stream functions. With end_frame >= 0 (in that rate's
 * frames) everything after that many frames is silence (a song played
 * once), else the song goes round for ever. False when no device could be
 * opened. */
XMR_API bool xmr_song_play_with(Song* song, const XmrPlayerOptions* options, int64_t end_frame);
/* The rate the sound device plays at without resampling (a device held at
 * one rate, or the sound server's), for options.sample_rate; 0 when it
 * cannot be learned (then 44100 is as good as any). Opens and closes the
 * device, so call it before playing. */
XMR_API int32_t xmr_device_rate(void);
/* Goes to frame `frame` of the song that plays (as xmr_player_seek, at the
 * rate it plays at): what the ring and the device hold is thrown away (the
 * device is stopped and started again) and from there the device plays
 * exactly what a player seeking there plays, with the silence after
 * xmr_song_play_with's end_frame still at that frame of the song. The
 * queries name the block that holds the frame as soon as the call returns,
 * and the blocks heard after it (their block numbers count on from there),
 * also while paused, when the sound starts there on resuming. The refill
 * thread does the work between blocks: the call waits for it, up to about
 * a block (a tenth of a second while the device is lost), plus the seek
 * (xmr_player_seek's first walk) and the mixing of the ring (a few
 * milliseconds); the new sound is heard within two blocks. False, and
 * nothing changed, when nothing plays (also while rendering blocks), for a
 * negative frame, or when the seek finds too little memory. */
XMR_API bool xmr_song_seek(Song* song, int64_t frame);
/* Pauses (true) or resumes (false): pausing stops and closes the device at
 * the frame being heard, and while paused nothing is heard and the queries
 * hold still; resuming opens it again and goes on from that very frame.
 * Pausing what is paused, or resuming what plays, does nothing. Waits for
 * the refill thread as xmr_song_seek does. False when nothing plays. */
XMR_API bool xmr_song_pause(Song* song, bool paused);
/* Changes the render settings of the song that plays (null: the defaults),
 * heard from the frame being heard: the sound ahead is mixed again from
 * there with them, as a seek to that frame would (so the call costs what
 * such a seek costs). They last until the song stops; song_play and the
 * block render start without any. False when nothing plays. */
XMR_API bool xmr_song_set_render(Song* song, const XmrRenderSettings* settings);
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

/* Where the song stood at the end of a block of audio. time_ms counts as
 * XmrPosition's does: it wraps to negative after 24.8 days of play. */
typedef struct BlockInfo {
    uint8_t order;
    uint8_t row;
    int32_t time_ms;
} BlockInfo;

/* Offline rendering: the same start and the same blocks as song_play (the
 * reduced set, 16-bit at 44100 Hz), with no device, no waiting and no need
 * of stream functions. Start (stops any playback), take blocks, stop. */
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
