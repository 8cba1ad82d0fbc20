// The load entry points that need no global: from memory and from a host's
// stream with a user pointer. song_load, which reads through the global
// stream table, sits with the rest of the song interface.
#include "base/alloc.h"
#include "song/song.h"

// The song's block comes straight from mem_try_alloc and goes to the parser as it is. The parser's
// result reaches *error whenever error is given, including XMR_LOAD_OK; only a song whose parse
// succeeded is returned.
Song* song_load_reader(ByteReader* reader, XmParser parse, SampleLoader sample_loader,
                       XmrLoadError* error) {
    auto* song = static_cast<Song*>(mem_try_alloc(sizeof(Song)));
    XmrLoadError result = song ? parse(song, reader, sample_loader) : XMR_LOAD_OUT_OF_MEMORY;
    if (error) *error = result;
    if (result == XMR_LOAD_OK) return song;
    // After a refusal the song holds what the parser read so far, and song_release frees that and
    // the song. When the allocation itself failed, song is null, which song_release ignores.
    song_release(song);
    return nullptr;
}

Song* xmr_load_memory(const void* data, size_t size, XmrLoadError* error) {
    // A null image is refused as unopenable before anything is allocated.
    if (!data) {
        if (error) *error = XMR_LOAD_CANNOT_OPEN;
        return nullptr;
    }
    ByteReader reader;
    // Positions in a module are 32-bit; a longer image is read up to there.
    reader_open_memory(&reader, static_cast<const uint8_t*>(data),
                       size > size_t(INT32_MAX) ? INT32_MAX : int64_t(size));
    // No sample loader is passed here; module_parse tries XM, then S3M, then MOD on the same
    // reader.
    return song_load_reader(&reader, module_parse, nullptr, error);
}

Song* xmr_load_stream(const XmrStream* stream, XmrLoadError* error) {
    // Read, seek and tell are all required, since the parsers seek within the image; the user
    // pointer is passed through unchecked.
    if (!stream || !stream->read || !stream->seek || !stream->tell) {
        if (error) *error = XMR_LOAD_CANNOT_OPEN;
        return nullptr;
    }
    ByteReader reader;
    const ByteSource source{stream->read, stream->seek, stream->tell, stream->user};
    // A failure to open the source is reported as out of memory, and the reader is closed on that
    // path too.
    if (!reader_open_source(&reader, source)) {
        reader_close(&reader);
        if (error) *error = XMR_LOAD_OUT_OF_MEMORY;
        return nullptr;
    }
    Song* song = song_load_reader(&reader, module_parse, nullptr, error);
    // The reader is closed once the load is over, whatever its result.
    reader_close(&reader);
    return song;
}

// Each error has its own fixed text; a value outside the enumeration falls through to "unknown
// reason".
const char* xmr_load_error_message(XmrLoadError error) {
    switch (error) {
        case XMR_LOAD_OK: return "loaded";
        case XMR_LOAD_CANNOT_OPEN: return "cannot be opened";
        case XMR_LOAD_NOT_XM: return "not an XM module";
        case XMR_LOAD_BAD_CHANNELS: return "fewer than 1 or more than 32 channels";
        case XMR_LOAD_NO_ORDERS: return "no orders to play (song length below 1)";
        case XMR_LOAD_BAD_TEMPO: return "a default tempo below 1 BPM";
        case XMR_LOAD_HEADER_PAST_END: return "the header runs past the end of the file";
        case XMR_LOAD_TOO_MANY_PATTERNS: return "more than 256 patterns";
        case XMR_LOAD_BAD_INSTRUMENTS: return "a negative number of instruments";
        case XMR_LOAD_TOO_MANY_SAMPLES: return "an instrument with more than 16 samples";
        case XMR_LOAD_OUT_OF_MEMORY: return "out of memory";
        case XMR_LOAD_MORE_THAN_32_SAMPLES: return "an instrument with more than 32 samples";
        case XMR_LOAD_UNKNOWN_FORMAT: return "not an XM, MOD or S3M module";
        case XMR_LOAD_TRUNCATED: return "the file ends inside its header";
        case XMR_LOAD_BAD_OFFSET: return "an instrument or pattern lies outside the file";
        case XMR_LOAD_BAD_PATTERN: return "a pattern's data runs past its end";
    }
    return "unknown reason";
}
