#!/usr/bin/env python3
"""Checks a shared library's exported names against the export list.

usage: check_exports.py [--decorated] <library> <exports-list>

Windows DLLs are read through their PE export directory, ELF libraries through `nm -D`. Every
listed name must be exported under its plain name, and nothing else may be: a decorated or
extra name means a function was declared with another convention or exported by accident.
With --decorated, a DLL must export each stdcall function of the list under its decorated
name instead (_name@bytes, as a Java VM on Windows looks natives up); ELF names stay plain.
"""
import struct
import subprocess
import sys


def listed_names(path, decorated):
    names = []
    with open(path) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if decorated and len(fields) >= 3 and fields[1] == "stdcall":
                names.append("_%s@%s" % (fields[0], fields[2]))
            else:
                names.append(fields[0])
    return names


def pe_exports(data):
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    coff = pe_offset + 4
    sections, optional_size = struct.unpack_from("<H12xH", data, coff + 2)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    export_rva, export_size = struct.unpack_from("<II", data, directories)
    if export_rva == 0:
        return []
    table = optional + optional_size
    spans = []
    for i in range(sections):
        va_size, va, raw_size, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        spans.append((va, max(va_size, raw_size), raw))

    def offset(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return rva - va + raw
        raise SystemExit("RVA 0x%x lies in no section" % rva)

    directory = offset(export_rva)
    count, names_rva = struct.unpack_from("<I4xI", data, directory + 24)
    names = []
    for i in range(count):
        (name_rva,) = struct.unpack_from("<I", data, offset(names_rva) + 4 * i)
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
    return names


def elf_exports(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWw" and not parts[2].startswith("_"):
            names.append(parts[2])
    return names


def main():
    args = sys.argv[1:]
    decorated = bool(args) and args[0] == "--decorated"
    if decorated:
        args = args[1:]
    library, export_list = args[:2]
    with open(library, "rb") as f:
        data = f.read()
    is_pe = data[:2] == b"MZ"
    exported = pe_exports(data) if is_pe else elf_exports(library)
    wanted = listed_names(export_list, decorated and is_pe)
    missing = sorted(set(wanted) - set(exported))
    extra = sorted(set(exported) - set(wanted))
    for name in missing:
        print("missing export: %s" % name)
    for name in extra:
        print("unexpected export: %s" % name)
    if missing or extra:
        return 1
    print("%d exports as listed" % len(wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
