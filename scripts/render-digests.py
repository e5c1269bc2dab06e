#!/usr/bin/env python3
"""Digests of what the component makes of every picture it can be given, for
showing that a change of structure changes no result: every metafile (the
shared corpus's EMF and WMF files and the saved fuzz inputs) played and
saved as BMP, and every raster picture (the shared corpus and the saved
fuzz inputs) loaded and put through the operations, each saved as BMP, PNG
and JPEG. A failure's message is digested too.

Usage: render-digests.py [--metafiles] [--wine] [--jobs N] HOST OUT
  HOST         the host program: native, or a command that runs the Windows
               build's host under wine; with --wine the Windows build's host
               itself, run under wine (scripts/wine-run.sh, the prefix
               build/win32/wineprefix-digests unless WINEPREFIX is set) with
               the pictures' paths in Z: form
  OUT          the digest file: one line per picture and operation, sorted
  --metafiles  the metafiles only (what the Windows build gives to the
               system's player)
  --jobs       how many hosts run at once (default 1)
Compare two runs' files (before and after a change) with diff or cmp.
"""
import argparse
import concurrent.futures
import hashlib
import os
import subprocess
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
    # Saved by relative names in the work folder: a message that names the
    # file is the same in every folder.
    saves = ['SaveImage("%s", %d, 0, False)' % (os.path.basename(o), code) for code, o in enumerate(outs)]
    command = host.command(["--keep-going", 'GetImage("%s")' % host.name(path)] + statements + ["ImageSize"] + saves)
    # A wine process that now and then stands still under load is run again;
    # a run that never ends is a result too.
    for _ in range(3):
        try:
            r = subprocess.run(command, capture_output=True, timeout=120, cwd=work)
            break
        except subprocess.TimeoutExpired:
            r = None
    if r is None:
        return "timed out"
    h = hashlib.sha256(r.stdout + r.stderr)
    for o in outs:
        if os.path.exists(o):
            with open(o, "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:24]


class Host:
    """The host program, run natively or under wine."""

    def __init__(self, program, wine):
        self.program = os.path.abspath(program) if os.path.exists(program) else program
        self.wine = wine

    def name(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\") if self.wine else os.path.abspath(path)

    def command(self, args):
        if not self.wine:
            return [self.program] + args
        prefix = os.path.join(ROOT, "build", "win32", "wineprefix-digests")
        return ["sh", os.path.join(ROOT, "scripts", "wine-run.sh"), prefix, self.program] + args


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--metafiles", action="store_true")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("host")
    parser.add_argument("out")
    args = parser.parse_args()
    host = Host(args.host, args.wine)
    tasks = [(shown, path, op, statements) for shown, path, ext in pictures(args.metafiles)
             for op, statements in ({"as loaded": []} if ext in METAFILE else OPERATIONS).items()]
    with tempfile.TemporaryDirectory() as work:
        env_registry = os.path.join(work, "registry", "classes")
        os.environ.setdefault("PIXOLANTRA_REGISTRY", env_registry)
        # Each worker saves in a folder of its own.
        folders = [os.path.join(work, "job%d" % k) for k in range(args.jobs)]
        for folder in folders:
            os.mkdir(folder)
        free = list(folders)
        # The first run registers the class; the later ones, at once, find it.
        subprocess.run(host.command(["ImageSize"]), capture_output=True, timeout=120)

        def run(task):
            shown, path, op, statements = task
            folder = free.pop()
            try:
                return "%s\t%s\t%s" % (shown, op, digest(host, path, statements, folder))
            finally:
                free.append(folder)

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            lines = sorted(pool.map(run, tasks))
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("render-digests: %d pictures and operations" % len(lines))


if __name__ == "__main__":
    main()
