#!/usr/bin/env python3
"""Checks that every include follows the layers (docs/ARCHITECTURE.md):

  the platform's floors, bottom to top; a folder includes its own floor and
  those below it, never a floor above, nor the component:
    0  rtl/ memory/
    1  system/
    2  graphics/ ole/ com/
    3  formats/ metafile/ (the table of formats names the metafile's decoder;
       the metafile records' bitmaps are read by the DIB reader of formats/)
  the component above the platform: codec/, then image/, then addin/; each
  includes the platform and the component folders below it, only C++
  standard headers in angle brackets, and no preprocessor conditional
  (#if, #ifdef, #ifndef, #elif): a platform difference is a backend file.

Usage: check-layers.py ROOT   (the repository)
Prints each offending line and exits 1 when there is any.
"""
import os
import re
import sys

PLATFORM_FLOORS = {"rtl": 0, "memory": 0, "system": 1, "graphics": 2, "ole": 2, "com": 2, "formats": 3, "metafile": 3}
COMPONENT_ORDER = {"codec": 0, "image": 1, "addin": 2}
STANDARD = set("""
algorithm any array atomic bitset cassert cctype cerrno cfloat chrono cinttypes climits clocale cmath
codecvt complex condition_variable csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime
cwchar cwctype deque exception filesystem forward_list fstream functional initializer_list iomanip ios
iosfwd iostream istream iterator limits list locale map memory mutex new numeric optional ostream queue
random ratio regex set sstream stack stdexcept streambuf string string_view system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
""".split())

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b")


def sources(folder):
    for base, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(base, name)


def main():
    root = sys.argv[1]
    src = os.path.join(root, "src")
    faults = []

    def fault(path, number, line, why):
        faults.append("%s:%d: %s  (%s)" % (os.path.relpath(path, root), number, line.strip(), why))

    for floor_name, floor in PLATFORM_FLOORS.items():
        for path in sources(os.path.join(src, "platform", floor_name)):
            for number, line in enumerate(open(path, encoding="utf-8"), 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) != '"' or "/" not in m.group(2):
                    continue
                target = m.group(2).split("/")[0]
                if target in COMPONENT_ORDER:
                    fault(path, number, line, "the platform includes the component")
                elif target in PLATFORM_FLOORS and PLATFORM_FLOORS[target] > floor:
                    fault(path, number, line, "%s/ (floor %d) includes %s/ (floor %d)"
                          % (floor_name, floor, target, PLATFORM_FLOORS[target]))

    for part, order in COMPONENT_ORDER.items():
        for path in sources(os.path.join(src, part)):
            for number, line in enumerate(open(path, encoding="utf-8"), 1):
                if CONDITIONAL.match(line):
                    fault(path, number, line, "a preprocessor conditional in the component")
                m = INCLUDE.match(line)
                if not m:
                    continue
                if m.group(1) == "<":
                    if m.group(2) not in STANDARD:
                        fault(path, number, line, "a header that is not the C++ library's in the component")
                    continue
                target = m.group(2).split("/")[0] if "/" in m.group(2) else part
                if target in COMPONENT_ORDER and COMPONENT_ORDER[target] > order:
                    fault(path, number, line, "%s/ includes %s/, above it" % (part, target))

    for line in faults:
        print("check-layers: " + line)
    if faults:
        return 1
    print("check-layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
