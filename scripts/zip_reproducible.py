#!/usr/bin/env python3
"""Writes a zip of a folder that depends only on the files' names and bytes:
entries sorted by name (folders as entries of their own), one fixed time for
every entry, MS-DOS attributes (read-write file, folder) instead of the
builder's owners and modes, deflate at level 9, no extra fields.

Usage: zip_reproducible.py FOLDER OUTPUT.zip UNIX-TIME
"""
import os
import sys
import time
import zipfile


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
            info = zipfile.ZipInfo(name, date_time)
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
