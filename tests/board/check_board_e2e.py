#!/usr/bin/env python3
"""gxp-board end to end: gxp-hub, two varnox --headless instances of device 12, the board, and
gxp-panel as the studios. A whole handover is driven with gxp-panel while a headless Chromium
shows the board; each state must reach the page within a second (read from the page's DOM).
Then /metrics must pass promtool, /healthz must go 503 when the TxRx is gone and 200 when the
standby has taken over, and the page and /healthz must say so when the board loses the hub.

Usage: check_board_e2e.py SOURCE_DIR BUILD_DIR [--rounds N]
Screenshots are kept in BUILD_DIR/board-artefacts; the tally-to-page and tally-to-panel times
of the run are printed. With --rounds N it then offers and cancels switch 21 N times more and
prints the median and 95th percentile of both times (the benchmark).
"""

import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402

SOURCE, BUILD = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--rounds" else 0
ARTEFACTS = os.path.join(BUILD, "board-artefacts")
PAGE_WITHIN = 1.0  # seconds from a command's tally to the page
failures = []
processes = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def program(name):
    return os.path.join(BUILD, name)


def start(argv, env=None, name=None):
    out = tempfile.NamedTemporaryFile(prefix="board-e2e-", delete=False)
    err = tempfile.NamedTemporaryFile(prefix="board-e2e-", delete=False)
    full_env = dict(os.environ)
    full_env.update(env or {})
    p = subprocess.Popen(argv, stdout=out, stderr=err, env=full_env)
    p.out_path, p.err_path, p.name = out.name, err.name, name or os.path.basename(argv[0])
    processes.append(p)
    return p


def output(p, err=False):
    with open(p.err_path if err else p.out_path, errors="replace") as f:
        return f.read()


def wait_for(predicate, timeout=10.0, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    """(status, body) of a GET."""
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except OSError as e:
        return None, str(e)


def panel(hub, ws, *args):
    return subprocess.run([program("gxp-panel"), "--hub", hub, "--ws", str(ws)] + list(args),
                          capture_output=True, text=True, timeout=20)


def side_by_side(browser, watch, seen, row, state, after, limit):
    """When switch 21's state reached the page and the panel's watch (past its first `seen`
    lines), None when it did not within `limit` seconds; watched in one loop so the two times
    compare."""
    page_at = panel_at = None
    while time.monotonic() - after < limit and (page_at is None or panel_at is None):
        if page_at is None and browser.evaluate(
                "(() => { const r = %s; return r && r.dataset.state === '%s'; })()"
                % (row, state)):
            page_at = time.monotonic()
        if panel_at is None and "212\t%s\n" % state in output(watch).split("\n", seen)[-1]:
            panel_at = time.monotonic()
        time.sleep(0.001)
    return page_at, panel_at


def bench(browser, hub, watch, row):
    """Offers and cancels switch 21 ROUNDS times; prints the tally-to-page and tally-to-panel
    times (from the write's return) as median and 95th percentile."""
    page, panel_times = [], []
    for i in range(ROUNDS):
        # Studio 1 (tarvin 11) is on air after the handover: it offers, and takes it back.
        for ws, command, state in ((11, "OFFER:21`11", "1"), (11, "CANCEL:21`11", "0")):
            seen = output(watch).count("\n")
            sent_before = time.monotonic()
            result = panel(hub, ws, "write", "12", "2", command)
            sent = time.monotonic()
            if result.returncode != 0:
                check(False, "%s written: %s" % (command, result.stderr))
                return
            page_at, panel_at = side_by_side(browser, watch, seen, row, state, sent_before, 5)
            if page_at is not None and panel_at is not None:
                page.append(max(page_at - sent, 0))
                panel_times.append(max(panel_at - sent, 0))

    def summary(times):
        times = sorted(times)
        p95 = times[min(len(times) - 1, math.ceil(0.95 * len(times)) - 1)]
        return "median %.1f ms, p95 %.1f ms (n=%d)" % (
            1000 * times[len(times) // 2], 1000 * p95, len(times))
    if page and panel_times:
        print("benchmark tally-to-page : " + summary(page))
        print("benchmark tally-to-panel: " + summary(panel_times))


def main():
    for tool in ("chromium", "promtool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup.sh installs it)" % tool)
            return 77
    os.makedirs(ARTEFACTS, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="board-e2e-")
    config = os.path.join(folder, "config")
    shutil.copytree(os.path.join(SOURCE, "examples", "config"), config)
    # A short snatchback window, so the handover's end is seen too.
    path = os.path.join(config, "varnox_012.xml")
    with open(path) as f:
        text = f.read().replace('snatchback="10000"', 'snatchback="1500"')
    # A name with markup in it must reach the page as text.
    text = text.replace('name="Radio South"', 'name="Radio South &lt;b id=&quot;inj&quot;&gt;"')
    with open(path, "w") as f:
        f.write(text)

    hub_process = start([program("gxp-hub"), "--listen", "127.0.0.1:0", "--config-path", config])
    if not check(wait_for(lambda: "listening on " in output(hub_process)), "gxp-hub started"):
        return 1
    hub = re.search(r"listening on (\S+)", output(hub_process)).group(1)

    def varnox(ws):
        home = os.path.join(folder, "home%d" % ws)
        os.makedirs(home)
        return start([program("varnox"), "--headless", "12"],
                     {"HOME": home, "GXP_HUB": hub, "GXP_WORKSTATION": str(ws),
                      "GXP_CONFIG_PATH": config, "GXP_LOG_PATH": os.path.join(home, "log")},
                     "varnox-%d" % ws)

    txrx = varnox(101)
    check(wait_for(lambda: "Router 'RESERVE' loaded" in output(txrx)), "varnox 101 started")
    check(wait_for(lambda: "101T" in panel(hub, 99, "read", "1000", "12").stdout),
          "varnox 101 is TxRx")
    standby = varnox(102)
    check(wait_for(lambda: "102R" in panel(hub, 99, "read", "1000", "12").stdout),
          "varnox 102 stands by")

    port = free_port()
    base = "http://127.0.0.1:%d" % port
    board = start([program("gxp-board"), "--hub", hub, "--ws", "98", "--device", "12",
                   "--config", config, "--listen", "127.0.0.1:%d" % port])
    if not check(wait_for(lambda: get(base + "/healthz")[0] == 200),
                 "board healthy: %s %s" % (get(base + "/healthz"), output(board, True))):
        return 1
    # A second board without a configuration folder (none given, none in its HOME): it names
    # what it shows as the hub names it.
    named_port = free_port()
    named_base = "http://127.0.0.1:%d" % named_port
    named_home = os.path.join(folder, "board-home")
    os.makedirs(named_home)
    named_env = {"HOME": named_home, "GXP_CONFIG_PATH": "", "XDG_CONFIG_HOME": ""}
    named = start([program("gxp-board"), "--hub", hub, "--ws", "96", "--device", "12",
                   "--listen", "127.0.0.1:%d" % named_port], named_env, "gxp-board (hub names)")
    watch = start([program("gxp-panel"), "--hub", hub, "--ws", "97", "watch", "12"])
    check(wait_for(lambda: "watching device" in output(watch, True)), "panel watching")

    browser = Browser(base + "/")
    try:
        row = "document.getElementById('sw-12-21')"
        check(wait_for(lambda: browser.evaluate(row + " !== null")), "page shows switch 21")
        check("Studio 3" in browser.evaluate(row + ".textContent"), "studio 3 on air at first")
        check(browser.evaluate("document.getElementById('inj') === null && [...document."
                               "querySelectorAll('h3')].some(h => h.textContent.includes("
                               "'Radio South <b id=\"inj\">'))"),
              "a name's markup is shown as text")
        # Workstation, command, state number, text the page shows.
        steps = [(13, "OFFER:21`13", "1", "Offered"),
                 (11, "REQUEST:21`11", "3", "Offered & Requested"),
                 (13, "RELEASE:21`13", "4", "Released"),
                 (11, "ACCEPT:21`11", "5", "Accepted"),
                 (None, None, "0", "Normal")]
        page_times, panel_times = [], []
        for ws, command, state, name in steps:
            watched = output(watch).count("\n")
            if command:
                result = panel(hub, ws, "write", "12", "2", command)
                check(result.returncode == 0, "%s written: %s" % (command, result.stderr))
            # The tally has left the driver once the write has returned (the hub carried the
            # write before it answered); the snatchback window ends by itself.
            sent = time.monotonic()
            limit = PAGE_WITHIN if command else 1.5 + PAGE_WITHIN
            page_at, panel_at = side_by_side(browser, watch, watched, row, state, sent,
                                             limit + 2)
            shown = browser.evaluate("%s.querySelector('td.state').textContent" % row)
            check(shown == name, "page shows %s (saw %r)" % (name, shown))
            if command and page_at is not None:
                check(page_at - sent <= limit,
                      "%s on the page after %.0f ms" % (name, 1000 * (page_at - sent)))
                page_times.append(page_at - sent)
                if panel_at is not None:
                    panel_times.append(panel_at - sent)
            if state == "4":
                browser.screenshot(os.path.join(ARTEFACTS, "board-released.png"))
        text = browser.evaluate(row + ".textContent")
        check("Studio 1" in text, "studio 1 on air after the handover: " + text)
        # The board without a folder found switch 21 and names its source and who offered it
        # as the hub does (the driver's source names, the hub's installation.xml).
        named_state = get(named_base + "/state.json")[1]
        check('"number":21,"id":"Switch 021"' in named_state and
              '"sourceName":"Studio 1"' in named_state,
              "the board without a folder names switch 21 from the hub: " + named_state[:600])
        result = panel(hub, 11, "write", "12", "2", "OFFER:21`11")
        check(result.returncode == 0, "OFFER written: %s" % result.stderr)
        check(wait_for(lambda: '"offeredBy":11,"offeredByName":"Studio 1"' in
                       get(named_base + "/state.json")[1]),
              "the hub names who offered: " + get(named_base + "/state.json")[1][:800])
        result = panel(hub, 11, "write", "12", "2", "CANCEL:21`11")
        check(result.returncode == 0, "CANCEL written: %s" % result.stderr)
        check(wait_for(lambda: browser.evaluate(row + ".dataset.state") == "0"),
              "switch 21 back to Normal")
        check("no 'varnox_012.xml' in" in output(named, True) or
              "named as the hub names it" in output(named, True),
              "the board says where its names come from: " + output(named, True))

        # A master arms a crash for later: the page shows it enabled and armed, with its time.
        status_js = "document.getElementById('dev-12-status').textContent"
        for command in ("ENABLE", "CRASH:23-59:2"):
            result = panel(hub, 50, "write", "12", "7", command)
            check(result.returncode == 0, "%s written: %s" % (command, result.stderr))
        armed = wait_for(lambda: re.search(r"crash armed for \d{4}-\d\d-\d\d 23:59",
                                           browser.evaluate(status_js) or ""))
        check(armed and "crash enabled" in browser.evaluate(status_js),
              "page shows the crash armed: " + str(browser.evaluate(status_js)))
        # Refused commands: the switch refuses a RELEASE from a studio that did not offer it (a
        # QTR-ERROR line), the parser a switch that does not exist; the driver counts both.
        for command in ("RELEASE:21`13", "OFFER:999`13"):
            result = panel(hub, 13, "write", "12", "2", command)
            check(result.returncode == 0, "%s written: %s" % (command, result.stderr))
        check(wait_for(lambda: "2 commands refused" in (browser.evaluate(status_js) or "")),
              "page counts two refused commands: " + str(browser.evaluate(status_js)))
        routers_js = "document.getElementById('dev-12-routers').textContent"
        check(wait_for(lambda: "router MAIN: connected" in (browser.evaluate(routers_js) or "")
                       and "router RESERVE: connected" in browser.evaluate(routers_js)),
              "page shows both routers connected: " + str(browser.evaluate(routers_js)))
        browser.screenshot(os.path.join(ARTEFACTS, "board-after-handover.png"))
        phone = Browser(base + "/")
        try:
            phone.emulate_phone(390, 844)
            check(wait_for(lambda: phone.evaluate(row + " !== null")), "phone shows switch 21")
            check(phone.evaluate("document.documentElement.scrollWidth <= 390"),
                  "the page fits a phone's width")
            phone.screenshot(os.path.join(ARTEFACTS, "board-phone.png"))
        finally:
            phone.close()
        print("tally-to-page  ms:", " ".join("%.0f" % (1000 * t) for t in page_times))
        print("tally-to-panel ms:", " ".join("%.0f" % (1000 * t) for t in panel_times))

        if ROUNDS:
            bench(browser, hub, watch, row)

        status, metrics = get(base + "/metrics")
        check(status == 200, "/metrics answers")
        with open(os.path.join(ARTEFACTS, "metrics.txt"), "w") as f:
            f.write(metrics)
        promtool = subprocess.run(["promtool", "check", "metrics"], input=metrics,
                                  capture_output=True, text=True, timeout=30)
        check(promtool.returncode == 0, "promtool check metrics: " + promtool.stdout +
              promtool.stderr)
        for series in ['varnox_board_connected 1',
                       'varnox_device_txrx_workstation{device="12"} 101',
                       'varnox_device_standby_instances{device="12"} 1',
                       'varnox_switch_state{device="12",network="Radio South <b id=\\"inj\\">",'
                       'platform="FM",switch="Main",number="21"} 0',
                       'varnox_switch_source{device="12",network="Radio South <b id=\\"inj\\">",'
                       'platform="FM",switch="Main",number="21"} 1',
                       'varnox_crash_enabled{device="12"} 1',
                       'varnox_crash_armed{device="12"} 1',
                       'varnox_device_commands_refused_total{device="12"} 2',
                       'varnox_router_connected{device="12",router="MAIN"} 1',
                       'varnox_router_connected{device="12",router="RESERVE"} 1']:
            check(series + "\n" in metrics, "metrics hold " + series)
        check(re.search(r"^varnox_board_tallies_received_total [1-9]", metrics, re.M),
              "tallies counted")

        # The TxRx goes while a standby runs: the hub makes the standby TxRx in the same change
        # of the instance states ("101T,102R" becomes "102T"), so there is no moment without a
        # TxRx for /healthz to report. Sampled all through the takeover it says 200 each time.
        samples = []
        txrx.kill()
        end = time.monotonic() + 10
        taken = False
        while not taken and time.monotonic() < end:
            samples.append(get(base + "/healthz")[0])
            taken = "TxRx on ws 102" in (browser.evaluate(status_js) or "")
        check(taken, "page shows the standby as TxRx")
        check(samples and set(samples) == {200},
              "healthz 200 all through the takeover (%d samples: %s)"
              % (len(samples), sorted(set(samples), key=str)))
        print("healthz through the takeover: %d samples, all %s" % (len(samples), set(samples)))
        # The new TxRx goes on counting from what it mirrored.
        result = panel(hub, 13, "write", "12", "2", "RELEASE:21`13")
        check(result.returncode == 0, "RELEASE written: %s" % result.stderr)
        check(wait_for(lambda: 'varnox_device_commands_refused_total{device="12"} 3\n' in
                       get(base + "/metrics")[1]),
              "the standby's count carries on: %s" % re.findall(
                  r"^varnox_device_commands_refused_total.*$", get(base + "/metrics")[1], re.M))
        # The last instance goes: nobody carries the device.
        standby.kill()
        check(wait_for(lambda: get(base + "/healthz") ==
                       (503, "device 12 has no TxRx instance\n")),
              "healthz 503 without a TxRx: %s" % (get(base + "/healthz"),))
        check(wait_for(lambda: browser.evaluate(
            "document.getElementById('dev-12-status').textContent.includes('no TxRx')")),
            "page says no TxRx")
        check('varnox_device_txrx_present{device="12"} 0\n' in get(base + "/metrics")[1],
              "metrics say no TxRx")
        # A standby starts again and takes the device.
        varnox(103)
        check(wait_for(lambda: get(base + "/healthz")[0] == 200, timeout=15),
              "healthz 200 once an instance took over: %s" % (get(base + "/healthz"),))

        # The board loses the hub.
        hub_process.kill()
        check(wait_for(lambda: get(base + "/healthz")[0] == 503 and
                       "not connected" in get(base + "/healthz")[1]),
              "healthz 503 without the hub: %s" % (get(base + "/healthz"),))
        check(wait_for(lambda: browser.evaluate(
            "!document.getElementById('lost').hidden && "
            "document.getElementById('lost').textContent.includes('lost the hub')")),
            "page says the board lost the hub")
        check("varnox_board_connected 0\n" in get(base + "/metrics")[1], "metrics say lost")
        browser.screenshot(os.path.join(ARTEFACTS, "board-lost-hub.png"))
    finally:
        browser.close()
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        status = main()
    finally:
        for p in processes:
            if p.poll() is None:
                try:
                    p.send_signal(signal.SIGCONT)
                except ProcessLookupError:
                    pass
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if failures or os.environ.get("BOARD_E2E_VERBOSE"):
            for p in processes:
                print("---", p.name, "stderr ---\n" + output(p, True)[-3000:])
    sys.exit(status)
