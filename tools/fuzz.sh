#!/bin/sh
# Fuzzes the loaders and renderer with libFuzzer (clang, address+undefined).
#   tools/fuzz.sh [SECONDS]      build, seed and fuzz for SECONDS (default 600)
#   tools/fuzz.sh replay [FILE...] run the harness once over the regression
#                                fixtures (tests/fixtures/fuzz/) or the given files
# FUZZ_TARGET picks the harness: fuzz_load_render (default: every load entry
# point, then about six seconds of rendering) or fuzz_load (loading only,
# thousands of inputs a second). Run one per core to use two.
# FUZZ_FORMAT picks the seeds: xm (default: the XM fixtures and corpus, and
# generated XM images), mod or s3m (the real files of that format in
# ../shared/corpus-formats and small generated images of it); every harness
# loads whatever format an input is.
# The working corpus and any findings stay in fuzz/corpus-work-TARGET[-FORMAT]/ (not committed):
# corpus/ grows across runs, seeds/ is rebuilt each run, artifacts/ holds
# crashing, leaking, slow or memory-hungry inputs. Minimize a finding with
#   build/fuzz/fuzz/$FUZZ_TARGET -minimize_crash=1 -runs=20000 FILE
# and add it to tests/fixtures/fuzz/, which the test suite replays.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/tools/install-deps.sh" fuzz
target=${FUZZ_TARGET:-fuzz_load_render}
# Two harnesses may be started side by side: one build at a time.
mkdir -p build
(
  flock 9
  cmake --preset fuzz >/dev/null
  cmake --build build/fuzz --target "$target"
) 9>build/.fuzz-build.lock
harness="$root/build/fuzz/fuzz/$target"

# An input loads and renders well inside a second, also under the
# sanitizers; 30 seconds leaves room for a machine busy with builds (where
# 10 s was overrun inside the allocator's own bookkeeping), not for a hang.
limits="-timeout=30 -rss_limit_mb=2048 -max_len=200000"
# Loading alone is fast enough to explore small images by the thousand.
[ "$target" = fuzz_load ] && limits="-timeout=30 -rss_limit_mb=2048 -max_len=32768"

if [ "${1:-}" = replay ]; then
  shift
  if [ $# -eq 0 ]; then set -- "$root"/tests/fixtures/fuzz/*; fi
  # shellcheck disable=SC2086
  exec "$harness" $limits "$@"
fi

seconds=${1:-600}
format=${FUZZ_FORMAT:-xm}
case "$format" in
  xm) work="$root/fuzz/corpus-work-$target" ;;
  mod|s3m) work="$root/fuzz/corpus-work-$target-$format" ;;
  *) echo "FUZZ_FORMAT is xm, mod or s3m" >&2; exit 2 ;;
esac
mkdir -p "$work/corpus" "$work/artifacts"
rm -rf "$work/seeds"
mkdir -p "$work/seeds"
if [ "$format" = xm ]; then
  cp "$root/stream/embedded_song.xm" "$work/seeds/"
  for f in "$root"/tests/fixtures/*.xm "$root"/tests/fixtures/fuzz/* "$root"/../shared/corpus/*.xm; do
    [ -f "$f" ] && cp "$f" "$work/seeds/"
  done
  python3 "$root/fuzz/make_seeds.py" "$work/seeds" 64
else
  for f in "$root"/../shared/corpus-formats/*."$format" "$root"/tests/fixtures/fuzz/*."$format"; do
    [ -f "$f" ] && cp "$f" "$work/seeds/"
  done
  python3 "$root/fuzz/make_format_seeds.py" "$format" "$work/seeds" 96
fi

# One process: the machine is shared. New inputs go to corpus/, the seeds are
# read only.
# shellcheck disable=SC2086
exec "$harness" $limits -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
