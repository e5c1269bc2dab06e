#!/usr/bin/python3
"""Builds the two forms of the user guide from its one Markdown source, with
Debian's python3-markdown:

  build-guide.py SOURCE.md FOLDER
      writes FOLDER/Руководство.html (the guide with its pictures, which
      FOLDER/images/ must hold by then or later) and FOLDER/README.ru.txt
      (plain text for Notepad: UTF-8 with a byte-order mark, CR LF, no line
      over 100 characters, tables as aligned text, no Markdown markup);
  build-guide.py --pictures SOURCE.md
      prints the guide's pictures, one a line: the picture's path, a tab, and
      its caption, which is the statement (or statements, "; " between them)
      that makes it from the sample picture.

Both forms come from the same HTML that the converter makes: the text form
is laid out from its tree. Exit status 1 when the text cannot be laid out
within 100 characters.
"""
import html
import html.parser
import re
import sys
import textwrap

import markdown

WIDTH = 100       # no line of the text form is longer
PARAGRAPH = 78    # running text is wrapped at this width
NBSP = "\u00a0"   # a space that the wrapping keeps; a plain space in the output
PICTURE = re.compile(r"!\[([^\]]*)\]\(([^)\s]+)\)")
TITLE = "Pixolantra — руководство пользователя"
STYLE = """
body { font-family: "Segoe UI", Tahoma, Arial, sans-serif; max-width: 60em; margin: 2em auto;
       padding: 0 1em; line-height: 1.45; color: #1b1b1b; }
h1, h2, h3 { line-height: 1.2; } h2 { border-bottom: 1px solid #ccc; padding-bottom: .2em; margin-top: 2em; }
code, pre { font-family: Consolas, "Courier New", monospace; background: #f4f4f4; }
code { padding: 0 .2em; } pre { padding: .6em .8em; overflow-x: auto; border: 1px solid #e0e0e0; }
pre code { padding: 0; background: none; }
table { border-collapse: collapse; margin: .8em 0; } th, td { border: 1px solid #ccc; padding: .3em .5em;
       vertical-align: top; text-align: left; } th { background: #f0f0f0; }
figure { display: inline-block; margin: .5em 1em .5em 0; vertical-align: top; }
figure img { border: 1px solid #999; image-rendering: pixelated; }
figcaption { font-size: .9em; margin-top: .2em; }
"""


def pictures(source):
    return [(m.group(2), m.group(1)) for m in PICTURE.finditer(source)]


def to_html(source):
    body = markdown.markdown(source, extensions=["tables", "fenced_code"], output_format="html")
    # A picture alone in its paragraph is a figure captioned with its statement.
    def figure(m):
        alt, src = m.group(1), m.group(2)
        return ('<figure><img src="%s" alt="%s"><figcaption><code>%s</code></figcaption></figure>'
                % (src, alt, alt))
    body = re.sub(r'<p><img alt="([^"]*)" src="([^"]*)"\s*/?></p>', figure, body)
    return ('<!DOCTYPE html>\n<html lang="ru">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n'
            '<style>%s</style>\n</head>\n<body>\n%s\n</body>\n</html>\n' % (html.escape(TITLE), STYLE, body))


# ---- the HTML as a tree, for the text form ----

class Node:
    def __init__(self, tag, attrs=None, parent=None):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs or {}), parent, []


class TreeBuilder(html.parser.HTMLParser):
    VOID = {"img", "br", "hr", "meta"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("root")
        self.current = self.root

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        if tag not in self.VOID:
            self.current = node

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        self.current.children.append(data)


def inline_text(node):
    """The text of an inline run: markup dropped, code as it is, spaces joined."""
    if isinstance(node, str):
        return node
    if node.tag == "br":
        return "\n"
    if node.tag == "img":
        return node.attrs.get("alt", "")
    text = "".join(inline_text(c) for c in node.children)
    if node.tag == "code" and len(text) <= 40 and (node.parent is None or node.parent.tag != "pre"):
        text = text.replace(" ", NBSP)  # a short code span is not broken across lines
    return text


def words(text):
    return re.sub(r"[ \t\r\n]+", " ", text).strip(" ")


def wrap(text, width, first="", rest=""):
    # Lines break at spaces only: a word, a message or a command longer than
    # the line stands on a line of its own (the 100-character check decides).
    lines = textwrap.wrap(words(text), width=width, initial_indent=first, subsequent_indent=rest,
                          break_long_words=False, break_on_hyphens=False) or [first.rstrip()]
    return lines


def layout_table(table):
    """A table as aligned columns when every column can be as wide as its
    longest word; otherwise each row as a paragraph (its first cell, then the
    other cells indented under their headings). No cell's word is cut."""
    rows = []
    for tr in iter_tags(table, "tr"):
        rows.append([words(inline_text(c)) for c in tr.children if not isinstance(c, str) and c.tag in ("th", "td")])
    header = bool(list(iter_tags(table, "th")))
    columns = max(len(r) for r in rows)
    rows = [r + [""] * (columns - len(r)) for r in rows]
    gap = 2
    room = WIDTH - gap * (columns - 1)
    natural = [max(len(r[i]) for r in rows) for i in range(columns)]
    # Words as textwrap sees them: a short code span joined by no-break
    # spaces is one word.
    longest_word = [max([len(w) for r in rows for w in r[i].split(" ")] or [0]) for i in range(columns)]
    if sum(longest_word) > room:
        return layout_rows(rows, header)
    widths = natural[:]
    if sum(widths) > room:
        # Each column gets at least its longest word; narrow columns (names,
        # types, values) keep their whole width where that fits; the rest of
        # the room goes to the columns that want more, in proportion.
        floor = longest_word[:]
        narrow = [natural[i] if natural[i] <= 24 else floor[i] for i in range(columns)]
        if sum(narrow) <= room:
            floor = narrow
        widths = floor[:]
        spare = room - sum(widths)
        want = [natural[i] - widths[i] for i in range(columns)]
        while spare > 0 and sum(want) > 0:
            total = sum(want)
            given = 0
            for i in range(columns):
                share = min(want[i], max(1 if want[i] else 0, spare * want[i] // total))
                share = min(share, spare - given)
                widths[i] += share
                want[i] -= share
                given += share
            if given == 0:
                break
            spare -= given
    cells = [[textwrap.wrap(c, width=max(1, widths[i]), break_long_words=False, break_on_hyphens=False) or [""]
              for i, c in enumerate(r)] for r in rows]
    multi = any(len(c) > 1 for r in cells for c in r)
    out = []
    for k, r in enumerate(cells):
        height = max(len(c) for c in r)
        for j in range(height):
            parts = [(c[j] if j < len(c) else "").ljust(widths[i]) for i, c in enumerate(r)]
            out.append((" " * gap).join(parts).rstrip())
        if k == 0 and header:
            out.append((" " * gap).join("-" * w for w in widths))
        elif multi and k < len(cells) - 1:
            out.append("")
    return out


def layout_rows(rows, header):
    """Each row as a paragraph: the first cell, then every other cell that is
    not empty, indented, after its column's heading."""
    names = rows[0] if header else [""] * len(rows[0])
    out = []
    for r in rows[1:] if header else rows:
        if out:
            out.append("")
        out.extend(wrap(r[0], WIDTH))
        for name, cell in zip(names[1:], r[1:]):
            if cell:
                out.extend(wrap((name + " — " if name else "") + cell, PARAGRAPH, "    ", "    "))
    return out


def iter_tags(node, tag):
    for c in node.children:
        if isinstance(c, str):
            continue
        if c.tag == tag:
            yield c
        yield from iter_tags(c, tag)


def blocks(node, indent=""):
    """The text lines of a block element's children, blank lines between blocks."""
    out = []

    def add(lines):
        if out and out[-1] != "":
            out.append("")
        out.extend(lines)

    run = []  # loose inline content (inside a list item)

    def flush():
        if run:
            text = "".join(inline_text(x) for x in run)
            if words(text):
                add(wrap(text, PARAGRAPH, indent, indent))
            run.clear()

    for c in node.children:
        if isinstance(c, str) or c.tag in ("code", "strong", "em", "a", "img", "br", "span"):
            run.append(c)
            continue
        flush()
        tag = c.tag
        if tag == "h1":
            title = words(inline_text(c))
            add(["=" * len(title), title, "=" * len(title)])
        elif tag == "h2":
            title = words(inline_text(c))
            add([title, "=" * len(title)])
        elif tag == "h3":
            title = words(inline_text(c))
            add([title, "-" * len(title)])
        elif tag == "p":
            add(wrap(inline_text(c), PARAGRAPH, indent, indent))
        elif tag == "figure":
            img = next(iter_tags(c, "img"))
            add(wrap("[Картинка в Руководство.html: %s]" % img.attrs.get("alt", ""), PARAGRAPH, indent,
                     indent + "  "))
        elif tag == "pre":
            code = inline_text(c).rstrip("\n")
            add([(indent + "    " + line).rstrip() for line in code.split("\n")])
        elif tag in ("ul", "ol"):
            lines = []
            number = 0
            for li in c.children:
                if isinstance(li, str) or li.tag != "li":
                    continue
                number += 1
                mark = "- " if tag == "ul" else "%d. " % number
                inner = blocks(li, indent + " " * len(mark))
                while inner and inner[0] == "":
                    inner.pop(0)
                if inner:
                    first = inner[0]
                    inner[0] = indent + mark + first[len(indent) + len(mark):]
                # Items of a tight list follow each other without blank lines.
                if lines and any(not isinstance(x, str) and x.tag == "p" for x in li.children):
                    lines.append("")
                lines.extend(inner)
            add(lines)
        elif tag == "table":
            add([indent + line for line in layout_table(c)])
        elif tag == "hr":
            add([indent + "-" * 40])
        else:
            inner = blocks(c, indent)
            if inner:
                add(inner)
    flush()
    return out


BLOCKS = {"p", "li", "td", "th", "tr", "h1", "h2", "h3", "pre", "ul", "ol", "table", "body", "div"}


def plain_text(node):
    """The words of a tree, block by block (a figure's caption is laid out
    from its picture's text, in brackets, and left out here)."""
    if isinstance(node, str):
        return node
    if node.tag in ("figure", "img"):
        return " "
    inner = "".join(plain_text(c) for c in node.children)
    return " %s " % inner if node.tag in BLOCKS else inner


def to_text(page):
    builder = TreeBuilder()
    builder.feed(page)
    body = next(iter_tags(builder.root, "body"))
    lines = blocks(body)
    lines = [l.replace(NBSP, " ") for l in lines]
    # Every word of the guide is in the text form whole: wrapping and tables
    # break lines at spaces only.
    laid_out = set(" ".join(lines).split())
    cut = sorted({w for w in plain_text(body).replace(NBSP, " ").split() if w not in laid_out})
    if cut:
        raise SystemExit("build-guide: words cut or lost in the text form: %s" % " ".join(cut[:20]))
    too_long = [l for l in lines if len(l) > WIDTH]
    if too_long:
        raise SystemExit("build-guide: lines over %d characters:\n%s" % (WIDTH, "\n".join(too_long)))
    return "\ufeff" + "\r\n".join(lines).rstrip() + "\r\n"


def main(argv):
    if len(argv) == 2 and argv[0] == "--pictures":
        source = open(argv[1], encoding="utf-8").read()
        for path, caption in pictures(source):
            print("%s\t%s" % (path, caption))
        return 0
    if len(argv) != 2:
        raise SystemExit(__doc__)
    source = open(argv[0], encoding="utf-8").read()
    page = to_html(source)
    with open(argv[1] + "/Руководство.html", "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page)
    with open(argv[1] + "/README.ru.txt", "w", encoding="utf-8", newline="") as f:
        f.write(to_text(page))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
