#!/bin/bash
# Installs the library from a release build into a fresh prefix and checks
# what a user of it gets:
#   - the shared library exports the public API alone (nm -D), with its SONAME;
#   - the SDL2 example builds against the installed files through pkg-config
#     and through find_package;
#   - played with SDL's disk audio driver at 48000 Hz, 16-bit and float, what
#     SDL's callback pulled equals xmrender --rate 48000 of the same module;
#   - in a terminal (tmux) it shows the position moving, and q quits it.
#   tools/check_install.sh [BUILD_DIR]    (default: build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(ls "$prefix"/lib*/libxmring.so.*.*.* 2>/dev/null || ls "$prefix"/lib/*/libxmring.so.*.*.*)
libdir=$(dirname "$lib")
for f in "$prefix/include/xmring.h" "$libdir/libxmring.a" "$libdir/libxmring.so" \
         "$libdir/pkgconfig/xmring.pc" "$libdir/cmake/xmring/xmringConfig.cmake"; do
  [ -e "$f" ] || { echo "check_install: $f was not installed" >&2; exit 1; }
done
# The soname and version the build declares (cmake/install.cmake).
major=$(sed -n 's/^set(XMRING_SOVERSION \([0-9]*\))$/\1/p' "$root/cmake/install.cmake")
version=$(sed -n 's/^set(XMRING_VERSION \([0-9.]*\))$/\1/p' "$root/cmake/install.cmake")
[ -n "$major" ] && [ -n "$version" ] && [ "${version%%.*}" = "$major" ] ||
  { echo "check_install: cmake/install.cmake declares version '$version', soname number '$major'" >&2; exit 1; }
[ "$(basename "$lib")" = "libxmring.so.$version" ] ||
  { echo "check_install: installed $(basename "$lib"), not libxmring.so.$version" >&2; exit 1; }
readelf -d "$lib" | grep -q "SONAME.*\[libxmring\.so\.$major\]" ||
  { echo "check_install: no SONAME libxmring.so.$major" >&2; exit 1; }
[ -L "$libdir/libxmring.so.$major" ] ||
  { echo "check_install: no link libxmring.so.$major" >&2; exit 1; }
# The header's rule for records that grow names the soname it holds for.
grep -q "libxmring\.so\.$major\b" "$prefix/include/xmring.h" ||
  { echo "check_install: xmring.h does not name libxmring.so.$major" >&2; exit 1; }
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
declared=$(sed -n 's/^XMR_API .*[ *]\([a-z_0-9]*\)(.*/\1/p' "$root/include/xmring.h" | sort)
if [ "$exported" != "$declared" ]; then
  echo "check_install: the shared library's exports differ from the public API:" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
echo "check_install: $(echo "$exported" | wc -l) functions exported, SONAME libxmring.so.$major"

xmrender=$build/tools/xmrender
# A module of the corpus beside the checkout if there is one, else the
# project's own song.
song=${XMRING_CORPUS_DIR:-$root/../shared/corpus}/solarwolf__arg.xm
[ -f "$song" ] || song=$root/stream/embedded_song.xm
# Plays song through examples/sdl_player built against the installed library
# ($1: pkg-config or package, $2: 16 or float) and compares its sound with
# xmrender's.
check_sdl() {
  how=$1; format=$2; song=$3
  dir=$work/examples-$how
  flag=""; bytes=4; [ "$format" = float ] && { flag=--float; bytes=8; }
  out=$work/sdl-$how-$format.raw
  # SDL's disk driver writes what the callback produced, paced as a device.
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$out LD_LIBRARY_PATH=$libdir \
    timeout -s INT 3 "$dir/sdl_player" "$song" $flag --rate 48000 </dev/null >/dev/null || true
  frames=$(( $(stat -c %s "$out") / bytes ))
  [ "$frames" -ge 48000 ] || { echo "check_install: SDL played only $frames frames of $song" >&2; exit 1; }
  "$xmrender" "$song" --rate 48000 $flag --raw --seconds 10 -o "$work/ref.raw"
  # SDL's audio thread writes silence while the device is still paused,
  # which it may do once before the program starts it: the sound is
  # compared from each file's first non-silent frame on.
  heard=$(python3 - "$out" "$work/ref.raw" "$bytes" <<'PY'
import sys
sdl, ref, size = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
def sound(data):
    k = 0
    while k + size <= len(data) and data[k:k + size] == bytes(size):
        k += size
    return data[k:]
a, b = sound(sdl), sound(ref)
n = len(a) // size * size
print(n // size if n > 0 and a[:n] == b[:n] else -1)
PY
)
  [ "$heard" -ge 48000 ] ||
    { echo "check_install: SDL ($how, $format) differs from xmrender --rate 48000 on $song" >&2; exit 1; }
  echo "check_install: sdl_player ($how, $format, $(basename "$song")): $heard frames of sound equal to xmrender --rate 48000"
}

for how in pkg-config package; do
  dir=$work/examples-$how
  PKG_CONFIG_PATH=$libdir/pkgconfig cmake -S "$root/examples" -B "$dir" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DXMRING_FIND=$how -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" >/dev/null
  for format in 16 float; do check_sdl $how $format "$song"; done
done
# The other formats through the same installed library, where the formats
# corpus is beside the checkout.
formats=${XMRING_FORMATS_DIR:-$root/../shared/corpus-formats}
for other in "$formats/tecnoballz-data__high-score.mod" "$formats/pachi-data__stage1.s3m"; do
  [ -f "$other" ] && check_sdl pkg-config 16 "$other"
done

# As a person runs it: the row moves on, and q quits without Enter.
if command -v tmux >/dev/null; then
  S=xmring-sdl-$$
  tmux -L "$S" -f /dev/null new-session -d -s play -x 100 -y 10 "env PS1='ready\$ ' bash --norc --noprofile"
  screen() { tmux -L "$S" capture-pane -p -t play; }
  sleep 0.5
  tmux -L "$S" send-keys -t play "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/tmux.raw LD_LIBRARY_PATH=$libdir $work/examples-package/sdl_player '$song' 2>/dev/null" Enter
  sleep 1.5
  first=$(screen | grep -o 'row *[0-9]*' | tail -1)
  sleep 1
  second=$(screen | grep -o 'row *[0-9]*' | tail -1)
  tmux -L "$S" send-keys -t play q
  sleep 1
  last=$(screen | grep -v '^$' | tail -n 1)
  tmux -L "$S" kill-server 2>/dev/null || true
  if [ -z "$first" ] || [ "$first" = "$second" ] || ! echo "$last" | grep -q '^ready\$ *$'; then
    echo "check_install: in a terminal, sdl_player showed '$first' then '$second' and ended with '$last'" >&2
    exit 1
  fi
  echo "check_install: in a terminal the position moves ($first, $second) and q quits"
fi
