#!/usr/bin/env python3
"""Runs the handbook's worked examples against real processes and compares what they print with
what the documents show.

A worked example is a section of docs/panel-protocol.md whose heading starts with "Worked
example", or the README's "First handover" section. For each, the test starts a gxp-hub on a
free loopback port with the example installation and one `varnox --headless 12` as workstation
101 (its own HOME, a copy of examples/config), then runs the section's fenced blocks in order:

  ```console   lines `$ COMMAND` and the lines it prints. `gxp-panel` (or `build/gxp-panel`) is
               the built program; `127.0.0.1:7700` is the test's hub. A `write` must succeed
               and print what the block shows (nothing); a `read` or `poll` is run again until
               it prints exactly the block's lines (the driver works on a command after the
               panel has left), for at most 15 s. A `watch` is started in the background and
               must have printed exactly the block's lines by the end of the section.
  ```log       lines the driver must have logged, in this order (among others), the date and
               time in front ignored.

Blocks of any other kind are not run. Every process started is stopped at the end of a section,
also when it fails; the whole run is bounded (each wait has a limit).

Usage: check_worked_examples.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RETRY_SECONDS = 15
WATCH_SECONDS = 30
START_SECONDS = 20
DEFAULT_HUB = "127.0.0.1:7700"


def sections(path, heading_pattern):
    """(title, line, [(kind, line, text)]) of each section whose heading matches."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    current = None
    level = 0
    i = 0
    while i < len(lines):
        line = lines[i]
        heading = re.match(r"^(#+)\s+(.*)", line)
        if heading:
            if current and len(heading.group(1)) <= level:
                current = None
            if re.match(heading_pattern, heading.group(2)):
                level = len(heading.group(1))
                current = (heading.group(2), i + 1, [])
                found.append(current)
            i += 1
            continue
        fence = re.match(r"^```(\w*)\s*$", line)
        if fence:
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if current is not None:
                current[2].append((fence.group(1), start, body))
        i += 1
    return found


def normalise(lines):
    out = [line.rstrip() for line in lines]
    while out and not out[-1]:
        out.pop()
    return out


class Station:
    """A hub and one driver of device 12, stopped by stop()."""

    def __init__(self, source, build):
        self.source = source
        self.build = build
        self.folder = tempfile.mkdtemp(prefix="varnox-docs-")
        self.processes = []
        self.hub = None
        self.driver = None
        self.watches = []

    def program(self, name):
        return os.path.join(self.build, name)

    def start(self):
        config = os.path.join(self.folder, "config")
        shutil.copytree(os.path.join(self.source, "examples", "config"), config)
        home = os.path.join(self.folder, "home")
        os.mkdir(home)
        hub_out = open(os.path.join(self.folder, "hub.out"), "w+")
        hub_err = open(os.path.join(self.folder, "hub.err"), "w+")
        self.hub = subprocess.Popen(
            [self.program("gxp-hub"), "--listen", "127.0.0.1:0", "--config-path", config],
            stdout=hub_out, stderr=hub_err, start_new_session=True)
        self.processes.append(self.hub)
        address = self.wait_for(os.path.join(self.folder, "hub.out"),
                                r"gxp-hub listening on (\S+)")
        if not address:
            raise RuntimeError("gxp-hub did not start: " + self.read("hub.err"))
        self.address = address.group(1)
        environment = dict(os.environ, HOME=home, GXP_HUB=self.address, GXP_WORKSTATION="101",
                           GXP_CONFIG_PATH=config, GXP_LOG_PATH=os.path.join(home, "log"))
        environment.pop("GXP_LISTEN", None)
        environment.pop("GXP_NATS", None)
        self.driver_out = os.path.join(self.folder, "varnox.out")
        self.driver = subprocess.Popen(
            [self.program("varnox"), "--headless", "12"], env=environment,
            stdout=open(self.driver_out, "w+"),
            stderr=open(os.path.join(self.folder, "varnox.err"), "w+"), start_new_session=True)
        self.processes.append(self.driver)
        if not self.wait_for(self.driver_out, r"Router 'RESERVE' loaded"):
            raise RuntimeError("varnox did not load its configuration:\n" +
                               self.read("varnox.out") + self.read("varnox.err"))
        deadline = time.time() + START_SECONDS
        while time.time() < deadline:
            out, _, _ = self.panel(["gxp-panel", "--ws", "99", "read", "1000", "12"])
            if "101T" in out:
                return
            time.sleep(0.1)
        raise RuntimeError("varnox did not become TxRx on the hub")

    def read(self, name):
        with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    @staticmethod
    def wait_for(path, pattern, seconds=START_SECONDS):
        deadline = time.time() + seconds
        while time.time() < deadline:
            with open(path, encoding="utf-8", errors="replace") as f:
                match = re.search(pattern, f.read())
            if match:
                return match
            time.sleep(0.05)
        return None

    def argv(self, words):
        """The command of a document line, as the test runs it."""
        if not words or os.path.basename(words[0]) != "gxp-panel":
            raise RuntimeError("only gxp-panel commands can be run: %s" % " ".join(words))
        words = [w.replace(DEFAULT_HUB, self.address) for w in words]
        return [self.program("gxp-panel")] + words[1:]

    def environment(self):
        environment = dict(os.environ, GXP_HUB=self.address)
        environment.pop("GXP_NATS", None)
        environment.pop("GXP_WORKSTATION", None)
        return environment

    def panel(self, words):
        result = subprocess.run(self.argv(words), capture_output=True, text=True, timeout=20,
                                env=self.environment())
        return result.stdout, result.stderr, result.returncode

    def start_watch(self, words):
        out = os.path.join(self.folder, "watch%d.out" % len(self.watches))
        err = out.replace(".out", ".err")
        process = subprocess.Popen(self.argv(words), stdout=open(out, "w+"),
                                   stderr=open(err, "w+"), env=self.environment(),
                                   start_new_session=True)
        self.processes.append(process)
        if not self.wait_for(err, r"gxp-panel: watching device"):
            raise RuntimeError("the watch did not start: " + open(err).read())
        return out

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def commands(body):
    """(command words, expected lines) of a console block."""
    out = []
    for line in body:
        if line.startswith("$ "):
            out.append((shlex.split(line[2:]), []))
        elif out:
            out[-1][1].append(line)
    return out


def run_section(document, title, line, blocks, station):
    failures = []
    watches = []  # (block line, command, expected, output file)
    where = "%s:%d (%s)" % (document, line, title)
    for kind, start, body in blocks:
        if kind == "console":
            for words, expected in commands(body):
                expected = normalise(expected)
                shown = " ".join(words)
                if "watch" in words:
                    watches.append((start, shown, expected, station.start_watch(words)))
                    continue
                deadline = time.time() + (RETRY_SECONDS if ("read" in words or "poll" in words)
                                          else 0)
                while True:
                    out, err, status = station.panel(words)
                    got = normalise(out.split("\n"))
                    if (got == expected and status == 0) or time.time() >= deadline:
                        break
                    time.sleep(0.1)
                if status != 0 or got != expected:
                    failures.append(
                        "%s, block at line %d: `%s` printed (status %d)\n%s\n%s--- but the "
                        "document shows ---\n%s" % (where, start, shown, status, "\n".join(got),
                                                    err, "\n".join(expected)))
        elif kind == "log":
            wanted = [l.split(" - ", 1)[1] if re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - ", l)
                      else l for l in normalise(body)]
            deadline = time.time() + RETRY_SECONDS
            while True:
                logged = [l[22:] for l in station.read("varnox.out").split("\n")]
                position = 0
                missing = None
                for entry in wanted:
                    try:
                        position = logged.index(entry, position) + 1
                    except ValueError:
                        missing = entry
                        break
                if missing is None or time.time() >= deadline:
                    break
                time.sleep(0.1)
            if missing is not None:
                failures.append("%s, log block at line %d: the driver did not log (in this "
                                "order) the line\n%s\nIt logged:\n%s" %
                                (where, start, missing, station.read("varnox.out")))
    for start, shown, expected, output in watches:
        deadline = time.time() + WATCH_SECONDS
        while True:
            with open(output, encoding="utf-8") as f:
                got = normalise(f.read().split("\n"))
            if got == expected or time.time() >= deadline:
                break
            time.sleep(0.1)
        if got != expected:
            failures.append("%s, block at line %d: `%s` printed\n%s\n--- but the document "
                            "shows ---\n%s" % (where, start, shown, "\n".join(got),
                                               "\n".join(expected)))
    return failures


def main():
    # A test runner that gives up sends SIGTERM: leave through the `finally` that stops the
    # processes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    source = os.path.abspath(sys.argv[1])
    build = os.path.abspath(sys.argv[2])
    missing = [name for name in ("varnox", "gxp-hub", "gxp-panel")
               if not os.access(os.path.join(build, name), os.X_OK)]
    if missing:
        print("FAIL: %s not built in %s: build them first" % (", ".join(missing), build))
        return 1
    documents = [("docs/panel-protocol.md", r"Worked example"),
                 ("README.md", r"First handover")]
    failures = []
    ran = 0
    for document, pattern in documents:
        found = sections(os.path.join(source, document), pattern)
        if not found:
            failures.append("%s has no section '%s'" % (document, pattern))
        for title, line, blocks in found:
            if not any(kind in ("console", "log") for kind, _, _ in blocks):
                failures.append("%s:%d (%s) shows no console block" % (document, line, title))
                continue
            station = Station(source, build)
            try:
                station.start()
                failures += run_section(document, title, line, blocks, station)
                ran += 1
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
                failures.append("%s:%d (%s): %s" % (document, line, title, error))
            finally:
                station.stop()
    print("ran %d worked examples" % ran)
    for failure in failures:
        print("FAIL: " + failure + "\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
