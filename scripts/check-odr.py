#!/usr/bin/env python3
"""Fails when a function is defined in two translation units of the given
static libraries in a way the linker does not check: out of line (T) in one
object and inline or out of line in another. Identical inline copies (W in
every object) are what inline functions are and pass. Run it over objects
built without optimisation, where inline functions are emitted.

Usage: check-odr.py LIBRARY.a ...
"""
import collections
import subprocess
import sys


def main(libraries):
    listing = subprocess.run(["nm", "-A", "--defined-only"] + libraries, check=True,
                             capture_output=True, text=True).stdout
    objects = collections.defaultdict(lambda: collections.defaultdict(set))
    for line in listing.splitlines():
        # library.a:object.o:address T symbol
        fields = line.split()
        if len(fields) != 3 or fields[1] not in ("T", "W"):
            continue
        place = fields[0].split(":")
        if len(place) < 3:
            continue
        objects[fields[2]][fields[1]].add(place[-2])
    clashes = []
    for symbol, kinds in objects.items():
        strong, weak = kinds.get("T", set()), kinds.get("W", set())
        if len(strong) > 1 or (strong and weak - strong):
            clashes.append((symbol, kinds))
    for symbol, kinds in sorted(clashes):
        name = subprocess.run(["c++filt", symbol], capture_output=True, text=True).stdout.strip()
        where = "; ".join(f"{'out of line' if k == 'T' else 'inline'} in {', '.join(sorted(v))}"
                          for k, v in sorted(kinds.items()))
        print(f"check-odr: {name} is defined twice: {where}", file=sys.stderr)
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
