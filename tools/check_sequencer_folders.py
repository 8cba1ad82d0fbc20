#!/usr/bin/env python3
"""Checks that the sequencer's folders keep to themselves. The reduced set
(reduced/) and the complete set's tracker core (core/) include nothing of each
other; the core includes no format's rules; each format's rules (xm/, mod/,
s3m/) include the core and no other format's rules, nor the reduced set; and
nothing in shared/ includes either set or the interface above them. The sets
meet only in song_sequencer.h, and the formats only in tracker_formats.cpp.

Usage: check_sequencer_folders.py SOURCE_DIR"""
import pathlib
import re
import sys

ROOMS = ("xm", "mod", "s3m")
SETS = ("reduced", "core") + ROOMS


def forbidden_for(folder):
    if folder == "shared":
        return tuple(f"sequencer/{f}/" for f in SETS) + ("sequencer/song_sequencer.h",)
    if folder == "reduced":
        return tuple(f"sequencer/{f}/" for f in SETS if f != "reduced")
    # The core and every room: none of the rooms but its own, nor the
    # reduced set.
    return tuple(f"sequencer/{f}/" for f in ("reduced",) + ROOMS if f != folder)


def main():
    root = pathlib.Path(sys.argv[1]) / "sequencer"
    faults = []
    for folder in ("shared",) + SETS:
        forbidden = forbidden_for(folder)
        files = sorted((root / folder).glob("*.[ch]*"))
        if not files:
            faults.append(f"sequencer/{folder}/ holds no sources")
        for path in files:
            for number, line in enumerate(path.read_text().splitlines(), 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if m and m.group(1).startswith(forbidden):
                    faults.append(f"{path.relative_to(root.parent)}:{number}: includes {m.group(1)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
