#!/usr/bin/env python3
"""Turns a Windows resource script's STRINGTABLE into a C++ table for the POSIX builds.

usage: rc_to_cpp.py <input.rc> <output.cpp> <symbol>

The output defines `const Win32StringEntry <symbol>[]` sorted by id and `<symbol>Count`, which
the module registers with the POSIX string-resource layer at load time. Ids must be unique.
"""
import re
import sys

ROW = re.compile(r'^\s*(\d+)\s*,\s*"(.*)"\s*$')


def unquote_rc(text):
    # A doubled quote is a quote; other escapes are C escapes and pass through unchanged.
    return text.replace('""', '\\"')


def main():
    source, target, symbol = sys.argv[1:4]
    rows = {}
    in_table = False
    with open(source, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if stripped == "BEGIN":
                in_table = True
                continue
            if stripped == "END":
                in_table = False
                continue
            if not in_table or not stripped or stripped.startswith("//"):
                continue
            m = ROW.match(line.rstrip("\r\n"))
            if not m:
                sys.exit("%s:%d: not a string-table row: %s" % (source, number, stripped))
            ident = int(m.group(1))
            if ident in rows:
                sys.exit("%s:%d: id %d appears twice" % (source, number, ident))
            rows[ident] = unquote_rc(m.group(2))
    with open(target, "w", encoding="latin-1") as out:
        out.write("// Generated from %s; do not edit.\n" % source.split("/")[-1])
        out.write('#include <cstddef>\n#include "winapi_posix.h"\n\n')
        out.write("extern const Win32StringEntry %s[] = {\n" % symbol)
        for ident in sorted(rows):
            out.write('    {%d, "%s"},\n' % (ident, rows[ident]))
        out.write("};\n")
        out.write("extern const size_t %sCount = sizeof %s / sizeof %s[0];\n" % (symbol, symbol, symbol))


if __name__ == "__main__":
    main()
