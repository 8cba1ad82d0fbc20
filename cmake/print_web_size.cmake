# Prints the bytes of the engine's WebAssembly module and of the scripts that
# run it in the audio worklet (the glue, the processor, the snapshot), which
# together may take 80 KiB before compression (the built-in song is a file of
# its own), and fails the build beyond that. (XM alone took 64 KiB; the MOD
# and S3M loaders and their trackers' rules take about 21 KB more.)
# FILES: the paths, separated by commas.
string(REPLACE "," ";" FILES "${FILES}")
set(total 0)
set(parts "")
foreach(file ${FILES})
  file(SIZE "${file}" bytes)
  get_filename_component(name "${file}" NAME)
  math(EXPR total "${total} + ${bytes}")
  string(APPEND parts " ${name} ${bytes} +")
endforeach()
string(REGEX REPLACE " \\+$" "" parts "${parts}")
message(STATUS "The engine for the web:${parts} = ${total} bytes (limit: 81920)")
if(total GREATER 81920)
  message(FATAL_ERROR "the engine for the web is above its 80 KiB")
endif()
