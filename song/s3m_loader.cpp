// Reads Scream Tracker 3 modules into a Song.
#include "song/song.h"

bool s3m_recognised(ByteReader*) { return false; }

XmrLoadError s3m_parse(Song*, ByteReader*, SampleLoader) { return XMR_LOAD_UNKNOWN_FORMAT; }
