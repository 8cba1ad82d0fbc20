# The built-in song is generated from an .xm file at build time, so nobody
# edits a byte array by hand: xmring_embed_song(TARGET file.xm) makes a
# library holding `embedded_song`, `embedded_song_size` and memstream_open,
# the stream over them.
function(xmring_embed_song target xm_file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${xm_file} -DOUTPUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_song_data.cmake
    DEPENDS ${xm_file} ${PROJECT_SOURCE_DIR}/cmake/embed_song_data.cmake
    VERBATIM)
  add_library(${target} STATIC ${out} ${PROJECT_SOURCE_DIR}/stream/embedded_stream.cpp)
  xmring_include_view(${target} stream)
  target_link_libraries(${target} PUBLIC xmring_stream)
endfunction()
