#!/usr/bin/env python3
"""Draws the small pictures that the guide's pictures are made from:
FOLDER/образец.bmp (160 x 120, 24-bit: a frame, a grid every 20 pixels, a red
letter F at the top left and a blue disc at the bottom right, so that every
turn and mirror shows), FOLDER/знак.png (48 x 32, yellow with a black frame
and a diagonal, its outer 4 pixels transparent) and FOLDER/знак.bmp (the same
without transparency, the transparent ring white), and FOLDER/фото.jpg: the
sample as a phone stores a photo taken upright, turned a quarter
counter-clockwise, with the EXIF orientation 6 that turns it back (written
with Pillow, which Debian's python3-pil gives).

Usage: guide-samples.py FOLDER
"""
import os
import struct
import sys
import zlib

W, H = 160, 120
MW, MH = 48, 32


def sample_pixel(x, y):
    if x < 2 or y < 2 or x >= W - 2 or y >= H - 2:
        return (40, 40, 40)
    # The letter F: its stem, its top bar and its middle bar.
    if (12 <= x < 20 and 10 <= y < 52) or (12 <= x < 44 and 10 <= y < 18) or (12 <= x < 36 and 28 <= y < 35):
        return (210, 30, 30)
    if (x - 124) ** 2 + (y - 86) ** 2 <= 18 ** 2:
        return (30, 70, 200)
    if x % 20 == 0 or y % 20 == 0:
        return (170, 170, 170)
    t = y / (H - 1)
    return (int(200 - 40 * t), int(225 - 10 * t), int(250 - 90 * t))


def mark_pixel(x, y):
    """(r, g, b, alpha)"""
    if x < 4 or y < 4 or x >= MW - 4 or y >= MH - 4:
        return (255, 255, 255, 0)
    if x < 6 or y < 6 or x >= MW - 6 or y >= MH - 6 or abs((x - 4) * (MH - 8) - (y - 4) * (MW - 8)) < 40:
        return (0, 0, 0, 255)
    return (255, 205, 0, 255)


def bmp(width, height, pixel):
    pad = (4 - width * 3 % 4) % 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)[:3]
            row += bytes((b, g, r))
        rows.append(bytes(row) + b"\0" * pad)
    data = b"".join(rows)
    return (struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0) + data)


def png(width, height, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "образец.bmp"), "wb") as f:
        f.write(bmp(W, H, sample_pixel))
    with open(os.path.join(folder, "знак.png"), "wb") as f:
        f.write(png(MW, MH, mark_pixel))
    with open(os.path.join(folder, "знак.bmp"), "wb") as f:
        f.write(bmp(MW, MH, lambda x, y: mark_pixel(x, y)[:3]))
    from PIL import Image
    upright = Image.new("RGB", (W, H))
    upright.putdata([sample_pixel(x, y) for y in range(H) for x in range(W)])
    exif = Image.Exif()
    exif[0x0112] = 6  # turn a quarter clockwise to show
    upright.transpose(Image.Transpose.ROTATE_90).save(os.path.join(folder, "фото.jpg"), "JPEG", quality=92,
                                                       exif=exif.tobytes())
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
