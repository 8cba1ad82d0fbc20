# Prints the bytes of the engine's WebAssembly module and its glue script,
# which together may take 64 KiB before compression (the built-in song is a
# file of its own), and fails the build beyond that.
file(SIZE "${WASM}" wasm)
file(SIZE "${GLUE}" glue)
math(EXPR total "${wasm} + ${glue}")
message(STATUS "xmring.wasm ${wasm} + xmring.js ${glue} = ${total} bytes (limit: 65536)")
if(total GREATER 65536)
  message(FATAL_ERROR "the engine for the web is above its 64 KiB")
endif()
