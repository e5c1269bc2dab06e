#!/usr/bin/env python3
"""Reads the VERSIONINFO resource of a Windows PE file (32- or 64-bit) and
prints it: the fixed file and product versions, the file type, then every
string of every string table, one "Name: value" a line.

Usage: pe_version.py FILE...   (exit status 1 when a file has no version resource)
"""
import struct
import sys

RT_VERSION = 16
VFT = {1: "VFT_APP", 2: "VFT_DLL"}


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, dirs + 2 * 8)
    table = opt + opt_size
    out = []
    for i in range(count):
        _name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        out.append((va, max(vsize, rsize), raw))
    return rsrc_rva, rsrc_size, out


def rva_to_offset(rva, secs):
    for va, size, raw in secs:
        if va <= rva < va + size:
            return rva - va + raw
    raise ValueError("RVA %#x is in no section" % rva)


def version_resources(data):
    rsrc_rva, _, secs = sections(data)
    if rsrc_rva == 0:
        return []
    base = rva_to_offset(rsrc_rva, secs)

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield ident, target

    found = []
    for ident, target in entries(0):
        if ident != RT_VERSION or not target & 0x80000000:
            continue
        for _name, lang_dir in entries(target & 0x7FFFFFFF):
            for _lang, leaf in entries(lang_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                off = rva_to_offset(rva, secs)
                found.append(data[off:off + size])
    return found


def align4(n):
    return (n + 3) & ~3


def parse_block(blob, pos):
    """One VS_VERSIONINFO-style block: (key, value bytes, value type, children, end)."""
    length, value_len, value_type = struct.unpack_from("<HHH", blob, pos)
    end = pos + length
    key_end = pos + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[pos + 6:key_end].decode("utf-16-le")
    p = align4(key_end + 2)
    value_bytes = value_len * 2 if value_type == 1 else value_len
    value = blob[p:p + value_bytes]
    p = align4(p + value_bytes)
    children = []
    while p < end:
        child = parse_block(blob, p)
        children.append(child)
        p = align4(child[4])
    return key, value, value_type, children, end


def describe(blob):
    key, value, _, children, _ = parse_block(blob, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise ValueError("not a VS_VERSION_INFO block")
    (sig, _struc, fv_ms, fv_ls, pv_ms, pv_ls, _mask, _flags, _os, ftype, _sub, _d1, _d2) = struct.unpack_from(
        "<13I", value)
    if sig != 0xFEEF04BD:
        raise ValueError("bad VS_FIXEDFILEINFO signature")
    lines = [
        "FileVersion (fixed): %d.%d.%d.%d" % (fv_ms >> 16, fv_ms & 0xFFFF, fv_ls >> 16, fv_ls & 0xFFFF),
        "ProductVersion (fixed): %d.%d.%d.%d" % (pv_ms >> 16, pv_ms & 0xFFFF, pv_ls >> 16, pv_ls & 0xFFFF),
        "FileType: %s" % VFT.get(ftype, ftype),
    ]
    for ckey, _, _, tables, _ in children:
        if ckey != "StringFileInfo":
            continue
        for tkey, _, _, strings, _ in tables:
            lines.append("StringTable: %s" % tkey)
            for skey, sval, _, _, _ in strings:
                lines.append("%s: %s" % (skey, sval.decode("utf-16-le").rstrip("\0")))
    return lines


def main(paths):
    status = 0
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        blobs = version_resources(data)
        if not blobs:
            print("%s: no version resource" % path, file=sys.stderr)
            status = 1
            continue
        if len(paths) > 1:
            print("== %s" % path)
        for blob in blobs:
            print("\n".join(describe(blob)))
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
