#!/usr/bin/env python3
"""Checks that the two effect sets stay apart: no file of sequencer/reduced/
includes a header of sequencer/complete/ or the other way round, and nothing
in sequencer/shared/ includes either set or the interface above them. The
sets meet only in sequencer/song_sequencer.h.

Usage: check_sequencer_folders.py SOURCE_DIR"""
import pathlib
import re
import sys

FORBIDDEN = {
    "reduced": ("sequencer/complete/",),
    "complete": ("sequencer/reduced/",),
    "shared": ("sequencer/complete/", "sequencer/reduced/", "sequencer/song_sequencer.h"),
}


def main():
    root = pathlib.Path(sys.argv[1]) / "sequencer"
    faults = []
    for folder, forbidden in FORBIDDEN.items():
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
