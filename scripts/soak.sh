#!/usr/bin/env bash
# Soak run: one pixolantra-host process, one object, many mixed statements
# (loads of every kind, every operation, saves, BinaryData and deliberate
# failures), while the process's resident memory and open descriptors are
# sampled from /proc. Prints statements per second, peak resident memory and
# the descriptors seen, and fails when either grows over the run.
#
#   soak.sh [--statements N] [--host PATH]
#
# N defaults to 10000, the host to build/release/pixolantra-host (an
# optimised build: a sanitizer's allocator holds freed memory back and
# would look like growth). Growth: the median resident memory of the last
# quarter of the run above that of the second quarter (after warm-up) by more
# than max(4 MiB, 10 %); or more descriptors always open in the last quarter
# than in the second (the least number sampled rises when one is kept open;
# the final moments, when the process closes everything, do not count).
# PX_SOAK_MESSAGES=1 lists the component's failure messages with their counts.
# Linux only (/proc).
set -euo pipefail
cd "$(dirname "$0")/.."

statements=10000
host=build/release/pixolantra-host
while [ $# -gt 0 ]; do
  case $1 in
    --statements) statements=${2:?}; shift 2 ;;
    --host) host=${2:?}; shift 2 ;;
    *) echo "usage: soak.sh [--statements N] [--host PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$host" ] || { echo "soak: no host program at $host (build the release preset first)" >&2; exit 2; }
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")

work=$(mktemp -d "${TMPDIR:-/tmp}/pixolantra-soak.XXXXXX")
[ -n "${PX_SOAK_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export PIXOLANTRA_REGISTRY="$work/registry/classes"
mkdir -p "$work/registry" "$work/in" "$work/out"

# The host stops at the first failure unless told to keep going (where it
# has the option); the soak's failures are deliberate. The help is read
# whole before it is searched: a reader that stops early (grep -q in a pipe)
# would kill the host with SIGPIPE, and pipefail would read that as "no".
host_options=()
help_text=$("$host" --help 2>/dev/null || true)
case "$help_text" in *--keep-going*) host_options+=(--keep-going) ;; esac

# Fixtures: the saved fuzz inputs of every kind, larger pictures made from
# one of them by the host itself, and files that must fail to load.
cp fuzz/corpus/bmp/*.bmp fuzz/corpus/gif/*.gif fuzz/corpus/icon/*.ico fuzz/corpus/jpeg/*.jpg \
   fuzz/corpus/png/*.png fuzz/corpus/metafile/*.emf fuzz/corpus/metafile/*.wmf "$work/in/"
"$host" "${host_options[@]}" >/dev/null <<EOF
GetImage("$work/in/rgb24.bmp")
ResizeImage(640, 480, 0, False)
SaveImage("$work/in/large.bmp", 0, 0, False)
SaveImage("$work/in/large.jpg", 1, 85, False)
SaveImage("$work/in/large.png", 2, 6, False)
RotateImage(False, False, 1)
SaveImage("$work/in/tall.jpg", 1, 0, False)
EOF
head -c 900 "$work/in/large.jpg" >"$work/in/truncated.jpg"
head -c 300 "$work/in/large.png" >"$work/in/truncated.png"
printf 'not a picture\n' >"$work/in/text.bmp"
: >"$work/in/empty.gif"
for f in large.bmp large.jpg large.png tall.jpg; do
  [ -s "$work/in/$f" ] || { echo "soak: making the fixture $f failed" >&2; exit 1; }
done

# The clipboard holds an icon for the whole run; the host's own temporary
# files go to the work folder.
host_options+=(--clipboard "$work/in/two-sizes.ico")
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
exec python3 - "$host" "$work" "$statements" "${host_options[@]}" <<'PYTHON'
import os, subprocess, sys, time

host, work, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
options = sys.argv[4:]
inp, out = os.path.join(work, "in"), os.path.join(work, "out")

def q(path):
    return '"' + path.replace('"', '""') + '"'

names = sorted(os.listdir(inp))
# Icons load from the clipboard (the host puts one there), not by file name.
good = [n for n in names if not n.startswith(("truncated", "text", "empty")) and not n.endswith(".ico")]
bad = [q(os.path.join(inp, n)) for n in names if n not in good]
bad += [q(os.path.join(inp, "missing.png")), q(os.path.join(inp, "no-extension"))]
loads = [q(os.path.join(inp, n)) for n in good] + ['""']
marks = [q(os.path.join(inp, n)) for n in ("rgba-interlaced.png", "palette-trns.png", "pal8.bmp",
                                            "small.jpg", "shapes.emf", "alpha.ico")]
crops = ["1, 1, 1, 1, False", "10, 5, 0, 20, True", "0, 0, 0, 0, False", "3, 0, 2, 0, False",
         "49, 49, 49, 49, True", "100000, 0, 0, 0, False"]
rotates = ["True, False, 0", "False, True, 0", "True, True, 0", "False, False, 1",
           "False, False, -1", "False, False, 0"]
resizes = ["320, 240, 0, False", "200, 0, 0, True", "0, 90, 0, True", "0, 0, -50, False",
           "0, 0, 30, False", "64, 64, 0, False"]
saves = [("bmp", "0, 0"), ("jpg", "1, 85"), ("png", "2, 0"), ("png", "2, 9"), ("jpg", "1, 0"),
         ("bmp", "3, 0")]
failures = ['CropImage("x", 0, 0, 0, False)', 'RotateImage(True, "maybe", 0)',
            'ResizeImage(0, 0, -100, False)', 'AddWatermark({missing}, 1, 50)',
            'SaveImage({nodir}, 2, 0, False)', 'ResizeImage(1, 1, 0, "x")']

def round_of(r):
    """One round: a load, every operation, saves and their reloads, BinaryData and failures."""
    k = r // len(loads)   # the parameters move on once every fixture has been loaded
    s = [f"GetImage({loads[r % len(loads)]})", "ImageSize", "Width", "Height",
         f"CropImage({crops[k % len(crops)]})",
         f"RotateImage({rotates[(k + r) % len(rotates)]})",
         f"ResizeImage({resizes[(k + 2 * r) % len(resizes)]})",
         f"AddWatermark({marks[r % len(marks)]}, {(r + k) % 8}, {(37 * r) % 101})"]
    ext, args = saves[r % len(saves)]
    target = q(os.path.join(out, f"a{r % 4}.{ext}"))
    moved = q(os.path.join(out, f"b{r % 4}.{ext}"))
    s += [f"SaveImage({target}, {args}, False)", "BinaryData",
          f"GetImage({target})", f"SaveImage({moved}, {args}, True)",   # deletes the one just loaded
          "ImageSize",
          f"GetImage({bad[r % len(bad)]})",
          failures[r % len(failures)].format(missing=q(os.path.join(inp, "missing.png")),
                                             nodir=q(os.path.join(out, "no", "such", "folder.png"))),
          "Close()", "ImageSize",
          'SaveImage(' + q(os.path.join(out, "nothing.bmp")) + ', 0, 0, False)',   # no image: fails
          "BinaryData"]
    return s

lines, r = [], 0
while len(lines) < total:
    lines += round_of(r)
    r += 1
lines = lines[:total]
# A known last statement, to see that the host ran them all.
lines += [f"GetImage({q(os.path.join(inp, 'large.png'))})", "ImageSize"]
script = os.path.join(work, "statements.txt")
with open(script, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")

samples = []   # (seconds, resident KiB, descriptors)
peak = 0
stdout_path, stderr_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
with open(script, "rb") as stdin, open(stdout_path, "wb") as so, open(stderr_path, "wb") as se:
    start = time.monotonic()
    proc = subprocess.Popen([host] + options, stdin=stdin, stdout=so, stderr=se, cwd=work)
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as st:
                fields = dict(l.split(":", 1) for l in st if ":" in l)
            rss = int(fields["VmRSS"].split()[0])
            peak = max(peak, int(fields["VmHWM"].split()[0]))
            fds = len(os.listdir(f"/proc/{proc.pid}/fd"))
            samples.append((time.monotonic() - start, rss, fds))
        except (OSError, KeyError, ValueError):
            pass   # the process ended between the poll and the read
        time.sleep(0.005)
    elapsed = time.monotonic() - start
status = proc.returncode

with open(stdout_path, "rb") as f:
    printed = f.read().decode("utf-8", "replace").splitlines()
with open(stderr_path, "rb") as f:
    messages = [l for l in f.read().decode("utf-8", "replace").splitlines() if "Pixolantra:" in l]
reported = len(messages)

problems = []
if status not in (0, 1):
    problems.append(f"the host ended with status {status}")
if not printed or printed[-1].strip() != "640x480":
    problems.append("the host did not run every statement (the last one should print 640x480)")
if len(samples) < 8:
    problems.append(f"only {len(samples)} samples: too short a run to judge growth (give more statements)")

def median(values):
    values = sorted(values)
    return values[len(values) // 2]

print(f"soak: {total} statements in {elapsed:.1f} s, {total / elapsed:.0f} statements/s, "
      f"{reported} failures reported by the component")
if samples:
    n = len(samples)
    warm = samples[n // 4: n // 2]
    # The last samples may catch the process closing everything as it ends.
    end = samples[3 * n // 4: n - max(2, n // 50)]
    if warm and end:
        rss_warm = median(s[1] for s in warm)
        rss_end = median(s[1] for s in end)
        fds_warm = min(s[2] for s in warm)
        fds_end = min(s[2] for s in end)
        print(f"soak: peak resident {peak / 1024:.1f} MiB; resident median {rss_warm / 1024:.1f} MiB "
              f"after warm-up, {rss_end / 1024:.1f} MiB at the end ({n} samples)")
        print(f"soak: open descriptors {min(s[2] for s in samples)} to {max(s[2] for s in samples)} "
              f"(always open: {fds_warm} after warm-up, {fds_end} at the end)")
        margin = max(4 * 1024, rss_warm // 10)
        if rss_end - rss_warm > margin:
            problems.append(f"resident memory grew by {(rss_end - rss_warm) / 1024:.1f} MiB "
                            f"(more than {margin / 1024:.1f} MiB)")
        if fds_end > fds_warm:
            problems.append(f"open descriptors grew from {fds_warm} to {fds_end}")
if os.environ.get("PX_SOAK_MESSAGES"):
    import collections
    for text, count in collections.Counter(m.replace(work, "WORK") for m in messages).most_common():
        print(f"{count:6} {text}")
for p in problems:
    print("soak: FAILED: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PYTHON
