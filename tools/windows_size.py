#!/usr/bin/env python3
"""Where the bytes of a linked Windows program go, from its linker map:
the sections kept, summed by object file. Usage: windows_size.py PROGRAM.map"""
import re
import sys


def main():
    text = open(sys.argv[1]).read()
    kept = text.split("Linker script and memory map", 1)[-1]
    by_object = {}
    by_section = {}
    pattern = r"^ (\.[a-z]+)(?:\$\S*)?\s*\n?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)"
    for match in re.finditer(pattern, kept, re.M):
        section, size, origin = match.group(1), int(match.group(2), 16), match.group(3)
        if size == 0:
            continue
        obj = origin.rsplit("/", 1)[-1]
        by_object[obj] = by_object.get(obj, 0) + size
        by_section[section] = by_section.get(section, 0) + size
    print("by section:")
    for name, size in sorted(by_section.items(), key=lambda kv: -kv[1]):
        print(f"  {name:10} {size:7}")
    print("by object file:")
    for name, size in sorted(by_object.items(), key=lambda kv: -kv[1]):
        print(f"  {size:7}  {name}")


if __name__ == "__main__":
    main()
