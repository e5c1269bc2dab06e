#!/usr/bin/env python3
"""Writes a zip of a folder that depends only on the files' names and bytes:
entries sorted by name (folders as entries of their own), one fixed time for
every entry, MS-DOS attributes (read-write file, folder) instead of the
builder's owners and modes, deflate at level 9.

A name that is not ASCII (Руководство.html) is written in the DOS code page
of Russian Windows, 866, which Windows' own zip folders read on every
version, and again in UTF-8 in an Info-ZIP Unicode Path field (0x7075),
which 7-Zip and unzip prefer. No other extra fields. Read such a zip with
Python as zipfile.ZipFile(path, metadata_encoding="cp866").

Usage: zip_reproducible.py FOLDER OUTPUT.zip UNIX-TIME
"""
import os
import struct
import sys
import time
import zipfile
import zlib

DOS_CODE_PAGE = "cp866"


class Entry(zipfile.ZipInfo):
    """An entry whose name is ASCII or code page 866, never UTF-8 flagged."""

    def _encodeFilenameFlags(self):
        try:
            return self.filename.encode("ascii"), self.flag_bits
        except UnicodeEncodeError:
            return self.filename.encode(DOS_CODE_PAGE), self.flag_bits & ~0x800


def unicode_path_field(name):
    dos = name.encode(DOS_CODE_PAGE)
    utf8 = name.encode("utf-8")
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(dos)) + utf8


def main(folder, output, stamp):
    # DOS times have two-second steps and start in 1980.
    date_time = time.gmtime(max(int(stamp), 315532800))[:6]
    names = []
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for d in dirs:
            names.append((os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/") + "/", None))
        for f in files:
            path = os.path.join(root, f)
            names.append((os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/"), path))
    names.sort(key=lambda item: item[0].encode("utf-8"))
    tmp = output + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, path in names:
            info = Entry(name, date_time)
            if not name.isascii():
                info.extra = unicode_path_field(name)
            info.create_system = 0  # MS-DOS: external_attr holds DOS attributes only
            if path is None:
                info.external_attr = 0x10  # folder
                z.writestr(info, b"")
            else:
                info.external_attr = 0x20  # archive
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, output)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
