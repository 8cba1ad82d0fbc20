// Which format an image is, from its content alone, for the loads that read
// every format (xmr_load_memory, xmr_load_stream): one table of the formats,
// each with the test of its content and its loader, tried in turn. The
// strongest signature comes first: XM's text at the start, S3M's at byte 44,
// then MOD's signature at byte 1080 or a 15-sample header that holds together.
#include "song/song.h"

namespace {

struct ModuleFormat {
    const char* name;
    // Reads the image's header from the start; leaves the reader anywhere.
    bool (*probe)(ByteReader* reader);
    // Reads the song from the start of the image.
    XmrLoadError (*load)(Song* song, ByteReader* reader, SampleLoader sample_loader);
};

constexpr ModuleFormat MODULE_FORMATS[] = {
    {"XM", xm_recognised, xm_parse_compatible},
    {"S3M", s3m_recognised, s3m_parse},
    {"MOD", mod_recognised, mod_parse},
};

}  // namespace

XmrLoadError module_parse(Song* song, ByteReader* reader, SampleLoader sample_loader) {
    for (const ModuleFormat& format : MODULE_FORMATS) {
        reader_seek(reader, 0);
        if (!format.probe(reader)) continue;
        reader_seek(reader, 0);
        return format.load(song, reader, sample_loader);
    }
    return XMR_LOAD_UNKNOWN_FORMAT;
}
