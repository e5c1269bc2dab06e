#!/usr/bin/env python3
"""Checks that the Russian user guide keeps up with the code: every fixed
message text that the component's sources raise, and every member's Russian
and English name from the member rows, appear in docs/ru/README.md.

Usage: check-guide.py [SOURCE-ROOT]   (exit status 1 with a list of what is missing)
"""
import os
import re
import sys

# A literal handed to the failure type, to the conversion into the
# component's code page, to the error report, or to libpng's error routine.
MESSAGE = re.compile(
    r'\b(?:Failure|RangeError|SizeRefused|Cp1251|ReportFailure|png_error)\s*\(\s*(?:[\w.>-]+\s*,\s*)?'
    r'(?:std::string\s*\(\s*)?"((?:[^"\\]|\\.)*)"')
# Message constants (kInvalidBitmap = "...") and texts set aside for a report
# (fixed = "...", message = "...").
CONSTANT = re.compile(r'(?:constexpr\s+const\s+char\s*\*\s*kInvalid\w*|\b(?:fixed|message)\s*)=\s*"((?:[^"\\]|\\.)*)"')
# Any literal with Cyrillic letters: the component's own texts are Russian.
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CYRILLIC = re.compile(r'[\u0400-\u04FF]')
MEMBER_ROW = re.compile(r'\{"([^"]+)",\s*"([^"]+)",\s*\d+,')


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), text)


def main(root):
    with open(os.path.join(root, "docs", "ru", "README.md"), encoding="utf-8") as f:
        guide = f.read()
    missing = []
    checked = 0
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                source = f.read()
            rel = os.path.relpath(path, root)
            if name == "members.h":
                for russian, english in MEMBER_ROW.findall(source):
                    for member in (russian, english):
                        if "`%s`" % member not in guide and member not in guide:
                            missing.append("%s: member %s" % (rel, member))
                continue
            code = re.sub(r'//[^\n]*|/\*.*?\*/', '', source, flags=re.S)
            russian = [t for t in LITERAL.findall(code) if CYRILLIC.search(t)]
            for literal in MESSAGE.findall(code) + CONSTANT.findall(code) + russian:
                text = unescape(literal).strip()
                # Fragments between the pieces a message is built from (". ",
                # ")") say nothing by themselves.
                if len(text) < 4:
                    continue
                checked += 1
                if text not in guide:
                    missing.append("%s: message text '%s'" % (rel, text))
    if missing:
        print("docs/ru/README.md lacks (add it to the table of the \"Сообщения\" section):")
        print("\n".join("  " + m for m in sorted(set(missing))))
        return 1
    print("check-guide: all %d message texts and every member name are in docs/ru/README.md" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
