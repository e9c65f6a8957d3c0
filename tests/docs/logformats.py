#!/usr/bin/env python3
"""Finds every log line's format in the sources.

A log line is the text handed to one of the project's logging routes: the log book (`AddLog`,
`AddLine`), the tagged front end and the helpers around it (`Log`, `ListenerLog`, `Report`, the
hub's and the links' `log_(...)` callbacks), message boxes (`box_`, `ShowMessageBox`: one line on
standard error when headless) and the programs' own `printf`/`fprintf` and `Fail` lines.

For each call the message argument is reduced to a format:
  - adjacent string literals are joined;
  - `wxString::Format(F, ...)`, `_(...)`, `wxString(...)` give their first argument;
  - `a ? X : Y` gives both X and Y;
  - a concatenation `"text " + value + " more"` gives `text %s more` (each value is `%s`);
  - a name (`Log(line)`) is looked up in the lines before the call: `line = EXPR;` or
    `line(EXPR)` gives EXPR's formats; a name that is never assigned there (a parameter) gives
    nothing, because whoever called with it has its own line.
A call whose first argument is a single word literal followed by another argument
(`Log("QTR", ...)`, `box_("Varnox - Error", ...)`) has that literal as its tag.

A function that hands one of its parameters to a route as the message (`void Report(const
wxString& m) { ksLog::Get()->Log("NetworkManager", m); }`) becomes a route itself, so a new
helper needs no change here.

Run as a program it prints `TAG<TAB>FORMAT<TAB>FILE:LINE`, one line a format, and the helpers.
"""
import os
import re
import sys

# Route name -> where the message is: "auto" (first argument, or the second after a tag) or
# the fixed index of the argument. Routes named in ROUTES_IN_TOOLS count in tools/ only.
ROUTES = {
    "AddLog": "auto",
    "AddLine": "auto",
    "Log": "auto",
    "ListenerLog": "auto",
    "Report": "auto",
    "log_": "auto",
    "log": "auto",
    "box_": 1,
    "ShowMessageBox": 1,
    "fprintf": 1,
    "printf": 0,
}
ROUTES_IN_TOOLS = {"Fail": 0, "Say": 0}
# Files whose error texts (`*error = ...`, `error = ...`, `fail(...)`) reach the operator as
# they stand or as the reason at the end of a line (a start-up failure, `gxp-hub: %s`, the
# log file's "... - logging to file switched off").
ERROR_TEXT_FILES = {"LogFile.cpp", "Installation.cpp", "AppStartup.cpp", "HostPort.cpp",
                    "TcpServer.cpp", "TcpLink.cpp", "HubClient.cpp", "NatsCredentials.cpp",
                    "NatsConnection.cpp", "NatsLink.cpp", "BoardLabels.cpp"}
# Functions whose result is a text built from their first argument.
WRAPPERS = {"Format", "_", "wxString", "FromUTF8", "wxT"}
# Formats that carry a whole line made elsewhere: nothing of their own to document.
PASS_THROUGH = {"%s", "%s\n"}

TOKEN = re.compile(
    r'(?P<comment>//[^\n]*|/\*.*?\*/)'
    r'|(?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?P<rawbody>.*?)\)(?P=delim)")'
    r'|(?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")'
    r'|(?P<chr>(?:u8|u|U|L)?\'(?:\\.|[^\'\\\n])*\')'
    r'|(?P<ident>[A-Za-z_][A-Za-z_0-9]*)'
    r'|(?P<num>\d[\w.\']*)'
    r'|(?P<op>::|->|\+\+|--|&&|\|\||<<|>>|[-+*/%=<>!&|^~?:;,.(){}\[\]#])'
    r'|(?P<ws>\s+)', re.S)

ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "r": "\r", "0": "\0"}


def unescape(body):
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), m.group(1)), body)


def tokenize(text):
    tokens = []
    line = 1
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            pos += 1
            continue
        kind = m.lastgroup if m.lastgroup not in ("delim", "rawbody") else "raw"
        value = m.group(0)
        if m.group("raw") is not None:
            tokens.append(("str", m.group("rawbody"), line))
        elif m.group("str") is not None:
            tokens.append(("str", unescape(value[value.index('"') + 1:-1]), line))
        elif kind not in ("comment", "ws"):
            tokens.append((kind, value, line))
        line += value.count("\n")
        pos = m.end()
    return tokens


def split_args(tokens, open_index):
    """Arguments of the call whose '(' is at open_index: (list of token lists, index after ')')."""
    depth = 0
    args = [[]]
    i = open_index
    while i < len(tokens):
        kind, value, _ = tokens[i]
        if value in "([{" and kind == "op":
            depth += 1
            if depth > 1:
                args[-1].append(tokens[i])
        elif value in ")]}" and kind == "op":
            depth -= 1
            if depth == 0:
                return [a for a in args if a] if args != [[]] else [], i + 1
            args[-1].append(tokens[i])
        elif value == "," and kind == "op" and depth == 1:
            args.append([])
        else:
            args[-1].append(tokens[i])
        i += 1
    return args, i


def top_level_split(expr, separator):
    parts = [[]]
    depth = 0
    for token in expr:
        kind, value, _ = token
        if kind == "op" and value in "([{":
            depth += 1
        elif kind == "op" and value in ")]}":
            depth -= 1
        if kind == "op" and value == separator and depth == 0:
            parts.append([])
        else:
            parts[-1].append(token)
    return parts


class Extractor:
    def __init__(self, tokens):
        self.tokens = tokens

    def formats(self, expr, position, depth=0):
        """The formats an argument expression can give; position is where it ends in the file."""
        if not expr or depth > 4:
            return []
        # a ? X : Y
        question = top_level_split(expr, "?")
        if len(question) > 1:
            branches = top_level_split(sum(question[1:], []), ":")
            out = []
            for branch in branches[-2:] if len(branches) >= 2 else branches:
                out += self.formats(branch, position, depth + 1)
            return out
        # a + b + c
        pieces = top_level_split(expr, "+")
        if len(pieces) > 1:
            text = ""
            any_literal = False
            for piece in pieces:
                literal = self.literal(piece)
                if literal is None and len(piece) == 1 and re.match(r"k[A-Z]", piece[0][1]):
                    named = self.assigned(piece[0][1], position, depth + 1)
                    literal = named[0] if len(named) == 1 else None
                if literal is not None:
                    text += literal
                    any_literal = True
                else:
                    inner = self.wrapped(piece, position, depth)
                    if len(inner) == 1 and inner[0] is not None and self.is_call(piece):
                        text += inner[0]
                        any_literal = True
                    else:
                        text += "%s"
            return [text] if any_literal else []
        literal = self.literal(expr)
        if literal is not None:
            return [literal]
        inner = self.wrapped(expr, position, depth)
        if inner:
            return [f for f in inner if f is not None]
        # A name: what was assigned to it before.
        if len(expr) == 1 and expr[0][0] == "ident":
            return self.assigned(expr[0][1], position, depth)
        return []

    @staticmethod
    def literal(expr):
        if expr and all(kind == "str" for kind, _, _ in expr):
            return "".join(value for _, value, _ in expr)
        return None

    @staticmethod
    def is_call(expr):
        return len(expr) >= 3 and expr[-1][1] == ")"

    def wrapped(self, expr, position, depth):
        """Formats of `Format(F, ...)`, `_(F)`, `wxString(F)`: None entries mean no literal."""
        names = [i for i, t in enumerate(expr) if t[0] == "ident" and t[1] in WRAPPERS and
                 i + 1 < len(expr) and expr[i + 1][1] == "("]
        if not names or not self.is_call(expr):
            return []
        first = names[0]
        prefix = expr[:first]
        if any(t[0] != "ident" and t[1] not in ("::", ".", "->") for t in prefix):
            return []
        args, end = split_args(expr, first + 1)
        if end != len(expr) or not args:
            return []
        return self.formats(args[0], position, depth + 1) or [None]

    def assigned(self, name, position, depth):
        # Constants (kName) are defined anywhere before; other names in the lines just before.
        start = -1 if re.match(r"k[A-Z]", name) else max(0, position - 600)
        found = []
        for i in range(position - 1, start, -1):
            kind, value, _ = self.tokens[i]
            if kind == "ident" and value == name and i + 1 < len(self.tokens):
                nxt = self.tokens[i + 1][1]
                after = i + 2
                if nxt == "[" and i + 3 < len(self.tokens) and self.tokens[i + 2][1] == "]":
                    nxt = self.tokens[i + 3][1]  # kTag[] = "..."
                    after = i + 4
                if nxt == "=" and (i == 0 or self.tokens[i - 1][1] not in (".", "->")):
                    end = after
                    while end < len(self.tokens) and self.tokens[end][1] != ";":
                        if self.tokens[end][1] in "([{":
                            _, end = split_args(self.tokens, end)
                            continue
                        end += 1
                    found = self.formats(self.tokens[after:end], i, depth + 1)
                    break
                if nxt in ("(", "{") and i > 0 and self.tokens[i - 1][0] == "ident":
                    args, _ = split_args(self.tokens, i + 1)
                    if len(args) == 1:
                        found = self.formats(args[0], i, depth + 1)
                    break
        return found


KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype"}


def enclosing_function(tokens, position):
    """(name, names in its parameter list) of the function whose body holds the token at
    `position`, or None (a lambda, a block at file level)."""
    depth = 0
    for i in range(position - 1, -1, -1):
        value = tokens[i][1]
        if value == "}":
            depth += 1
        elif value == "{":
            if depth > 0:
                depth -= 1
                continue
            j = i - 1
            while j >= 0 and tokens[j][1] in ("const", "override", "noexcept", "final"):
                j -= 1
            if j < 0 or tokens[j][1] != ")":
                continue  # a block of a namespace, class or initialiser: look further out
            # The matching "(" and the name before it.
            level = 0
            while j >= 0:
                if tokens[j][1] == ")":
                    level += 1
                elif tokens[j][1] == "(":
                    level -= 1
                    if level == 0:
                        break
                j -= 1
            if j > 0 and tokens[j - 1][0] == "ident" and tokens[j - 1][1] not in KEYWORDS:
                parameters = {t[1] for t in tokens[j:i] if t[0] == "ident"}
                return tokens[j - 1][1], parameters
            return None  # a lambda, or a control statement's block: not a helper
    return None


def extract_file(path, in_tools, extra_routes=None, helpers=None):
    """(tag, format, where) of every line logged in the file. `extra_routes` are more route
    names (helpers found before); the names of this file's helpers (functions that hand one of
    their parameters to a route as the message) are added to `helpers`."""
    with open(path, encoding="utf-8") as f:
        tokens = tokenize(f.read())
    extractor = Extractor(tokens)
    routes = dict(ROUTES)
    if in_tools:
        routes.update(ROUTES_IN_TOOLS)
    for name in extra_routes or ():
        routes.setdefault(name, "auto")
    results = []
    for i, (kind, value, line) in enumerate(tokens):
        errors_here = in_tools or os.path.basename(path) in ERROR_TEXT_FILES
        if errors_here and value == "fail" and i + 1 < len(tokens) and tokens[i + 1][1] == "(" \
                and (tokens[i - 1][0] != "ident" or tokens[i - 1][1] == "return"):
            args, _ = split_args(tokens, i + 1)
            for fmt in extractor.formats(args[0], i) if args else []:
                results.append(("", fmt, "%s:%d" % (path, line)))
            continue
        if errors_here and value == "error" and i > 0 and tokens[i - 1][0] != "ident" and \
                tokens[i - 1][1] not in (".", "->", "&") and i + 1 < len(tokens) and \
                tokens[i + 1][1] == "=":
            end = i + 2
            while tokens[end][1] != ";":
                end = split_args(tokens, end)[1] if tokens[end][1] == "(" else end + 1
            for fmt in extractor.formats(tokens[i + 2:end], i):
                results.append(("", fmt, "%s:%d" % (path, line)))
            continue
        # Settings problems: each becomes one log line at start-up.
        if value == "push_back" and i > 1 and tokens[i - 2][1] == "problems":
            args, _ = split_args(tokens, i + 1)
            for fmt in extractor.formats(args[0], i) if args else []:
                results.append(("", fmt, "%s:%d" % (path, line)))
            continue
        if kind != "ident" or value not in routes:
            continue
        if i + 1 >= len(tokens) or tokens[i + 1][1] != "(":
            continue
        previous = tokens[i - 1][1] if i > 0 else ""
        before = tokens[i - 2][1] if i > 1 else ""
        # A declaration or definition (`void Log(const wxString& line)`), not a call.
        if tokens[i - 1][0] == "ident" and previous not in ("return",) or previous in ("&", "*"):
            continue
        if previous == "::" and before not in ("std", "ksLog") and value in ("Log", "AddLog"):
            continue
        args, _ = split_args(tokens, i + 1)
        if not args:
            continue
        where = routes[value]
        tag = None
        if where == "auto":
            index = 0
            first = extractor.formats(args[0], i) if len(args) >= 2 else []
            if len(first) == 1 and "%" not in first[0]:
                tag = first[0]  # Log("QTR", ...), Log(kTag, ...)
                index = 1
            elif len(args) >= 2 and not extractor.formats(args[0], i) and \
                    [t[1] for t in args[1][-3:]] != [".", ".", "."]:
                index = 1  # Report(log, "format", ...), Log(kTag, name + " text"); not (f, a...)
        else:
            index = where
            first = extractor.formats(args[0], i) if index >= 1 else []
            if len(first) == 1 and "%" not in first[0]:
                tag = first[0]  # box_("Varnox - Error", ...)
        if index >= len(args):
            continue
        message = args[index]
        if helpers is not None and len(message) == 1 and message[0][0] == "ident" and \
                not extractor.formats(message, i):
            # A parameter handed on: the function around is a logging route of its own.
            function = enclosing_function(tokens, i)
            if function and message[0][1] in function[1] and function[0] not in routes:
                helpers.add(function[0])
        for fmt in extractor.formats(message, i):
            if fmt in PASS_THROUGH or not fmt.strip():
                continue
            results.append((tag or "", fmt, "%s:%d" % (path, line)))
    return results


def sources(root, folders):
    for folder in folders:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(directory, name), folder == "tools"


def extract(root, folders=("src", "tools")):
    """Every (tag, format, FILE:LINE) in the folders. Helper functions that hand a parameter to
    a logging route become routes themselves, until no new one appears."""
    helpers = set()
    while True:
        found = set()
        for path, in_tools in sources(root, folders):
            extract_file(path, in_tools, helpers, found)
        if found <= helpers:
            break
        helpers |= found
    results = []
    for path, in_tools in sources(root, folders):
        for t, f, w in extract_file(path, in_tools, helpers):
            results.append((t, f, os.path.relpath(w.split(":")[0], root) + ":" + w.split(":")[1]))
    return results


def helper_routes(root, folders=("src", "tools")):
    """The helper functions found to be logging routes (for the curious)."""
    helpers = set()
    while True:
        found = set()
        for path, in_tools in sources(root, folders):
            extract_file(path, in_tools, helpers, found)
        if found <= helpers:
            return sorted(helpers)
        helpers |= found


if __name__ == "__main__":
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    for tag, fmt, where in extract(root):
        print("%s\t%r\t%s" % (tag, fmt, where))
    print("helpers: " + ", ".join(helper_routes(root)))
