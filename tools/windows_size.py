#!/usr/bin/env python3
"""Where the bytes of a linked Windows program go.

windows_size.py PROGRAM.map
    From the linker map: the input sections kept, summed by section and by
    object file.
windows_size.py --code-by-source DISASSEMBLY
    From `objdump -d -l` of a build with debug lines: the bytes of the
    instructions summed by the source file they come from (link-time
    optimisation merges the objects, so the map cannot tell them apart).
    tools/windows_code_by_source.sh makes that build and runs this."""
import os
import re
import sys


def code_by_source(lines):
    by_file = {}
    source, last_address, last_source = "?", None, None
    for line in lines:
        at = re.match(r"^(\S+):\d+", line)
        if at and not line.startswith(" "):
            source = at.group(1)
            continue
        insn = re.match(r"^\s+([0-9a-f]+):\s", line)
        if insn:
            address = int(insn.group(1), 16)
            # An instruction's size is the distance to the next one; a jump
            # to the next function is not counted.
            if last_address is not None and 0 < address - last_address < 16:
                by_file[last_source] = by_file.get(last_source, 0) + address - last_address
            last_address, last_source = address, source
    total = sum(by_file.values())
    print(f"code by source file ({total} bytes):")
    for name, size in sorted(by_file.items(), key=lambda kv: -kv[1]):
        name = re.sub(r"^.*?/include_views/[^/]+/", "", name.replace(os.getcwd() + "/", ""))
        print(f"  {size:7}  {name}")


def main():
    if sys.argv[1] == "--code-by-source":
        source = sys.stdin if sys.argv[2] == "-" else open(sys.argv[2])
        code_by_source(source)
        return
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
