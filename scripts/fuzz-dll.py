#!/usr/bin/env python3
"""The Windows DLL's metafile fuzz run: record-aware mutants of the corpus
metafiles (the shared corpus's EMF and WMF files and fuzz/corpus/metafile/),
each loaded by the host program in a wine process of its own, normally and
with the Vista functions hidden (PIXOLANTRA_TEST_HIDE_VISTA=1).

Each run must end with its mark: the picture's size as the last line the
host prints, status 0 (loaded) or 1 (refused, with a message). Anything else
is a death, whatever the status: a process that ends with no output has died
(a vanished wineserver ends every process of the prefix with status 0). A
load of more than --slow seconds (5) is timed again, and is slow when the
second run is slow too.

Usage:
  fuzz-dll.py [--seconds N] [--seed S] [--keep DIR] [--slow S] BUILD
      fuzz for N seconds (60), half of the inputs with the Vista functions
      hidden; every death and slow input is written to DIR (BUILD/fuzz-dll/
      findings by default; fuzz/corpus/metafile/ for a long run whose inputs
      are to be kept). Fails when it found any.
  fuzz-dll.py --replay [--slow S] BUILD
      loads every file of fuzz/corpus/metafile/ both ways; fails on a death
      or a slow load.
BUILD is the Windows build folder (pixolantra-host.exe, Pixolantra.dll).
Prints the figures: tried, loaded, refused, deaths, slow, per mode.
"""
import argparse
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAVED = os.path.join(ROOT, "fuzz", "corpus", "metafile")
SEEDS = [os.path.join(ROOT, "..", "shared", "corpus", "emf"), os.path.join(ROOT, "..", "shared", "corpus", "wmf"), SAVED]
HUNG = 60  # seconds after which a load is killed


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, build):
        self.host = os.path.join(build, "pixolantra-host.exe")
        if not os.path.exists(self.host):
            sys.exit("fuzz-dll: no %s" % self.host)
        self.prefix = tempfile.mkdtemp(prefix="fuzz-dll-prefix-", dir=build)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        self.env.pop("PIXOLANTRA_TEST_HIDE_VISTA", None)
        subprocess.run(["wineserver", "-p60"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)

    def load(self, path, hidden):
        """(outcome, seconds, what it printed): outcome loaded, refused or death."""
        env = dict(self.env)
        if hidden:
            env["PIXOLANTRA_TEST_HIDE_VISTA"] = "1"
        cmd = ["wine", self.host, "--keep-going", 'GetImage("%s")' % windows_path(path), "ImageSize"]
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        timer = threading.Timer(HUNG, p.kill)
        timer.start()
        out, err = p.communicate()  # a blocking wait: no polling grid
        seconds = time.monotonic() - t0
        timer.cancel()
        lines = out.decode("latin-1").replace("\r", "").split("\n")
        last = [l for l in lines if l.strip()][-1:] or [""]
        marked = "x" in last[0] and all(part.isdigit() for part in last[0].split("x"))
        said = (out + err).decode("cp1251", "replace").strip()
        if marked and p.returncode == 0 and last[0] != "0x0":
            return "loaded", seconds, said
        if marked and p.returncode == 1 and err.strip():
            return "refused", seconds, said
        return "death", seconds, "status %s: %s" % (p.returncode, said[-300:])


# ---- Mutations that know the records ---------------------------------------

INTERESTING = [0, 1, 2, 3, 4, 7, 8, 12, 16, 40, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x3FFFFFFF, 1 << 22, (1 << 22) + 1, 0x86FFFF00]


def emf_records(data):
    out, at = [], 0
    while at + 8 <= len(data):
        size = struct.unpack_from("<I", data, at + 4)[0]
        if size < 8 or size % 4 or at + size > len(data):
            break
        out.append(bytearray(data[at:at + size]))
        at += size
    return out


def wmf_records(data):
    out, at = [], 40
    while at + 6 <= len(data):
        words = struct.unpack_from("<I", data, at)[0]
        if words < 3 or at + 2 * words > len(data):
            break
        out.append(bytearray(data[at:at + 2 * words]))
        at += 2 * words
    return out


def mutate_field(rng, r, first, unit):
    """One field of the record's parameters: an interesting value, a near
    one, or bits flipped."""
    if len(r) <= first:
        return
    n = (len(r) - first) // unit
    if n == 0:
        return
    at = first + unit * rng.randrange(n)
    fmt = "<I" if unit == 4 else "<H"
    mask = (1 << (8 * unit)) - 1
    old = struct.unpack_from(fmt, r, at)[0]
    kind = rng.randrange(4)
    if kind == 0:
        new = rng.choice(INTERESTING)
    elif kind == 1:
        new = old + rng.choice([-2, -1, 1, 2, 16, -16])
    elif kind == 2:
        new = old ^ (1 << rng.randrange(8 * unit))
    else:
        new = -old
    struct.pack_into(fmt, r, at, new & mask)


def mutate_bitmap(rng, r, header_at):
    """A bitmap's header made run-length, top-down, of another depth or
    colour count."""
    if header_at + 40 > len(r):
        return
    field = rng.choice([(8, "<i", [-abs(struct.unpack_from("<i", r, header_at + 8)[0]) or -1]),
                        (14, "<H", [1, 4, 8, 16, 24, 32, 0, 3]), (16, "<I", [1, 2, 3, 4, 5, 6]),
                        (32, "<I", [0, 1, 2, 15, 16, 17, 255, 256, 257, 0x80000000])])
    off, fmt, values = field
    struct.pack_into(fmt, r, header_at + off, rng.choice(values) & (0xFFFF if fmt == "<H" else 0xFFFFFFFF)
                     if fmt != "<i" else rng.choice(values))


EMF_BITMAP_FIELDS = {81: 48, 80: 48, 76: 84, 77: 84, 114: 84, 116: 84, 93: 16, 94: 16}
WMF_BITMAP_WORDS = {0x0F43: 11, 0x0D33: 9, 0x0940: 8, 0x0B41: 10, 0x0142: 2}


def mutate(rng, data):
    emf = data[:4] == b"\x01\x00\x00\x00"
    records = emf_records(data) if emf else wmf_records(data)
    head = b"" if emf else data[:40]
    first = 1 if emf else 0
    if len(records) <= first:
        return None
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        i = rng.randrange(first, len(records))
        r = records[i]
        kind = rng.randrange(10)
        if kind <= 4:
            mutate_field(rng, r, 8 if emf else 6, 4 if emf and rng.randrange(3) else 2)
        elif kind == 5:
            if emf:
                t = struct.unpack_from("<I", r, 0)[0]
                if t in EMF_BITMAP_FIELDS and len(r) >= EMF_BITMAP_FIELDS[t] + 4:
                    mutate_bitmap(rng, r, struct.unpack_from("<I", r, EMF_BITMAP_FIELDS[t])[0])
                else:
                    mutate_field(rng, r, 8, 4)
            else:
                f = struct.unpack_from("<H", r, 4)[0]
                if f in WMF_BITMAP_WORDS:
                    mutate_bitmap(rng, r, 6 + 2 * WMF_BITMAP_WORDS[f])
                else:
                    mutate_field(rng, r, 6, 2)
        elif kind == 6:
            records.insert(rng.randrange(first, len(records) + 1), bytearray(r))
        elif kind == 7 and len(records) > first + 1:
            del records[i]
        elif kind == 8:
            j = rng.randrange(first, len(records))
            records[i], records[j] = records[j], records[i]
        else:  # the record's own size
            if emf:
                struct.pack_into("<I", r, 4, rng.choice([0, 4, len(r) - 4, len(r) + 4, 0xFFFFFFF0]) & 0xFFFFFFFF)
            else:
                struct.pack_into("<I", r, 0, rng.choice([0, 2, len(r) // 2 - 1, len(r) // 2 + 1, 0xFFFF]))
    body = b"".join(bytes(r) for r in records)
    out = bytearray(head + body)
    if emf and len(out) >= 56:
        struct.pack_into("<I", out, 48, len(out))
    return bytes(out)


def seeds():
    found = []
    for folder in SEEDS:
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                if name.lower().endswith((".emf", ".wmf")):
                    with open(os.path.join(base, name), "rb") as f:
                        data = f.read()
                    if len(data) <= 1 << 20:
                        found.append((name, data))
    return found


class Tally:
    def __init__(self):
        self.n = {m: dict(tried=0, loaded=0, refused=0, deaths=0, slow=0) for m in ("normal", "hidden")}

    def add(self, mode, outcome, slow):
        t = self.n[mode]
        t["tried"] += 1
        t["loaded" if outcome == "loaded" else "refused" if outcome == "refused" else "deaths"] += 1
        t["slow"] += slow

    def show(self):
        for mode, t in self.n.items():
            print("fuzz-dll: %-6s tried %d, loaded %d, refused %d, deaths %d, slow %d" %
                  (mode, t["tried"], t["loaded"], t["refused"], t["deaths"], t["slow"]))
        return sum(t["deaths"] + t["slow"] for t in self.n.values())


def judge(wine, path, hidden, slow_after):
    outcome, seconds, said = wine.load(path, hidden)
    slow = outcome != "death" and seconds > slow_after
    if slow:  # timed again: a loaded machine is not a slow input
        outcome, seconds, said = wine.load(path, hidden)
        slow = outcome != "death" and seconds > slow_after
    return outcome, slow, seconds, said


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("--seconds", type=float, default=60)
    a.add_argument("--seed", type=int, default=None)
    a.add_argument("--keep", default=None)
    a.add_argument("--slow", type=float, default=5.0)
    a.add_argument("--replay", action="store_true")
    args = a.parse_args()
    args.build = os.path.abspath(args.build)
    wine = Wine(args.build)
    tally = Tally()
    try:
        if args.replay:
            for name in sorted(os.listdir(SAVED)):
                path = os.path.join(SAVED, name)
                for hidden in (False, True):
                    outcome, slow, seconds, said = judge(wine, path, hidden, args.slow)
                    tally.add("hidden" if hidden else "normal", outcome, slow)
                    if outcome == "death" or slow:
                        print("fuzz-dll: %s%s: %s, %.1f s: %s" % (name, " (Vista hidden)" if hidden else "",
                                                                 outcome, seconds, said))
            return 1 if tally.show() else 0
        # A file the DLL loads must load here, or wine itself does not run.
        outcome, _, said = wine.load(os.path.join(SAVED, "shapes.emf"), False)
        if outcome != "loaded":
            print("fuzz-dll: wine does not load a sound file: " + said)
            return 2
        seed = args.seed if args.seed is not None else int(time.time())
        rng = random.Random(seed)
        keep = args.keep or os.path.join(args.build, "fuzz-dll", "findings")
        os.makedirs(keep, exist_ok=True)
        pool = seeds()
        print("fuzz-dll: seed %d, %d seed files, %.0f s" % (seed, len(pool), args.seconds))
        work = tempfile.mkdtemp(prefix="fuzz-dll-", dir=args.build)
        end = time.monotonic() + args.seconds
        k = 0
        while time.monotonic() < end:
            name, data = rng.choice(pool)
            mutant = mutate(rng, data)
            if mutant is None:
                continue
            ext = os.path.splitext(name)[1].lower()
            path = os.path.join(work, "input" + ext)
            with open(path, "wb") as f:
                f.write(mutant)
            hidden = k % 2 == 1
            k += 1
            outcome, slow, seconds, said = judge(wine, path, hidden, args.slow)
            tally.add("hidden" if hidden else "normal", outcome, slow)
            if outcome == "death" or slow:
                kept = os.path.join(keep, "dll-%s-%s%s" % ("death" if outcome == "death" else "slow",
                                                            hashlib.sha1(mutant).hexdigest()[:12], ext))
                shutil.copyfile(path, kept)
                print("fuzz-dll: %s%s: %s, %.1f s, kept as %s: %s" % (
                    name, " (Vista hidden)" if hidden else "", outcome, seconds, os.path.relpath(kept), said))
        shutil.rmtree(work, ignore_errors=True)
        return 1 if tally.show() else 0
    finally:
        wine.close()


if __name__ == "__main__":
    sys.exit(main())
