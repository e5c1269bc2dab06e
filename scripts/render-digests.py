#!/usr/bin/env python3
"""Digests of what the component makes of every picture it can be given, for
showing that a change of structure changes no result: every metafile (the
shared corpus's EMF and WMF files and the saved fuzz inputs) played and
saved as BMP, and every raster picture (the shared corpus and the saved
fuzz inputs) loaded and put through the operations, each saved as BMP, PNG
and JPEG. A failure's message is digested too.

Usage: render-digests.py [--metafiles] HOST OUT
  --metafiles  the metafiles only (what the Windows build gives to the
               system's player; quick enough to run under wine)
  HOST  the host program: native, or a command that runs the Windows
        build's host under wine
  OUT   the digest file: one line per picture and operation, sorted
Compare two runs' files (before and after a change) with diff or cmp.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
METAFILE = (".emf", ".wmf")
RASTER = (".bmp", ".png", ".jpg", ".jpeg", ".gif", ".ico")

OPERATIONS = {
    "as loaded": [],
    "crop": ["CropImage(3, 5, 2, 7, False)"],
    "crop %": ["CropImage(10, 20, 5, 15, True)"],
    "mirror": ["RotateImage(True, True, 0)"],
    "turn": ["RotateImage(False, False, 1)"],
    "reduce": ["ResizeImage(0, 0, -37, False)"],
    "enlarge": ["ResizeImage(0, 0, 150, False)"],
    "resize": ["ResizeImage(33, 17, 0, False)"],
}


def pictures(metafiles_only):
    folders = [os.path.join(ROOT, "..", "shared", "corpus"), os.path.join(ROOT, "fuzz", "corpus")]
    for folder in folders:
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                path = os.path.join(base, name)
                ext = os.path.splitext(name)[1].lower()
                if ext in METAFILE or (ext in RASTER and not metafiles_only):
                    yield os.path.relpath(path, ROOT), path, ext


def digest(host, path, statements, work):
    outs = [os.path.join(work, "out." + e) for e in ("bmp", "png", "jpg")]
    for o in outs:
        if os.path.exists(o):
            os.remove(o)
    # Saved by name into the work folder, so that a failing statement that
    # the host names reads the same on every run.
    saves = ['SaveImage("%s", %d, 0, False)' % (os.path.basename(o), code) for code, o in enumerate(outs)]
    r = subprocess.run([host, "--keep-going", 'GetImage("%s")' % path] + statements + ["ImageSize"] + saves,
                       capture_output=True, timeout=120, cwd=work)
    h = hashlib.sha256(r.stdout + r.stderr)
    for o in outs:
        if os.path.exists(o):
            with open(o, "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:24]


def main():
    args = sys.argv[1:]
    metafiles_only = "--metafiles" in args
    args = [a for a in args if a != "--metafiles"]
    if len(args) != 2:
        sys.exit(__doc__)
    host, out = args
    if os.path.exists(host):
        host = os.path.abspath(host)
    lines = []
    with tempfile.TemporaryDirectory() as work:
        env_registry = os.path.join(work, "registry", "classes")
        os.environ.setdefault("PIXOLANTRA_REGISTRY", env_registry)
        for shown, path, ext in pictures(metafiles_only):
            ops = {"as loaded": []} if ext in METAFILE else OPERATIONS
            for op, statements in ops.items():
                lines.append("%s\t%s\t%s" % (shown, op, digest(host, path, statements, work)))
    lines.sort()
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("render-digests: %d pictures and operations" % len(lines))


if __name__ == "__main__":
    main()
