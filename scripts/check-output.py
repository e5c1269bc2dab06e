#!/usr/bin/python3
"""Every kind of file the component writes, read back by strict readers that
are not ours, through the host program (natively, or the Windows build under
wine):

  PNG   pngcheck; libpng read through png_read_end with CRC errors and
        warnings fatal (tests/readers/png_read_end.c, built here with the
        system's libpng); the pixels exactly.
  JPEG  jpeginfo -c; djpeg -strict (warnings fatal); the pixels within the
        tolerance of the quality.
  BMP   Pillow, and the pixels exactly.

The sources are BMP files made here with known pixels: 1, 4 and 8 bits with
a colour table, 16 bits (5-5-5, and 5-6-5 bit fields), 24 and 32 bits, the
core header, and run-length files (RLE8, RLE4); odd widths, one row, one
column. From each the host writes what it can: BMP in the depth kept from
the source, PNG at every level the quality maps to (0 gives 7; 1 to 9; 95),
JPEG at qualities 0, 1, 50, 90 and 100, all again after a mirror (the 32-bit
form), and BinaryData's JPEG.

A photograph-like picture of 3.3 MB, whose PNG data are deflated in several
pieces on several threads, is saved as PNG at levels 0, 1, 7 and 9 and read
by the same PNG readers, its pixels compared as bytes; with --same-as, the
files must be byte for byte those another build's host writes.

Usage: check-output.py [--wine] [--same-as OTHER_HOST] HOST
  HOST    the host program; with --wine the Windows one, run under wine with
          the caller's WINEPREFIX.
  OTHER_HOST  a native host program whose PNG files of the large picture
          HOST's must equal.
Prints a line per reader with the kinds and number of files it checked, and
exits 1 when any file fails, naming the file, the reader and its words.
Needs python3-pil, so run it with Debian's python (/usr/bin/python3).
"""
import argparse
import base64
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---- sources with known pixels ----

def colour(x, y, w, h):
    """A picture with every channel different and smooth enough for JPEG."""
    return (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (x * 3 + y * 5) * 255 // max(3 * w + 5 * h, 1))


def palette_for(bits):
    """A colour ramp, so that pictures of neighbouring indices are smooth too."""
    n = 1 << bits
    return [(i * 255 // (n - 1), 255 - i * 255 // (n - 1), 48 + i * 160 // (n - 1)) for i in range(n)]


def ramp_index(x, y, w, h, n):
    return (2 * x + y) * (n - 1) // max(2 * (w - 1) + (h - 1), 1)


def bmp_file(info_header, palette_bytes, data):
    offset = 14 + len(info_header) + len(palette_bytes)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info_header + palette_bytes + data


def info_header(w, h, bits, compression=0, size_image=0, used=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, size_image, 2835, 2835, used, 0)


def rows_bottom_up(w, h, bits, pixel_bytes):
    """Packs rows of values (indices, or byte strings per pixel) bottom-up, padded to 4 bytes."""
    out = b""
    for y in reversed(range(h)):
        row = pixel_bytes(y)
        out += row + b"\0" * (-len(row) % 4)
    return out


def pack_indices(indices, bits):
    out, acc, n = bytearray(), 0, 0
    for i in indices:
        acc = acc << bits | i
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def palette_source(w, h, bits, core=False):
    pal = palette_for(bits)
    index = [[ramp_index(x, y, w, h, len(pal)) for x in range(w)] for y in range(h)]
    data = rows_bottom_up(w, h, bits, lambda y: pack_indices(index[y], bits))
    if core:
        header = struct.pack("<IHHHH", 12, w, h, 1, bits)
        table = b"".join(bytes((b, g, r)) for r, g, b in pal)
    else:
        header = info_header(w, h, bits, 0, len(data), len(pal))
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    pixels = [[pal[index[y][x]] for x in range(w)] for y in range(h)]
    return bmp_file(header, table, data), pixels


def rle_source(w, h, bits):
    """A well-formed run-length file: runs, literal runs, line ends, the end code.
    Literal runs of four-bit pixels are of even length: Pillow 9.4 drops the
    last pixel of an odd one."""
    pal = palette_for(bits)
    index = [[ramp_index(x, y, w, h, len(pal)) for x in range(w)] for y in range(h)]
    literal = (w - w // 2) // 2 * 2 if bits == 4 else w - w // 2
    data = bytearray()
    for y in reversed(range(h)):
        row = index[y]
        runs = w - literal
        # The left part in runs of up to three pixels: one index repeated
        # (8 bits), two alternating (4 bits); the picture is what they give.
        x = 0
        while x < runs:
            n = min(3, runs - x)
            first, second = row[x], row[x + 1] if n > 1 else row[x]
            for k in range(n):
                row[x + k] = first if bits == 8 or k % 2 == 0 else second
            data += bytes((n, first if bits == 8 else first << 4 | second))
            x += n
        # The rest as one literal run of at least three pixels, padded to a word.
        rest = row[runs:]
        packed = bytes(rest) if bits == 8 else pack_indices(rest, 4)
        data += bytes((0, len(rest))) + packed + b"\0" * (len(packed) % 2)
        data += b"\0\0"
    data[-2:] = b"\0\1"  # the last line ends with the end of the bitmap
    header = info_header(w, h, bits, 1 if bits == 8 else 2, len(data), len(pal))
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    pixels = [[pal[index[y][x]] for x in range(w)] for y in range(h)]
    return bmp_file(header, table, bytes(data)), pixels


def expand(v, bits):
    m = (1 << bits) - 1
    return (v * 255 + m // 2) // m


def rgb16_source(w, h, masks=None):
    """5-5-5 without masks, or bit fields (5-6-5)."""
    widths = (5, 6, 5) if masks else (5, 5, 5)
    shifts = (11, 5, 0) if masks else (10, 5, 0)
    raw = [[tuple(v * ((1 << b) - 1) // 255 for v, b in zip(colour(x, y, w, h), widths)) for x in range(w)]
           for y in range(h)]
    data = rows_bottom_up(w, h, 16, lambda y: b"".join(
        struct.pack("<H", sum(c << s for c, s in zip(raw[y][x], shifts))) for x in range(w)))
    if masks:
        header = info_header(w, h, 16, 3, len(data)) + struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    else:
        header = info_header(w, h, 16, 0, len(data))
    pixels = [[tuple(expand(c, b) for c, b in zip(raw[y][x], widths)) for x in range(w)] for y in range(h)]
    return bmp_file(header, b"", data), pixels, widths


def rgb_source(w, h, bits):
    pixels = [[colour(x, y, w, h) for x in range(w)] for y in range(h)]
    step = 3 if bits == 24 else 4
    data = rows_bottom_up(w, h, bits, lambda y: b"".join(
        bytes((b, g, r)) + (b"\0" if step == 4 else b"") for r, g, b in pixels[y]))
    return bmp_file(info_header(w, h, bits, 0, len(data)), b"", data), pixels


class Source:
    def __init__(self, name, file, pixels, channel_bits=(8, 8, 8), rle=False):
        self.name, self.file, self.pixels, self.channel_bits, self.rle = name, file, pixels, channel_bits, rle
        self.width, self.height = len(pixels[0]), len(pixels)


def sources():
    out = []
    for name, (w, h, bits) in {"pal1": (13, 7, 1), "pal4": (9, 5, 4), "pal8": (33, 17, 8), "pal8-1x1": (1, 1, 8)}.items():
        out.append(Source(name, *palette_source(w, h, bits)))
    out.append(Source("core8", *palette_source(5, 3, 8, core=True)))
    f, p, widths = rgb16_source(11, 3)
    out.append(Source("rgb16", f, p, widths))
    f, p, widths = rgb16_source(7, 4, masks=True)
    out.append(Source("rgb16-565", f, p, widths))
    for name, (w, h, bits) in {"rgb24": (35, 21, 24), "rgb24-1x9": (1, 9, 24), "rgb24-13x1": (13, 1, 24),
                               "rgb24-64x48": (64, 48, 24), "rgb32": (17, 5, 32)}.items():
        out.append(Source(name, *rgb_source(w, h, bits)))
    out.append(Source("rle8", *rle_source(19, 6, 8), rle=True))
    out.append(Source("rle4", *rle_source(21, 5, 4), rle=True))
    return out


# ---- what the host writes from each ----

PNG_QUALITIES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 95]
JPEG_QUALITIES = [0, 1, 50, 90, 100]


def plan(source):
    """(file suffix, format code, quality) of every save of a source, and whether it is mirrored."""
    full = source.name in ("rgb24", "pal8", "rgb24-64x48")
    saves = [("bmp", 0, 0)]
    saves += [("png", 2, q) for q in (PNG_QUALITIES if full else [0, 1, 9])]
    saves += [("jpg", 1, q) for q in (JPEG_QUALITIES if full or source.name == "rgb16" else [90])]
    return saves


def mirrored(pixels):
    return [list(reversed(row)) for row in pixels]


class Host:
    def __init__(self, program, wine):
        self.program, self.wine = program, wine

    def path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else os.path.abspath(p)

    def run(self, statements):
        command = (["wine", self.program] if self.wine else [self.program]) + statements
        r = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
        if r.returncode != 0:
            raise RuntimeError("host failed (%d): %s\n%s" % (r.returncode, " ".join(statements),
                                                             r.stderr.decode("utf-8", "replace")))
        return r.stdout


# ---- the readers ----

class Checks:
    def __init__(self, work):
        self.work = work
        self.failures = []
        self.counts = defaultdict(Counter)  # reader -> kind -> files
        self.png_reader = os.path.join(work, "png_read_end")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libpng"], capture_output=True, text=True,
                               check=True).stdout.split()
        subprocess.run(["cc", "-O1", "-o", self.png_reader, os.path.join(ROOT, "tests/readers/png_read_end.c")] + flags,
                       check=True)

    def fail(self, path, reader, words):
        self.failures.append("%s: %s: %s" % (os.path.basename(path), reader, words.strip()))

    def count(self, reader, kind):
        self.counts[reader][kind] += 1

    def tool(self, path, reader, kind, command, ok=lambda r: r.returncode == 0):
        r = subprocess.run(command, capture_output=True)
        self.count(reader, kind)
        if not ok(r):
            self.fail(path, reader, (r.stdout + r.stderr).decode("utf-8", "replace") or "exit %d" % r.returncode)
            return None
        return r

    def compare(self, path, reader, got, source_pixels, channel_bits=(8, 8, 8), quality=None):
        """got: a Pillow image. Exactly (at the source's channel precision), or, given a JPEG quality, within
        what JPEG at that quality loses."""
        w, h = len(source_pixels[0]), len(source_pixels)
        if got.size != (w, h):
            self.fail(path, reader, "size %dx%d, expected %dx%d" % (got.size + (w, h)))
            return
        got = got.convert("RGB")
        data = list(got.getdata())
        if quality is None:
            levels = [(1 << b) - 1 for b in channel_bits]
            def q(v, m):
                return (v * m + 127) // 255
            for i, (a, e) in enumerate(zip(data, (p for row in source_pixels for p in row))):
                if any(q(x, m) != q(y, m) for x, y, m in zip(a, e, levels)):
                    self.fail(path, reader, "pixel (%d, %d) is %s, expected %s" % (i % w, i // w, a, e))
                    return
            return
        # JPEG: the mean error of each channel, against what an independent
        # encoder (Pillow's, at the same quality and 4:2:0) loses on the
        # same picture.
        expected = [p for row in source_pixels for p in row]
        reference = Image.new("RGB", (w, h))
        reference.putdata(expected)
        buffer = io.BytesIO()
        reference.save(buffer, "JPEG", quality=quality, subsampling=2)
        reference = list(Image.open(buffer).convert("RGB").getdata())
        for c in range(3):
            mean = sum(abs(a[c] - e[c]) for a, e in zip(data, expected)) / len(data)
            bound = 1.5 * sum(abs(a[c] - e[c]) for a, e in zip(reference, expected)) / len(data) + 1.5
            if mean > bound:
                self.fail(path, reader, "channel %d differs by %.1f on average (an independent encoder: at most %.1f)"
                          % (c, mean, bound))
                return

    def png(self, path, pixels, channel_bits):
        with open(path, "rb") as f:
            head = f.read(26)
        kind = ("PNG palette %d-bit" % head[24] if head[25:26] == b"\3" else "PNG RGB") if len(head) == 26 else "PNG"
        self.tool(path, "pngcheck", kind, ["pngcheck", "-q", path])
        r = self.tool(path, "libpng (png_read_end)", kind, [self.png_reader, path])
        if r is not None:
            self.compare(path, "libpng (png_read_end)", Image.open(io.BytesIO(r.stdout)), pixels, channel_bits)

    def jpeg(self, path, pixels, quality, kind="JPEG"):
        self.tool(path, "jpeginfo -c", kind, ["jpeginfo", "-c", path],
                  ok=lambda r: r.returncode == 0 and r.stdout.rstrip().endswith(b" OK") and b"WARNING" not in r.stdout
                  and b"ERROR" not in r.stdout)
        r = self.tool(path, "djpeg -strict", kind, ["djpeg", "-strict", "-ppm", path])
        if r is not None:
            self.compare(path, "djpeg -strict", Image.open(io.BytesIO(r.stdout)), pixels, quality=quality)

    def bmp(self, path, pixels, channel_bits, kind):
        self.count("Pillow (BMP)", kind)
        try:
            with Image.open(path) as im:
                if im.format != "BMP":
                    raise ValueError("read as " + str(im.format))
                im.load()
                self.compare(path, "Pillow (BMP)", im, pixels, channel_bits)
        except Exception as e:  # Pillow's refusal of the file is the finding
            self.fail(path, "Pillow (BMP)", "%s: %s" % (type(e).__name__, e))


def bmp_kind(path, source, mirrored):
    """What a written BMP is, from its own header: its depth and form."""
    with open(path, "rb") as f:
        head = f.read(34)
    core = len(head) >= 18 and struct.unpack("<I", head[14:18])[0] == 12
    bits = struct.unpack("<H", head[24:26] if core else head[28:30])[0] if len(head) >= 30 else 0
    compression = 0 if core or len(head) < 34 else struct.unpack("<I", head[30:34])[0]
    form = {1: " RLE8", 2: " RLE4", 3: " bit fields"}.get(compression, "") + (" core header" if core else "")
    return "BMP %d-bit%s %s" % (bits, form, "after a mirror" if mirrored else "kept from its source")


def jpeg_quality(quality):
    """The encoder quality that a SaveImage quality gives: 0 keeps 90, above 100 acts as 100."""
    return 90 if quality == 0 else min(quality, 100)


def large_photo(w, h):
    """A BMP file of a smooth picture with a little noise, and its R, G, B bytes top-down."""
    rgb, bgr = [], []
    for y in range(h):
        row = bytearray(3 * w)
        for x in range(w):
            n = ((x * 2654435761 ^ y * 40503) >> 7) & 7
            row[3 * x:3 * x + 3] = bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255,
                                          (128 + (x + y) % 128 + n) & 255))
        rgb.append(bytes(row))
        row[0::3], row[2::3] = row[2::3], row[0::3]
        bgr.append(bytes(row))
    data = b"".join(reversed(bgr))  # BMP rows are bottom-up (3 * w is a multiple of 4 here)
    return bmp_file(info_header(w, h, 24, size_image=len(data)), b"", data), b"".join(rgb)


def check_large_png(host, checks, work, same_as):
    w, h = 1100, 1000
    file, rgb = large_photo(w, h)
    src = os.path.join(work, "large.bmp")
    with open(src, "wb") as f:
        f.write(file)
    levels = (0, 1, 7, 9)
    outs = [os.path.join(work, "large-level%d.png" % level) for level in levels]
    host.run(['GetImage("%s")' % host.path(src)] +
             ['SaveImage("%s", 2, %d, False)' % (host.path(out), level) for out, level in zip(outs, levels)])
    others = []
    if same_as:
        native = Host(same_as, False)
        others = [out[:-4] + "-native.png" for out in outs]
        native.run(['GetImage("%s")' % src] +
                   ['SaveImage("%s", 2, %d, False)' % (out, level) for out, level in zip(others, levels)])
    kind = "PNG RGB in pieces"
    for i, out in enumerate(outs):
        if not os.path.exists(out):
            checks.fail(out, "host", "not written")
            continue
        checks.tool(out, "pngcheck", kind, ["pngcheck", "-q", out])
        r = checks.tool(out, "libpng (png_read_end)", kind, [checks.png_reader, out])
        if r is not None and Image.open(io.BytesIO(r.stdout)).convert("RGB").tobytes() != rgb:
            checks.fail(out, "libpng (png_read_end)", "the pixels differ from the source's")
        if others:
            checks.count("byte comparison", kind)
            with open(out, "rb") as a, open(others[i], "rb") as b:
                if a.read() != b.read():
                    checks.fail(out, "byte comparison", "not the bytes that %s writes" % same_as)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--same-as")
    parser.add_argument("host")
    args = parser.parse_args()
    host = Host(args.host, args.wine)
    work = tempfile.mkdtemp(prefix="px-output-")
    try:
        checks = Checks(work)
        check_large_png(host, checks, work, args.same_as)
        for source in sources():
            src = os.path.join(work, source.name + ".bmp")
            with open(src, "wb") as f:
                f.write(source.file)
            statements = ['GetImage("%s")' % host.path(src)]
            outputs = []
            for mirror in (False, True):
                if mirror:
                    statements.append("RotateImage(True, False, 0)")
                for suffix, code, quality in plan(source):
                    out = os.path.join(work, "%s%s-q%d.%s" % (source.name, "-mirrored" if mirror else "", quality, suffix))
                    statements.append('SaveImage("%s", %d, %d, False)' % (host.path(out), code, quality))
                    outputs.append((out, suffix, quality, mirror))
            host.run(statements)
            for out, suffix, quality, mirror in outputs:
                if not os.path.exists(out):
                    checks.fail(out, "host", "not written")
                    continue
                pixels = mirrored(source.pixels) if mirror else source.pixels
                # A mirrored picture is in the 32-bit working form; its colours are the source's as held.
                bits = source.channel_bits
                if suffix == "png":
                    checks.png(out, pixels, bits)
                elif suffix == "jpg":
                    checks.jpeg(out, pixels, jpeg_quality(quality))
                else:
                    checks.bmp(out, pixels, bits, bmp_kind(out, source, mirror))
                    if source.rle and not mirror:
                        with open(out, "rb") as f:
                            if f.read() != source.file:
                                checks.fail(out, "byte comparison", "the run-length file is not given back as it was")
        # BinaryData: the JPEG of the export, at quality 90.
        source = next(s for s in sources() if s.name == "rgb24-64x48")
        src = os.path.join(work, "export.bmp")
        with open(src, "wb") as f:
            f.write(source.file)
        text = host.run(['GetImage("%s")' % host.path(src), "BinaryData"])
        out = os.path.join(work, "export.jpg")
        with open(out, "wb") as f:
            f.write(base64.b64decode(b"".join(text.split())))
        checks.jpeg(out, source.pixels, 90, kind="BinaryData JPEG")

        for reader, kinds in sorted(checks.counts.items()):
            print("check-output: %-22s %4d files: %s" % (reader, sum(kinds.values()),
                                                        ", ".join("%s %d" % kv for kv in sorted(kinds.items()))))
        if checks.failures:
            print("check-output: %d failure(s):" % len(checks.failures), file=sys.stderr)
            for line in checks.failures:
                print("  " + line, file=sys.stderr)
            return 1
        print("check-output: every file passed")
        return 0
    finally:
        if os.environ.get("PX_KEEP_OUTPUT") == "1":
            print("check-output: files kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
