#!/usr/bin/env python3
"""Every line the programs can write is in the log-line catalogue, docs/log-lines.md, and the
catalogue lists no line the code no longer writes.

The formats come from tests/docs/logformats.py (which finds them in src/ and tools/; see there
for the logging routes it follows). The catalogue's entries are the table rows whose first cell
is a code span: `` `FORMAT` ``, written as the code has it, with a line feed inside a format as
`\\n` and a tab as `\\t` (a line feed at the end is left out), and `|` as `\\|`.

Usage: check_log_lines.py SOURCE_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logformats  # noqa: E402

CATALOGUE = "docs/log-lines.md"

# The catalogue's section for an untagged line, by where it is written (first match wins).
SECTIONS = [
    ("tools/gxp-hub/", "gxp-hub"),
    ("tools/gxp-panel/", "gxp-panel"),
    ("src/hub/Tcp", "Hub (or, for a start-up reason, Start and stop)"),
    ("src/hub/", "Hub"),
    ("src/nats/", "GXP"),
    ("src/client/", "GXP"),
    ("src/emberplus/", "Router, Ember+"),
    ("src/regions/", "Regions"),
    ("src/crash/", "Crash"),
    ("src/protocol/", "Commands"),
    ("src/load/", "Configuration and reload"),
    ("src/config/", "Configuration and reload"),
    ("src/log/", "Log file"),
    ("src/shell/Resilience", "TxRx and RxOnly"),
    ("src/shell/DeviceSettings", "Settings"),
    ("src/", "Start and stop"),
]


def section_for(tag, where):
    if tag:
        return "the section of tag '%s' (or, for a message box title, Start and stop)" % tag
    for prefix, section in SECTIONS:
        if where.startswith(prefix):
            return "the section '%s'" % section
    return "the section of the program that writes it"


def shown(fmt):
    """A format as the catalogue writes it."""
    return fmt.rstrip("\n").replace("\n", "\\n").replace("\t", "\\t")


def documented(path):
    """{format: line number} of the catalogue's rows."""
    entries = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            row = re.match(r"^\|\s*(`+)(.*?)\1\s*\|", line)
            if not row:
                continue
            text = row.group(2)
            # A code span that starts or ends with a backquote is padded with one blank.
            if text.startswith(" ") and text.endswith(" ") and text.strip():
                text = text[1:-1]
            entries.setdefault(text.replace("\\|", "|"), number)
    return entries


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = {}
    for tag, fmt, where in logformats.extract(root):
        found.setdefault(shown(fmt), []).append((tag, where))
    entries = documented(os.path.join(root, CATALOGUE))
    failures = []
    for fmt, places in sorted(found.items(), key=lambda item: item[1][0][1]):
        if fmt not in entries:
            tag, where = places[0]
            section = section_for(tag, where)
            failures.append("%s lacks the line written at %s:\n    | `%s` | meaning | what to do |"
                            "\n  add that row under %s" % (CATALOGUE, where, fmt, section))
    for fmt, number in sorted(entries.items(), key=lambda item: item[1]):
        if fmt not in found:
            failures.append("%s:%d lists `%s`, which no source in src/ or tools/ writes any more: "
                            "change the row to the line's new text or remove it" %
                            (CATALOGUE, number, fmt))
    print("%d formats in the code, %d rows in %s" % (len(found), len(entries), CATALOGUE))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
