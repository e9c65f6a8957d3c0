#include "board/BoardPage.h"

// State colours follow the window's network view, so an operator reads both alike.
const char kBoardPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Varnox status board</title>
<style>
body { font-family: sans-serif; margin: 0; background: #202428; color: #eee; }
header { padding: 8px 12px; background: #644f9b; display: flex; flex-wrap: wrap; gap: 12px;
         align-items: baseline; }
header h1 { font-size: 1.2em; margin: 0; }
#link { font-weight: bold; }
.lost { background: #9b5064; color: #fff; padding: 10px 12px; font-weight: bold; }
main { padding: 8px; display: flex; flex-wrap: wrap; gap: 12px; }
section.device { background: #2c3035; border-radius: 6px; padding: 8px; flex: 1 1 420px;
                 max-width: 100%; }
h2 { font-size: 1.1em; margin: 4px 0; }
h3 { font-size: 1em; margin: 10px 0 4px; }
.bar { display: flex; flex-wrap: wrap; gap: 6px; margin: 4px 0; }
.chip { padding: 2px 8px; border-radius: 10px; background: #505050; }
.good { background: #3c6928; } .bad { background: #9b5064; }
.warn { background: #b4b400; color: #000; }
table { border-collapse: collapse; width: 100%; }
td, th { padding: 4px 6px; text-align: left; border-bottom: 1px solid #3a3f45; }
th { font-weight: normal; color: #aaa; font-size: 0.85em; }
td.state { color: #fff; white-space: nowrap; }
.s0 { background: rgb(80,80,80); } .s1 { background: rgb(80,80,180); }
.s2 { background: rgb(80,180,80); } .s3 { background: rgb(80,180,180); }
td.s3, td.s4, td.s5, td.s6 { color: #000; }
.s4 { background: rgb(80,255,180); }
.s5, .s6 { background: rgb(80,255,255); }
.unknown { color: #d08080; }
/* A phone: the next source gives way, the rest tightens. */
@media (max-width: 520px) {
  main { padding: 4px; } section.device { padding: 4px; flex-basis: 100%; }
  td, th { padding: 3px 3px; font-size: 0.9em; } .next { display: none; }
}
</style>
</head>
<body>
<header><h1>Varnox status board</h1><span id="link">connecting&hellip;</span></header>
<div id="lost" class="lost" hidden></div>
<main id="devices"></main>
<script>
"use strict";
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = String(text);
  return e;
}
function ws(n, name) {
  if (n <= 0) return "\u2014";
  return name ? name + " (ws " + n + ")" : "ws " + n;
}
function chip(bar, text, cls) { bar.appendChild(el("span", "chip " + (cls || ""), text)); }
function render(b) {
  const link = document.getElementById("link");
  const lost = document.getElementById("lost");
  link.textContent = b.connected ? "live" : "board lost the hub";
  if (b.connected) { lost.hidden = true; } else {
    lost.hidden = false;
    lost.textContent = "The board has lost the hub or the cluster (" + b.reason +
                       "): what is shown is the last state it knew.";
  }
  const main = document.getElementById("devices");
  main.replaceChildren();
  for (const d of b.devices) {
    const s = el("section", "device");
    s.id = "dev-" + d.device;
    s.appendChild(el("h2", "", "Device " + d.device));
    const bar = el("div", "bar");
    if (!d.instancesKnown) chip(bar, "instances not known yet", "warn");
    else chip(bar, d.txrx ? "TxRx on ws " + d.txrx : "no TxRx", d.txrx ? "good" : "bad");
    if (d.instancesKnown) {
      chip(bar, d.standbys + " standby", d.standbys ? "good" : "warn");
      if (d.broken) chip(bar, d.broken + " broken", "bad");
    }
    chip(bar, d.crashEnabled ? "crash enabled" : "crash disabled", d.crashEnabled ? "warn" : "");
    if (d.crashTime) chip(bar, "crash armed for " + d.crashTime, "bad");
    if (d.refused !== null) {
      chip(bar, d.refused + (d.refused === 1 ? " command" : " commands") + " refused",
           d.refused ? "warn" : "");
    }
    bar.id = "dev-" + d.device + "-status";
    s.appendChild(bar);
    if (d.routers.length) {
      const ro = el("div", "bar");
      ro.id = "dev-" + d.device + "-routers";
      for (const r of d.routers) {
        const c = el("span", "chip " + (r.connected ? "good" : "bad"),
                     "router " + r.name + ": " + (r.connected ? "connected" : "not connected"));
        c.dataset.router = r.name;
        c.dataset.connected = r.connected ? "1" : "0";
        ro.appendChild(c);
      }
      s.appendChild(ro);
    }
    if (d.regions.length) {
      const rb = el("div", "bar");
      for (const r of d.regions) {
        const state = r.alive === "1" ? "alive" : r.alive === "0" ? "silent" : "waiting";
        const c = el("span", "chip " + (r.alive === "1" ? "good" : r.alive === "0" ? "bad" : ""),
                     r.name + ": " + state + (r.state ? " \u2014 " + r.state : ""));
        c.id = "region-" + d.device + "-" + r.slot;
        c.dataset.alive = state;
        rb.appendChild(c);
      }
      s.appendChild(rb);
    }
    for (const n of d.networks) {
      // A device named from the hub has its switches in one network without a name.
      s.appendChild(el("h3", "", n.id ? n.name + " (" + n.id + ")" : "Switches"));
      const t = el("table");
      const head = el("tr");
      for (const h of ["Platform", "Switch", "On air", "State", "Next", "Offered", "Requested"])
        head.appendChild(el("th", h === "Next" ? "next" : "", h));
      t.appendChild(head);
      for (const p of n.platforms) {
        for (const w of p.switches) {
          const r = el("tr");
          r.id = "sw-" + d.device + "-" + w.number;
          r.dataset.state = w.state;
          r.dataset.source = w.source;
          r.appendChild(el("td", "", p.name));
          r.appendChild(el("td", "", w.id + " [" + String(w.number).padStart(3, "0") + "]"));
          r.appendChild(el("td", w.source < 0 ? "unknown" : "", w.sourceName));
          r.appendChild(el("td", "state s" + Math.min(Math.max(w.state, 0), 6), w.stateName));
          r.appendChild(el("td", "next", w.next === -2 ? "" : w.nextName));
          r.appendChild(el("td", "", ws(w.offeredBy, w.offeredByName)));
          r.appendChild(el("td", "", ws(w.requestedBy, w.requestedByName)));
          t.appendChild(r);
        }
      }
      s.appendChild(t);
    }
    main.appendChild(s);
  }
  document.body.dataset.version = b.version;
}
function follow() {
  const events = new EventSource("events");
  events.onmessage = (m) => render(JSON.parse(m.data));
  events.onerror = () => {
    const lost = document.getElementById("lost");
    document.getElementById("link").textContent = "page lost the board";
    lost.hidden = false;
    lost.textContent = "This page has lost the board; retrying.";
  };
}
follow();
</script>
</body>
</html>
)PAGE";
