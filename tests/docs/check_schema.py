#!/usr/bin/env python3
"""The configuration schema (docs/varnox-config.xsd) accepts the configurations we ship and test
with, and refuses what the driver would skip or misread.

  - examples/config/varnox_012.xml and installation.xml must validate;
  - every whole configuration a test writes as one raw string literal (a `R"(<varnox>...)"`
    that is well-formed XML) must validate (the composed fixtures of tests/support/Fixtures.h
    are checked by FixtureSchemaTest);
  - each fenced ```xml block of docs/configuration.md must validate: a whole `<varnox>` or
    `<installation>` file as it stands, a recipe's fragment (a `<source>`, `<workstation>`,
    `<network>`, ...) placed where it belongs in a file (FRAGMENT_PLACES);
  - the first of those, the annotated example, must be examples/config/varnox_012.xml with
    comments of its own: the same elements, attributes and texts;
  - a table of faulty files (one change each to the example) must be refused, so the schema
    cannot quietly grow lax.

Usage: check_schema.py SOURCE_DIR   (needs xmllint, from Debian's libxml2-utils)
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

# Changes to the example configuration the schema must refuse: (what, old, new).
FAULTS = [
    ("a misspelt attribute", 'slot_base="21"', 'slotbase="21"'),
    ("a switch number past the slot map", 'slot_base="23"', 'slot_base="200"'),
    ("a platform without a position", ' position="2">\n        <switch id="Main" slot_base="13">',
     '>\n        <switch id="Main" slot_base="13">'),
    ("a second level type (only the first is read)", '</level_type>',
     '</level_type><level_type name="Extra"><router>MAIN</router></level_type>'),
    ("a source without its switch type", ' switch_type="Stereo" name="Sport"', ' name="Sport"'),
    ("a network list that is not a number list", '<networks>1-2</networks>',
     '<networks>north</networks>'),
    ("a region outside slots 4001 to 4009", '<regions_crash timeout="3600" heartbeat="30"/>',
     '<regions_crash timeout="3600" heartbeat="30"><site slot="4010" name="X" key="k"/>'
     '</regions_crash>'),
    ("a timeout that is not a number", 'timeout="3600"', 'timeout="an hour"'),
    ("a section written twice", '</workstations>', '</workstations><workstations/>'),
]


def xmllint(schema, path):
    result = subprocess.run(["xmllint", "--noout", "--schema", schema, path],
                            capture_output=True, text=True, timeout=60)
    return result.returncode, result.stderr.strip()


def fixtures(root):
    """(where, text) of every whole configuration in the tests' raw string literals."""
    found = []
    for directory, _, files in os.walk(os.path.join(root, "tests")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8") as f:
                source = f.read()
            for match in re.finditer(r'R"([^(\s]*)\((.*?)\)\1"', source, re.S):
                text = match.group(2).strip()
                if re.match(r'(<\?xml[^>]*\?>\s*)?<varnox>', text) and text.endswith("</varnox>"):
                    line = source.count("\n", 0, match.start()) + 1
                    found.append(("%s:%d" % (os.path.relpath(path, root), line), text))
    return found


# Where a fragment of a recipe goes in a whole file: its first element -> (before, after).
FRAGMENT_PLACES = {
    "source": ("<varnox><sources>", "</sources></varnox>"),
    "workstation": ("<varnox><workstations>", "</workstations></varnox>"),
    "network": ("<varnox><networks>", "</networks></varnox>"),
    "regions_crash": ("<varnox>", "</varnox>"),
    "crash_platform": ("<varnox>", "</varnox>"),
    "router": ("<installation>", "</installation>"),
}


def document_examples(root):
    """(where, text) of the xml blocks of docs/configuration.md: whole files as they stand,
    recipe fragments placed in a file of their own."""
    path = os.path.join(root, "docs", "configuration.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = []
    for match in re.finditer(r'^( *)```xml\n(.*?)^\1```', text, re.S | re.M):
        indent = match.group(1)
        block = "\n".join(l[len(indent):] for l in match.group(2).split("\n"))
        line = text.count("\n", 0, match.start()) + 1
        where = "docs/configuration.md:%d" % line
        first = re.match(r'(?:<\?xml[^>]*\?>\s*)?(?:<!--.*?-->\s*)*<(\w+)', block, re.S)
        name = first.group(1) if first else ""
        if name in ("varnox", "installation"):
            found.append((where, block))
        elif name in FRAGMENT_PLACES:
            before, after = FRAGMENT_PLACES[name]
            found.append((where, before + block + after))
        else:
            found.append((where, "<unplaced-fragment-%s/>" % (name or "without-element")))
    return found


def canonical(text):
    """Elements, attributes and texts, without comments or layout."""
    def walk(element):
        return (element.tag, sorted(element.attrib.items()), (element.text or "").strip(),
                [walk(child) for child in element])
    return walk(ElementTree.fromstring(text.encode("utf-8")))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    schema = os.path.join(root, "docs", "varnox-config.xsd")
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        def check(where, text):
            path = os.path.join(folder, "config.xml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return xmllint(schema, path)

        for name in ("varnox_012.xml", "installation.xml"):
            status, error = xmllint(schema, os.path.join(root, "examples", "config", name))
            if status != 0:
                failures.append("examples/config/%s does not validate against "
                                "docs/varnox-config.xsd:\n%s" % (name, error))

        found = fixtures(root)
        if not found:
            failures.append("no configuration fixture found in tests/ (R\"(<varnox>...)\")")
        for where, text in found:
            status, error = check(where, text)
            if status != 0:
                failures.append("the test fixture at %s does not validate against "
                                "docs/varnox-config.xsd:\n%s" % (where, error))

        examples = document_examples(root)
        if not examples:
            failures.append("docs/configuration.md shows no whole configuration in an xml block")
        for where, text in examples:
            status, error = check(where, text)
            if status != 0:
                failures.append("the example at %s does not validate against "
                                "docs/varnox-config.xsd:\n%s" % (where, error))

        with open(os.path.join(root, "examples", "config", "varnox_012.xml"),
                  encoding="utf-8") as f:
            example = f.read()
        annotated = [text for _, text in examples if "<varnox>" in text]
        if annotated and canonical(annotated[0]) != canonical(example):
            failures.append("the annotated example of docs/configuration.md (section 'An annotated "
                            "example') differs from examples/config/varnox_012.xml: copy the "
                            "change into the document")
        for what, old, new in FAULTS:
            if old not in example:
                failures.append("the fault '%s' no longer applies to examples/config/"
                                "varnox_012.xml (it lacks %r): update FAULTS in %s" %
                                (what, old, os.path.relpath(__file__, root)))
                continue
            status, _ = check(what, example.replace(old, new, 1))
            if status == 0:
                failures.append("docs/varnox-config.xsd accepts %s" % what)

    print("checked the example, %d test fixtures, %d handbook examples and %d faults" %
          (len(found), len(examples), len(FAULTS)))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
