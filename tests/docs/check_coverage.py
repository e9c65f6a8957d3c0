#!/usr/bin/env python3
"""The handbook names everything an operator can write: each command word the code accepts, each
setting it reads and each element and attribute of the configuration files it reads.

  - command words (`word == "X"` in the parsers) are rows of docs/panel-protocol.md in the
    section of their slot: a table row whose first cell's code span starts with the word;
  - settings of dev_NNN.ini (the keys the driver reads from it) are rows of the dev_NNN.ini table
    of docs/configuration.md, and the per-user settings (`Key("/...")`) rows of its ~/.varnox
    table;
  - element and attribute names the loaders read are declared in docs/varnox-config.xsd and
    written as code spans in docs/configuration.md.

A failure names the document, the section and what to add. Links between the documents (and from
the README) must point at a file and heading that exist.

Usage: check_coverage.py SOURCE_DIR
"""
import os
import re
import sys

# (source file, pattern of the words it accepts, document, heading of the section to list them,
# what the word follows in the document's code span)
COMMANDS = [
    ("src/protocol/SwitchCommandParser.cpp", r'word == "([A-Z_]+)"',
     "docs/panel-protocol.md", "Slot 2: switch commands", ""),
    ("src/protocol/MasterCommands.cpp", r'word == "([A-Z_]+)"',
     "docs/panel-protocol.md", "Slot 1: master commands", ""),
    ("src/protocol/MasterCommands.cpp", r'result == "([A-Z_]+)"',
     "docs/panel-protocol.md", "Slot map", ""),
    ("src/crash/CrashScheduler.cpp", r'word == "([A-Z_]+)"',
     "docs/panel-protocol.md", "Slot 7: crash commands", ""),
    ("src/crash/CrashScheduler.cpp", r'kind == "([A-Z_]+)"',
     "docs/panel-protocol.md", "Slot 1: master commands", "REGION_TEST:"),
]
SETTINGS_SOURCE = "src/shell/DeviceSettings.cpp"
CONFIGURATION = "docs/configuration.md"
SCHEMA = "docs/varnox-config.xsd"
# Files whose element and attribute names are the configuration format.
LOADERS = ["src/load", "src/config", "src/regions/RegionMonitor.cpp",
           "src/services/Installation.cpp"]
NAME_PATTERNS = [
    r'(?:IsElement|FindChild)\([^,()]+, *"([A-Za-z_]+)"',
    r'IsSameAs\("([A-Za-z_]+)", *false\)',
    r'(?:Attribute|FindAttribute|NumberAttribute|UnsignedAttribute)\([^,()]+, *"([A-Za-z_]+)"',
    r'GetAttribute\("([A-Za-z_]+)"',
]


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def section(text, heading):
    """The text under a heading, up to the next heading of its level or higher."""
    match = re.search(r"^(#+) " + re.escape(heading) + r"\s*$", text, re.M)
    if not match:
        return None
    level = len(match.group(1))
    end = re.search(r"^#{1,%d} " % level, text[match.end():], re.M)
    return text[match.end():match.end() + end.start()] if end else text[match.end():]


def first_cells(text):
    return [m.group(2) for m in re.finditer(r"^\|\s*(`+)(.*?)\1", text, re.M)]


def anchors(text):
    found = set()
    for heading in re.findall(r"^#+ (.*)$", text, re.M):
        anchor = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(anchor)
    return found


def loader_files(root):
    for entry in LOADERS:
        path = os.path.join(root, entry)
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith(".cpp"):
                    yield os.path.join(entry, name)
        else:
            yield entry


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    failures = []

    for source, pattern, document, heading, prefix in COMMANDS:
        words = sorted(set(re.findall(pattern, read(root, source))))
        if not words:
            failures.append("%s: no command word found with %s (update %s)" %
                            (source, pattern, os.path.relpath(__file__, root)))
        part = section(read(root, document), heading)
        if part is None:
            failures.append("%s has no section '%s'" % (document, heading))
            continue
        spans = [m.group(2).strip() for m in re.finditer(r"(`+)(.+?)(?<!`)\1(?!`)", part)]
        for word in words:
            if not any(re.match(re.escape(prefix + word) + r"(\b|$)", span) for span in spans):
                failures.append("%s, section '%s', does not show the command word %s (accepted "
                                "in %s): add a row `%s%s...` with what it does" %
                                (document, heading, word, source, prefix, word))

    settings = read(root, SETTINGS_SOURCE)
    configuration = read(root, CONFIGURATION)
    ini_part = section(configuration, "dev_NNN.ini") or ""
    user_part = section(configuration, "~/.varnox") or ""
    ini_keys = set(re.findall(r'(?:ReadIniNumber|ReadIniText|ReadLong)\("(/\w+/\w+)"', settings))
    user_keys = set(re.findall(r'Key\("(/\w+/\w+)"\)', settings))
    user_keys |= set(re.findall(r'Key\(wxString::Format\("(/\w+/\w+?)%d"', settings))
    for key in sorted(ini_keys):
        group, name = key.strip("/").split("/")
        rows = [l for l in ini_part.split("\n") if l.startswith("|") and "`[%s]`" % group in l]
        if not any(re.search(r"`%s`" % re.escape(name), l) for l in rows):
            failures.append("%s, section 'dev_NNN.ini', lacks the setting [%s] %s (read in %s): "
                            "add a row with its type, default, use and the line when wrong" %
                            (CONFIGURATION, group, name, SETTINGS_SOURCE))
    for key in sorted(user_keys):
        if "`%s`" % key not in user_part:
            failures.append("%s, section '~/.varnox', lacks the per-user setting %s (read in %s)"
                            % (CONFIGURATION, key, SETTINGS_SOURCE))

    schema = read(root, SCHEMA)
    declared = set(re.findall(r'<xs:(?:element|attribute) name="([A-Za-z_]+)"', schema))
    spans = set(re.findall(r"`([A-Za-z_/]+)`", configuration))
    words = set()
    for span in spans:
        words.update(span.split("/"))
    for source in loader_files(root):
        for pattern in NAME_PATTERNS:
            for name in sorted(set(re.findall(pattern, read(root, source)))):
                if name not in declared:
                    failures.append("%s does not declare '%s', which %s reads: add it where the "
                                    "loader reads it" % (SCHEMA, name, source))
                if name not in words:
                    failures.append("%s does not describe '%s', which %s reads: add it to the "
                                    "table of its element" % (CONFIGURATION, name, source))

    documents = ["README.md", "docs/configuration.md", "docs/panel-protocol.md",
                 "docs/log-lines.md", "docs/operations.md", "docs/architecture.md"]
    for document in documents:
        text = read(root, document)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"\w+://", target):
                continue
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path \
                else document
            if not os.path.exists(os.path.join(root, linked)):
                failures.append("%s links to %s, which does not exist" % (document, target))
                continue
            if anchor and linked.endswith(".md") and anchor not in anchors(read(root, linked)):
                failures.append("%s links to %s: %s has no such heading" %
                                (document, target, linked))

    print("checked command words, settings, configuration names and links")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
