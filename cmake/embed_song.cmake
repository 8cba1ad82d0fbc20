# The built-in song is generated from an .xm file at build time, so nobody
# edits a byte array by hand: xmring_embed_song(TARGET file.xm) makes a
# library holding `embedded_song`, `embedded_song_size` and memstream_open,
# the stream over them, which its users declare with xmring_embedded_song.h.
# Code that calls memstream_open but leaves the choice of song to the
# program that links it takes the header alone: xmring_embedded_song_header.
add_library(xmring_embedded_song_header INTERFACE)
target_include_directories(xmring_embedded_song_header INTERFACE ${PROJECT_SOURCE_DIR}/stream/embedded)
target_link_libraries(xmring_embedded_song_header INTERFACE xmring_public_header)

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
  target_link_libraries(${target} PUBLIC xmring_stream xmring_embedded_song_header)
endfunction()
