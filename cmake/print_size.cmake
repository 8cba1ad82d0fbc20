# Prints a file's size against the Windows player's aim of 40 KiB.
file(SIZE "${FILE}" bytes)
get_filename_component(name "${FILE}" NAME)
message(STATUS "${name}: ${bytes} bytes (aim: 40960)")
