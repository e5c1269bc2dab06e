#!/usr/bin/python3
"""Photos as a phone or a camera writes them, loaded through the host program
(natively, or the Windows build under wine) and judged by an independent
reader: Pillow decodes each file and applies its EXIF orientation
(ImageOps.exif_transpose); what LoadPhoto made, saved as BMP, must have the
same size and the same pixels.

  - a 12-megapixel photo, 4032 x 3024, held sideways (orientation 6), named
    IMG_0001.JPG: LoadPhoto gives 3024 x 4032; GetImage refuses the name as
    before, and the same file named .jpg for its size;
  - each of the eight orientations, with names of every letter case and
    spelling (.JPG .jpeg .jpe .Jpg), and a PNG named .jpg;
  - an 8000 x 6000 JPEG (48 megapixels);
  - Base64: FileToText gives the file's bytes in BinaryData's lines, and
    TextToFile of another encoder's text (76 characters a line, LF) gives the
    file back byte for byte, handed over in a statement file whose string
    runs over line breaks; BinaryData's text comes back through
    LoadBinaryData.

Usage: check-photo.py [--wine] HOST
Prints a line per check and exits 1 when any fails. Needs python3-pil, so
run it with Debian's python (/usr/bin/python3).
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageOps

ORIENTATION = 0x0112


def photo(width, height):
    """A smooth picture with detail in both directions, as a photo has."""
    gradient = Image.linear_gradient("L").resize((width, height))
    red = gradient
    green = gradient.transpose(Image.Transpose.ROTATE_90).resize((width, height))
    blue = Image.radial_gradient("L").resize((width, height))
    return Image.merge("RGB", (red, green, blue))


def save_jpeg(image, path, orientation=None, quality=90):
    exif = Image.Exif()
    if orientation:
        exif[ORIENTATION] = orientation
    image.save(path, "JPEG", quality=quality, exif=exif.tobytes())


class Host:
    def __init__(self, program, wine):
        self.program, self.wine = program, wine

    def path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else os.path.abspath(p)

    def run(self, statements, stdin=None):
        command = (["wine", self.program] if self.wine else [self.program]) + list(statements)
        r = subprocess.run(command, input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                           capture_output=True)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, ok, what, detail=""):
        print("%s: %s%s" % ("ok" if ok else "FAILED", what, "" if ok else " (%s)" % detail))
        if not ok:
            self.failures += 1


def upright_reference(path):
    with Image.open(path) as image:
        return ImageOps.exif_transpose(image).convert("RGB")


def loaded(host, work, source, name):
    """What LoadPhoto makes of the file, as Pillow reads its BMP; and the size it reports."""
    out = os.path.join(work, name + ".bmp")
    status, stdout, stderr = host.run(['LoadPhoto("%s")' % host.path(source), "ImageSize",
                                       'SaveImage("%s", 0, 0, False)' % host.path(out)])
    if status != 0:
        return None, stderr.strip()
    with Image.open(out) as image:
        return image.convert("RGB"), stdout.strip().splitlines()[-1]


def compare(checks, host, work, source, name):
    reference = upright_reference(source)
    image, size = loaded(host, work, source, name)
    if image is None:
        checks.expect(False, "%s loads" % name, size)
        return
    expected = "%dx%d" % reference.size
    checks.expect(size == expected, "%s: ImageSize %s" % (name, expected), size)
    if image.size != reference.size:
        checks.expect(False, "%s: pixels" % name, "size %s" % (image.size,))
        return
    worst = max(high for _, high in ImageChops.difference(image, reference).getextrema())
    checks.expect(worst == 0, "%s: the pixels the independent reader gives" % name, "differ by up to %d" % worst)


def base64_lines(data):
    """BinaryData's layout: 72 characters (54 bytes) a line, CR LF after each, one more CR LF."""
    lines = [base64.b64encode(data[i:i + 54]).decode() for i in range(0, len(data), 54)]
    return "".join(line + "\r\n" for line in lines) + "\r\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("host")
    args = parser.parse_args()
    host = Host(args.host, args.wine)
    checks = Checks()
    work = tempfile.mkdtemp(prefix="px-photo-")
    try:
        # The phone photo.
        phone = os.path.join(work, "IMG_0001.JPG")
        save_jpeg(photo(4032, 3024), phone, orientation=6)
        compare(checks, host, work, phone, "IMG_0001.JPG (4032 x 3024, orientation 6)")
        status, _, stderr = host.run(['GetImage("%s")' % host.path(phone)])
        checks.expect(status == 1 and "Неизвестное расширение файла (.JPG)" in stderr,
                      "GetImage refuses IMG_0001.JPG by its extension", stderr)
        lower = os.path.join(work, "img_0001.jpg")
        shutil.copy(phone, lower)
        status, _, stderr = host.run(['GetImage("%s")' % host.path(lower)])
        checks.expect(status == 1 and "слишком большого размера" in stderr, "GetImage refuses it for its size",
                      stderr)

        # Every orientation, names of every case and spelling.
        scene = photo(320, 200)
        for orientation, suffix in zip(range(1, 9), [".JPG", ".jpeg", ".jpe", ".Jpg", ".jpg", ".JPEG", ".JPE", ""]):
            path = os.path.join(work, "orientation-%d%s" % (orientation, suffix))
            save_jpeg(scene, path, orientation=orientation, quality=95)
            compare(checks, host, work, path, "orientation %d (%s)" % (orientation, suffix or "no extension"))
        png = os.path.join(work, "really-a-png.jpg")
        scene.save(png, "PNG")
        compare(checks, host, work, png, "a PNG named .jpg")

        # 48 megapixels.
        large = os.path.join(work, "DSC_8000.JPG")
        save_jpeg(photo(8000, 6000), large, quality=85)
        compare(checks, host, work, large, "8000 x 6000")

        # Base64 both ways.
        with open(phone, "rb") as f:
            data = f.read()
        status, stdout, stderr = host.run(['FileToText("%s")' % host.path(phone)])
        checks.expect(status == 0 and stdout == base64_lines(data) + "\n",
                      "FileToText gives the file's bytes in BinaryData's lines", stderr)
        copy = os.path.join(work, "copy.jpg")
        other = base64.encodebytes(data).decode()  # 76 characters a line, LF
        statement = 'TextToFile("%s", "%s")\n' % (other, host.path(copy))
        status, _, stderr = host.run([], stdin=statement.encode())
        with open(copy, "rb") as f:
            checks.expect(status == 0 and f.read() == data, "TextToFile writes the bytes back", stderr)
        status, stdout, stderr = host.run(['LoadPhoto("%s")' % host.path(phone), "ResizeImage(800, 0, 0, True)",
                                           "BinaryData"])
        text = stdout[:-1]
        status2, stdout2, stderr2 = host.run([], stdin=('LoadBinaryData("%s")\nImageSize\n' % text).encode())
        checks.expect(status == 0 and status2 == 0 and stdout2.strip() == "800x1067",
                      "BinaryData comes back through LoadBinaryData", stderr + stderr2 + stdout2)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("check-photo: %d failed" % checks.failures)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
