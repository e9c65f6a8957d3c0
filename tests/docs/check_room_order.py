#!/usr/bin/env python3
"""The rooms of src/ (its top folders) keep the downward order written in docs/architecture.md:
a file includes only headers of its own room or of rooms below it, so no two rooms include each
other, directly or round a longer loop. Inside one room files may include each other freely.

The order is the table under the heading "Rooms, top to bottom" of docs/architecture.md: each row
whose first cell is a code span `name/` is a room, the first row the top. Files directly in src/
(the program's main) stand above every room.

A failure names the including file and line, the include and why: it runs up the order, it closes
a loop between rooms (with the includes that make the loop), a folder of src/ is missing from the
table, or the table names a folder that does not exist.

Usage: check_room_order.py SOURCE_DIR
"""
import os
import re
import sys

ORDER_DOCUMENT = "docs/architecture.md"
ORDER_HEADING = "Rooms, top to bottom"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def written_order(root):
    """The rooms of the order table, top first; None when the document has no such table."""
    with open(os.path.join(root, ORDER_DOCUMENT), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^(#+) " + re.escape(ORDER_HEADING) + r"\s*$", text, re.M)
    if not match:
        return None
    level = len(match.group(1))
    rest = text[match.end():]
    end = re.search(r"^#{1,%d} " % level, rest, re.M)
    body = rest[:end.start()] if end else rest
    return re.findall(r"^\|\s*`([A-Za-z0-9_]+)/`\s*\|", body, re.M)


def includes(root):
    """(including file, line number, include text, room of the file, room of the include) for
    every quoted include in src/ that names a file of src/. The room of a file directly in src/
    is None."""
    src = os.path.join(root, "src")
    found = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            room = relative.split(os.sep)[0] if os.sep in relative else None
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if "/" not in target or not os.path.isfile(os.path.join(src, target)):
                        continue
                    found.append(("src/" + relative.replace(os.sep, "/"), number, target, room,
                                  target.split("/")[0]))
    return found


def loops(edges):
    """Loops between rooms: for each strongly connected set of more than one room (Tarjan), one
    shortest loop through it, as a list of rooms that starts and ends with the same room."""
    graph = {}
    for source, target in edges:
        graph.setdefault(source, set()).add(target)
        graph.setdefault(target, set())
    index, low, stack, on_stack, components = {}, {}, [], set(), []

    def connect(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                connect(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            connect(node)
    result = []
    for component in components:
        members = set(component)
        best = None
        for start in component:
            # Breadth first from start back to start, inside the component.
            previous = {start: None}
            queue = [start]
            path = None
            while queue and path is None:
                node = queue.pop(0)
                for nxt in sorted(graph[node] & members):
                    if nxt == start:
                        path = [start]
                        walk = node
                        while walk != start:
                            path.insert(1, walk)
                            walk = previous[walk]
                        path.append(start)
                        break
                    if nxt not in previous:
                        previous[nxt] = node
                        queue.append(nxt)
            if path and (best is None or len(path) < len(best)):
                best = path
        result.append((component, best))
    return result


def check(root):
    """Every failure of the tree at `root`, as text; empty when the order holds."""
    order = written_order(root)
    if not order:
        return ["%s: no table of rooms under the heading \"%s\"" % (ORDER_DOCUMENT, ORDER_HEADING)]
    failures = []
    rank = {room: position for position, room in enumerate(order)}
    folders = sorted(name for name in os.listdir(os.path.join(root, "src"))
                     if os.path.isdir(os.path.join(root, "src", name)))
    for folder in folders:
        if folder not in rank:
            failures.append("src/%s/ is not in the order of rooms: add a row `%s/` to the table "
                            "\"%s\" of %s" % (folder, folder, ORDER_HEADING, ORDER_DOCUMENT))
    for room in order:
        if room not in folders:
            failures.append("%s names the room `%s/`, which is not a folder of src/"
                            % (ORDER_DOCUMENT, room))

    found = includes(root)
    if not found:
        failures.append("no include of a file of src/ found: the check reads nothing")
    edges = {}
    for path, number, target, room, target_room in found:
        if room is None or room == target_room:
            continue
        edges.setdefault((room, target_room), []).append((path, number, target))
        if room in rank and target_room in rank and rank[target_room] < rank[room]:
            failures.append("%s:%d includes \"%s\": %s/ is above %s/ in %s"
                            % (path, number, target, target_room, room, ORDER_DOCUMENT))
    for component, loop in loops(edges):
        lines = ["rooms %s include each other:" % ", ".join(r + "/" for r in component)]
        for source, target in zip(loop, loop[1:]):
            path, number, include = edges[(source, target)][0]
            more = len(edges[(source, target)]) - 1
            lines.append("    %s/ -> %s/  %s:%d includes \"%s\"%s"
                         % (source, target, path, number, include,
                            " (and %d more)" % more if more else ""))
        failures.append("\n".join(lines))
    return failures


def self_test():
    """The check on a small tree of its own: it must find an include that runs up, the loop it
    closes, a folder missing from the table and a row without a folder, and nothing once they
    are mended. Failures of the check itself, as text."""
    import tempfile
    problems = []
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        write(ORDER_DOCUMENT, "# Rooms\n\n## %s\n\n| room | what |\n|---|---|\n"
              "| `top/` | x |\n| `low/` | y |\n| `gone/` | z |\n\n## After\n\n| `late/` | w |\n"
              % ORDER_HEADING)
        write("src/main.cpp", '#include "top/Top.h"\n')
        write("src/top/Top.h", '#pragma once\n#include "low/Low.h"\n#include "top/Other.h"\n')
        write("src/top/Other.h", '#include "top/Top.h"\n#include <low/Low.h>\n')
        write("src/low/Low.h", "#pragma once\n")
        write("src/low/Low.cpp", '#include "low/Low.h"\n  #  include "top/Top.h"  // up\n'
              '#include "low/Missing.h"\n')
        write("src/odd/Odd.h", "#pragma once\n")
        expected = [
            "src/odd/ is not in the order of rooms",
            "names the room `gone/`, which is not a folder of src/",
            'src/low/Low.cpp:2 includes "top/Top.h": top/ is above low/',
            "rooms low/, top/ include each other:\n    low/ -> top/  src/low/Low.cpp:2",
        ]
        failures = check(root)
        for part in expected:
            if not any(part in failure for failure in failures):
                problems.append("self-test: no failure says %r; got %r" % (part, failures))
        if len(failures) != len(expected):
            problems.append("self-test: %d failures where %d were expected: %r"
                            % (len(failures), len(expected), failures))
        write("src/low/Low.cpp", '#include "low/Low.h"\n')
        os.remove(os.path.join(root, "src/odd/Odd.h"))
        os.rmdir(os.path.join(root, "src/odd"))
        os.makedirs(os.path.join(root, "src/gone"))
        if check(root):
            problems.append("self-test: a tree in order fails: %r" % check(root))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    failures = self_test()
    if failures:
        for failure in failures:
            print(failure)
        return 1
    failures = check(sys.argv[1])
    for failure in failures:
        print(failure)
    if failures:
        print("%d problem(s) with the order of rooms" % len(failures))
        return 1
    print("every include of src/ keeps the order of rooms of %s" % ORDER_DOCUMENT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
