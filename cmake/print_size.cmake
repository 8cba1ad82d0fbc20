# Prints a file's size; with the built-in song, against the Windows player's
# limit of 41.5 KiB (another module brings its own bytes).
file(SIZE "${FILE}" bytes)
get_filename_component(name "${FILE}" NAME)
if(CUSTOM_SONG)
  message(STATUS "${name}: ${bytes} bytes")
else()
  message(STATUS "${name}: ${bytes} bytes (limit: 42496)")
endif()
