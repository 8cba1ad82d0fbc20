#!/bin/bash
# compare_revisions.sh: do two revisions of xmring render the same bytes?
#
# Usage: tools/compare_revisions.sh [-j N] [--corpus DIR] [--effects SET] [--rate HZ] [BASE [OTHER]]
#
# Builds xmrender (release preset, that target alone) for BASE and OTHER,
# renders every module (.xm, .mod, .s3m, .it) of the corpus and the built-in song with each,
#   xmrender [FILE] --raw --seconds 60 --log LOG -o OUT.raw [--rate HZ]
# (adding --effects SET for a build that knows the option; a build from before
# the complete effect set plays the reduced set alone)
# and compares the PCM, the log and the exit status byte for byte. Prints one
# line per song, "identical" or "DIFFERENT" with the first differing byte,
# and exits 1 if any song differs (2 on bad usage, 3 if a build fails).
#
#   BASE          a git revision (default: main, or origin/main in a clone
#                 without a local main)
#   OTHER         a git revision, or WORKTREE for the checkout as it is now,
#                 uncommitted and untracked files included (the default)
#   -j N          1 renders one song at a time; 2 renders the two revisions'
#                 songs side by side (default: 1). Builds use at most 2 jobs.
#   --corpus DIR  the folder of modules (default: $XMRING_CORPUS_DIR, else
#                 ../shared/corpus beside the checkout)
#   --effects SET reduced (the default) or complete: the effect set rendered
#   --rate HZ     the output rate (default: xmrender's, 44100)
#   -h, --help    this text
#
# A revision is built from `git archive` of its commit under
# build/compare/COMMIT/ and kept there, so later runs against the same
# revision skip its build. The working tree is built in place, incrementally,
# in build/compare/worktree/. Renders go to a temporary folder, one song at a
# time, and are removed after their comparison.
set -euo pipefail

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
die() { echo "compare_revisions: $*" >&2; exit "${2:-2}"; }

jobs=1
corpus=""
effects=reduced
rate=""
revs=()
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    -j) [ $# -ge 2 ] || die "-j needs a number"; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --corpus) [ $# -ge 2 ] || die "--corpus needs a folder"; corpus=$2; shift 2 ;;
    --corpus=*) corpus=${1#--corpus=}; shift ;;
    --effects) [ $# -ge 2 ] || die "--effects needs a set"; effects=$2; shift 2 ;;
    --rate) [ $# -ge 2 ] || die "--rate needs a number"; rate=$2; shift 2 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) revs+=("$1"); shift ;;
  esac
done
case $jobs in 1|2) ;; *) die "-j takes 1 or 2" ;; esac
case $effects in reduced|complete) ;; *) die "--effects takes reduced or complete" ;; esac
[ ${#revs[@]} -le 2 ] || die "at most two revisions (see --help)"

# A folder named by the caller is taken from where the caller is.
# One named but missing is a mistake, not a reason to compare less.
corpus=${corpus:-${XMRING_CORPUS_DIR:-}}
if [ -n "$corpus" ]; then
  [ -d "$corpus" ] || die "no corpus folder $corpus"
  corpus=$(cd "$corpus" && pwd)
fi
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || die "not inside a git checkout"
cd "$root"
corpus=${corpus:-../shared/corpus}
cache=build/compare
mkdir -p "$cache"

default_base() {
  if git rev-parse -q --verify main^{commit} >/dev/null; then echo main; else echo origin/main; fi
}
# Each revision is named by its commit from here on: a branch may move while
# this runs.
resolve() {
  if [ "$1" = WORKTREE ]; then echo WORKTREE
  else git rev-parse -q --verify "$1^{commit}" || die "no such revision: $1"; fi
}
base_name=${revs[0]:-$(default_base)}
other_name=${revs[1]:-WORKTREE}
base=$(resolve "$base_name")
other=$(resolve "$other_name")

# Builds a revision if it is not built yet; prints the path of its xmrender.
build() {
  local commit=$1 dir
  if [ "$commit" = WORKTREE ]; then
    commit=""
    dir=$cache/worktree
  else
    dir=$cache/$commit
  fi
  # Another run may be building the same thing: one builds, the other waits.
  local lock
  exec {lock}>"$dir.lock"
  flock "$lock"
  if [ -z "$commit" ]; then
    # In place, so that untracked files count too; ninja rebuilds what changed.
    if ! { cmake --preset release -B "$dir" &&
           nice -n 10 cmake --build "$dir" --target xmrender -j2; } >"$dir.log" 2>&1; then
      tail -n 30 "$dir.log" >&2
      die "building the working tree failed (log: $dir.log)" 3
    fi
    cp "$dir/tools/xmrender" "$dir/xmrender"
  elif [ ! -x "$dir/xmrender" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    if ! { git archive "$commit" | tar -x -C "$dir/src" &&
           (cd "$dir/src" && cmake --preset release -B ../build &&
            nice -n 10 cmake --build ../build --target xmrender -j2); } >"$dir.log" 2>&1; then
      tail -n 30 "$dir.log" >&2
      die "building $commit failed (log: $dir.log)" 3
    fi
    # Only a finished build counts: the copy is made last.
    cp "$dir/build/tools/xmrender" "$dir/xmrender.tmp" && mv "$dir/xmrender.tmp" "$dir/xmrender"
  fi
  exec {lock}>&-
  echo "$dir/xmrender"
}

describe() {
  if [ "$2" = WORKTREE ]; then echo "the working tree"
  else echo "$1 (${2:0:12})"; fi
}
base_label=$(describe "$base_name" "$base")
other_label=$(describe "$other_name" "$other")

echo "building $base_label and $other_label"
base_bin=$PWD/$(build "$base")
other_bin=$PWD/$(build "$other")

# The arguments that choose the effect set for one build.
effect_args() {
  if "$1" --help | grep -q -- --effects; then echo "--effects $effects"
  elif [ "$effects" = reduced ]; then echo ""
  else die "$1 has no complete effect set"; fi
}
base_effects=$(effect_args "$base_bin")
other_effects=$(effect_args "$other_bin")

songs=()
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.xm "$corpus"/*.mod "$corpus"/*.s3m "$corpus"/*.it; do [ -e "$f" ] && songs+=("$f"); done
fi
if [ ${#songs[@]} -eq 0 ]; then
  echo "note: no modules in '$corpus' (set XMRING_CORPUS_DIR or --corpus): only the built-in song is compared"
fi
songs+=("")  # the built-in song

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Renders one song with one build into $out/NAME.{raw,log,err,status}.
render() {
  local bin=$1 song=$2 name=$3 status=0
  local args=()
  [ -n "$song" ] && args+=("$song")
  [ -n "$rate" ] && args+=(--rate "$rate")
  if [ "$bin" = "$base_bin" ]; then args+=($base_effects); else args+=($other_effects); fi
  "$bin" "${args[@]}" --raw --seconds 60 --log "$out/$name.log" -o "$out/$name.raw" \
    </dev/null >/dev/null 2>"$out/$name.err" || status=$?
  echo "$status" > "$out/$name.status"
  touch "$out/$name.raw" "$out/$name.log"
}

# Prints where two files first differ (0-based byte), or nothing if they do not.
first_difference() {
  local said
  said=$(LC_ALL=C cmp -- "$1" "$2" 2>&1) && return 0
  # "A B differ: char N, line L" (GNU cmp says "byte" outside the C locale),
  # "cmp: EOF on A after byte N[, line L]" or "cmp: EOF on A which is empty".
  case $said in
    *" differ: "*) said=${said#* differ: * }; echo $(( ${said%%,*} - 1 )) ;;
    *" after byte "*) said=${said#* after byte }; echo "${said%%[!0-9]*}" ;;
    *" is empty"*) echo 0 ;;
    *) die "cannot read cmp's answer: $said" 4 ;;
  esac
}

identical=0
different=0
for song in "${songs[@]}"; do
  label=${song:+$(basename "$song")}
  label=${label:-"(built-in song)"}
  if [ "$jobs" = 2 ]; then
    render "$base_bin" "$song" base & pid=$!
    render "$other_bin" "$song" other
    wait "$pid"
  else
    render "$base_bin" "$song" base
    render "$other_bin" "$song" other
  fi
  why=()
  if ! cmp -s "$out/base.status" "$out/other.status"; then
    why+=("exit status $(cat "$out/base.status") vs $(cat "$out/other.status")")
  fi
  at=$(first_difference "$out/base.raw" "$out/other.raw")
  if [ -n "$at" ]; then
    frame=$((at / 4))
    hz=${rate:-44100}
    why+=("PCM from byte $at (frame $frame, $((frame / hz)).$(printf %03d $((frame % hz * 1000 / hz))) s)")
  fi
  at=$(first_difference "$out/base.log" "$out/other.log")
  if [ -n "$at" ]; then
    why+=("log from byte $at (line $(( $(head -c "$at" "$out/base.log" | wc -l) + 1 )))")
  fi
  if ! cmp -s "$out/base.err" "$out/other.err"; then why+=("error output"); fi
  if [ ${#why[@]} -eq 0 ]; then
    echo "identical  $label"
    identical=$((identical + 1))
  else
    msg=$(printf '%s; ' "${why[@]}")
    echo "DIFFERENT  $label: ${msg%; }"
    different=$((different + 1))
  fi
  rm -f "$out"/base.* "$out"/other.*
done

echo "$identical identical, $different different: $base_label against $other_label"
[ "$different" -eq 0 ]
