// Which format an image is, from its content alone, for the loads that read
// every format (xmr_load_memory, xmr_load_stream). The strongest signature
// is tried first: XM's text at the start, S3M's at byte 44, then MOD's
// signature at byte 1080 or a 15-sample header that holds together.
#include "base/config.h"
#include "song/song.h"

XmrLoadError module_parse(Song* song, ByteReader* reader, SampleLoader sample_loader) {
    const XmrLoadError xm = xm_parse_compatible(song, reader, sample_loader);
    if (xm != XMR_LOAD_NOT_XM) return xm;
    reader_seek(reader, 0);
    if (s3m_recognised(reader)) {
        reader_seek(reader, 0);
        return s3m_parse(song, reader, sample_loader);
    }
    reader_seek(reader, 0);
    if (mod_recognised(reader)) {
        reader_seek(reader, 0);
        return mod_parse(song, reader, sample_loader);
    }
    return XMR_LOAD_UNKNOWN_FORMAT;
}
