#!/bin/bash
# Where the Windows player's code goes, by source file. Link-time optimisation
# merges every object into one, so the linker map cannot tell; debug lines
# can. Builds the player of the mingw preset with them in build/mingw-lines,
# links it again unstripped and without the layout script (which drops debug
# sections), and sums its instructions by source file (windows_size.py).
# Debug lines do not change the code; the total matches the player's code.
# Usage: tools/windows_code_by_source.sh
set -euo pipefail
cd "$(dirname "$0")/.."
B=build/mingw-lines
cmake --no-warn-unused-cli -S . -B "$B" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DXMRING_TESTS=OFF -DCMAKE_CXX_FLAGS=-g > /dev/null
cmake --build "$B" --target xmring -j2 > /dev/null
link=$(cd "$B" && ninja -t commands frontend/xmring.exe | tail -1)
link=${link#: && }
link=${link%% && cd *}
link=$(echo "$link" | sed -e 's/-Wl,-T,[^ ]*windows_player\.ld//' -e 's/ -s / /' \
  -e 's|-o frontend/xmring\.exe|-o frontend/xmring_lines.exe|' -e 's/-Wl,-Map=[^ ]*//')
(cd "$B" && eval "$link")
x86_64-w64-mingw32-objdump -d -l --no-show-raw-insn "$B/frontend/xmring_lines.exe" |
  python3 tools/windows_size.py --code-by-source -
