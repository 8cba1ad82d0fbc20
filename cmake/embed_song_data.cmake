# Turns an XM file into the initialised data `embedded_song` and its length.
# The array is aligned as bytes are: GCC would otherwise start a large array
# on a 32-byte boundary, and the player that carries it counts its bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n"
"extern const uint8_t embedded_song alignas(1) [] = {\n${bytes}\n};\n"
"int32_t embedded_song_size = ${size};\n")
