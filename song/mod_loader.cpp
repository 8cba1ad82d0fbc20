// Reads ProTracker MOD modules and their kin into a Song.
#include "song/song.h"

bool mod_recognised(ByteReader*) { return false; }

XmrLoadError mod_parse(Song*, ByteReader*, SampleLoader) { return XMR_LOAD_UNKNOWN_FORMAT; }
