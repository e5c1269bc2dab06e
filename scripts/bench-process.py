#!/usr/bin/env python3
"""Whole-process comparisons on the benchmarks' 4000 x 3000 photo.

Each case is one command line, timed from start to exit; the cases of a
section run round-robin, RUNS times, and the table gives medians and the
ratio to the section's reference, all from this one run.

  png      BMP to PNG at levels 7 and 9: pixolantra-host on every processor
           and on one (taskset -c 0: the save deflates on the processors of
           its affinity mask), against the peers (GraphicsMagick with its
           default threads and with one, ImageMagick with one, the same zlib
           level) and against zlib itself on our own Sub-filtered rows
           (the same rows deflated by zlib in one stream, as libpng calls it:
           Z_FILTERED, and with the default strategy; 32 KB window,
           memLevel 8; in-process, so a lower bound)
  floors   BMP to BMP mirror against cp of the file, and JPEG to an
           800 x 600 JPEG against djpeg + cjpeg: the libraries' own work
           without the resampling, a full-size decode (djpeg to /dev/null)
           then a quality 90 encode of the 800 x 600 picture with the
           floating-point DCT

Usage: scripts/bench-process.py [--build DIR] [--runs N] [--baseline HOST]
                                [--install-peers] [png] [floors]
--baseline adds the same pixolantra-host cases run by another build's host
(for before/after figures). --install-peers installs the peers from Debian
(graphicsmagick, imagemagick, libjpeg-turbo-progs) with apt-get; they are
reference tools for this benchmark only. The build must have PX_BENCH on
(the release preset has), for bench/pixolantra_photo.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER_PACKAGES = ["graphicsmagick", "imagemagick", "libjpeg-turbo-progs"]


def install_peers():
    missing = [p for p in PEER_PACKAGES
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def png_chunks(path):
    data = open(path, "rb").read()
    pos, chunks = 8, []
    while pos + 12 <= len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        chunks.append((data[pos + 4:pos + 8].decode("latin-1"), data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return chunks


def png_facts(path):
    """File size, the row filters used, and the inflated image data."""
    chunks = png_chunks(path)
    ihdr = chunks[0][1]
    width, height = struct.unpack(">II", ihdr[:8])
    raw = zlib.decompress(b"".join(d for t, d in chunks if t == "IDAT"))
    row = len(raw) // height
    filters = sorted({raw[y * row] for y in range(height)})
    names = "/".join(["none", "sub", "up", "avg", "paeth"][f] for f in filters)
    return os.path.getsize(path), names, raw


def zlib_on_rows(raw, level, strategy):
    """Seconds and PNG file size of zlib deflating the same filtered rows."""
    start = time.perf_counter()
    z = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
    stream = z.compress(raw) + z.flush()
    seconds = time.perf_counter() - start
    chunks = (len(stream) + 65534) // 65535
    return seconds, 8 + 25 + len(stream) + 12 * chunks + 12


def run_round_robin(cases, runs, cwd):
    """cases: list of (name, argv or shell text); returns {name: [seconds]}."""
    times = {name: [] for name, _ in cases}
    for _ in range(runs):
        for name, command in cases:
            shell = isinstance(command, str)
            start = time.perf_counter()
            result = subprocess.run(command, shell=shell, cwd=cwd, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            elapsed = time.perf_counter() - start
            if result.returncode != 0:
                sys.exit(f"bench: {name} failed ({result.returncode}): {result.stderr.strip()}")
            times[name].append(elapsed)
    return {name: statistics.median(t) for name, t in times.items()}


def host_command(host, statements):
    return [host] + statements


def section_png(hosts, runs, work):
    print(f"\n## BMP to PNG, whole process, medians of {runs} runs, {os.cpu_count()} processors, "
          f"load average {os.getloadavg()[0]:.1f} at the start\n")
    print("| level | program | seconds | ratio to fastest peer | file bytes | filters |")
    print("|---|---|---:|---:|---:|---|")
    have_gm, have_im = shutil.which("gm"), os.path.exists("/usr/bin/convert")
    for level in (7, 9):
        cases, outputs = [], {}
        for label, host in hosts:
            out = f"{label}-{level}.png"
            save = host_command(host, ['GetImage("photo.bmp")', f'SaveImage("{out}", 2, {level}, False)'])
            cases.append((label, save))
            outputs[label] = out
            if label == "pixolantra" and shutil.which("taskset"):
                one = f"{label}-1-{level}.png"
                cases.append((f"{label}, 1 processor", ["taskset", "-c", "0"] + host_command(
                    host, ['GetImage("photo.bmp")', f'SaveImage("{one}", 2, {level}, False)'])))
                outputs[f"{label}, 1 processor"] = one
        # The peers' ones digit 1 (Sub) comes out unfiltered in these builds;
        # 5 is libpng's adaptive choice per row, Sub among the filters it tries.
        if have_gm:
            cases.append(("GraphicsMagick", ["gm", "convert", "photo.bmp", "-quality", f"{level}5", f"gm-{level}.png"]))
            outputs["GraphicsMagick"] = f"gm-{level}.png"
            cases.append(("GraphicsMagick, 1 thread", ["gm", "convert", "-limit", "threads", "1", "photo.bmp",
                                                       "-quality", f"{level}5", f"gm1-{level}.png"]))
            outputs["GraphicsMagick, 1 thread"] = f"gm1-{level}.png"
        if have_im:
            cases.append(("ImageMagick", ["/usr/bin/convert", "-limit", "thread", "1", "photo.bmp",
                                          "-quality", f"{level}5", f"im-{level}.png"]))
            outputs["ImageMagick"] = f"im-{level}.png"
        medians = run_round_robin(cases, runs, work)
        peers = [medians[n] for n in ("GraphicsMagick", "GraphicsMagick, 1 thread", "ImageMagick") if n in medians]
        fastest = min(peers) if peers else None
        ours_raw = None
        for name, _ in cases:
            size, filters, raw = png_facts(os.path.join(work, outputs[name]))
            if ours_raw is None:
                ours_raw = raw
            ratio = f"{fastest / medians[name]:.2f}x faster" if fastest else "-"
            print(f"| {level} | {name} | {medians[name]:.3f} | {ratio} | {size:,} | {filters} |")
        for strategy, title in ((zlib.Z_FILTERED, "Z_FILTERED"), (zlib.Z_DEFAULT_STRATEGY, "default strategy")):
            z = [zlib_on_rows(ours_raw, level, strategy) for _ in range(min(runs, 3))]
            print(f"| {level} | zlib on our rows, one stream, {title} (deflate only) | "
                  f"{statistics.median(s for s, _ in z):.3f} | - | {z[0][1]:,} | sub |")


def section_floors(hosts, runs, work):
    print(f"\n## Native floors, whole process, medians of {runs} runs\n")
    print("| operation | program | seconds | ratio to floor |")
    print("|---|---|---:|---:|")
    mirror = [("cp", ["cp", "photo.bmp", "copy.bmp"])]
    for label, host in hosts:
        mirror.append((label, host_command(host, ['GetImage("photo.bmp")', "RotateImage(True, False, 0)",
                                                  f'SaveImage("{label}-mirror.bmp", 0, 0, False)'])))
    resize = []
    if shutil.which("djpeg") and shutil.which("cjpeg"):
        subprocess.run(host_command(hosts[0][1], ['GetImage("photo.jpg")', "ResizeImage(800, 0, 0, True)",
                                                  'SaveImage("small.bmp", 0, 0, False)']),
                       cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        resize.append(("djpeg + cjpeg",
                       "djpeg photo.jpg > /dev/null && cjpeg -quality 90 -dct float small.bmp > floor.jpg"))
    for label, host in hosts:
        resize.append((label, host_command(host, ['GetImage("photo.jpg")', "ResizeImage(800, 0, 0, True)",
                                                  f'SaveImage("{label}-small.jpg", 1, 90, False)'])))
    for title, cases in (("BMP mirror to BMP", mirror), ("JPEG to 800 x 600 JPEG", resize)):
        medians = run_round_robin(cases, runs, work)
        floor = medians[cases[0][0]]
        for name, _ in cases:
            print(f"| {title} | {name} | {medians[name]:.3f} | {medians[name] / floor:.2f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", help="another build's pixolantra-host, run with the same cases")
    parser.add_argument("--install-peers", action="store_true")
    parser.add_argument("sections", nargs="*", choices=[[], "png", "floors"], default=[])
    args = parser.parse_args()
    sections = args.sections or ["png", "floors"]
    if args.install_peers:
        install_peers()

    host = os.path.join(os.path.abspath(args.build), "pixolantra-host")
    photo = os.path.join(os.path.abspath(args.build), "bench", "pixolantra_photo")
    for path in (host, photo):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench: {path} is missing: cmake --preset release && cmake --build --preset release")
    hosts = [("pixolantra", host)]
    if args.baseline:
        hosts.append(("baseline", os.path.abspath(args.baseline)))

    with tempfile.TemporaryDirectory(prefix="pixolantra-bench-") as work:
        os.environ["PIXOLANTRA_REGISTRY"] = os.path.join(work, "classes")
        subprocess.run([photo, work], check=True)
        if "png" in sections:
            section_png(hosts, args.runs, work)
        if "floors" in sections:
            section_floors(hosts, args.runs, work)


if __name__ == "__main__":
    main()
