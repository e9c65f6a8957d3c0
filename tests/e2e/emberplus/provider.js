// An independent Ember+ provider for the tests: node-emberplus serving matrices described by a
// small layout file, on loopback.
//
//   node provider.js --port PORT --layout LAYOUT.json [--state STATE.json]
//
// LAYOUT.json: {"matrices": [{"identifier": "main", "type": "oneToN",
//                             "targets": ["label", ...], "sources": ["label", ...],
//                             "connections": {"TARGET": [SOURCE, ...]}}]}
// The tree is node 0 "varnox-test" > node 0.0 "router" > matrix 0.0.N for the N-th matrix, with
// its labels under node 0.0.(100 * (N + 1)). With --state the crosspoints are kept in STATE.json
// and read back at start, as a router keeps them while its control port restarts.
//
// Standard output: "LISTENING PORT" once ready, "REQUEST ..." for every connection a consumer
// asks for, and "ROUTE MATRIX TARGET SOURCES" for every crosspoint that changed (SOURCES
// comma-separated, "-" for none).
'use strict';
const fs = require('fs');
const { EmberServer, EmberServerEvent } = require('node-emberplus');

function argument(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const port = Number(argument('port'));
const layout = JSON.parse(fs.readFileSync(argument('layout'), 'utf8'));
const statePath = argument('state');

let saved = {};
if (statePath && fs.existsSync(statePath)) saved = JSON.parse(fs.readFileSync(statePath, 'utf8'));

function labelNode(identifier, number, names) {
  return {
    identifier,
    number,
    children: names.map((value, index) => ({ identifier: `${identifier[0]}-${index}`, number: index, value })),
  };
}

const routerChildren = [];
layout.matrices.forEach((matrix, index) => {
  const labelsNumber = 100 * (index + 1);
  const connections = saved[matrix.identifier] || matrix.connections || {};
  routerChildren.push({
    identifier: matrix.identifier,
    number: index,
    type: matrix.type || 'oneToN',
    mode: 'linear',
    targetCount: matrix.targets.length,
    sourceCount: matrix.sources.length,
    // Every target needs an entry, connected or not.
    connections: matrix.targets.map((_, target) => ({
      target,
      sources: (connections[target] || []).map(Number),
    })),
    labels: [{ basePath: `0.0.${labelsNumber}`, description: 'names' }],
  });
  routerChildren.push({
    identifier: `${matrix.identifier}-labels`,
    number: labelsNumber,
    children: [labelNode('targets', 1, matrix.targets), labelNode('sources', 2, matrix.sources)],
  });
});

const tree = EmberServer.createTreeFromJSON([
  { identifier: 'varnox-test', number: 0, children: [{ identifier: 'router', number: 0, children: routerChildren }] },
]);
const server = new EmberServer({ host: '127.0.0.1', port, tree });

function snapshot() {
  const state = {};
  layout.matrices.forEach((matrix, index) => {
    const node = tree.getElementByPath(`0.0.${index}`);
    const connections = {};
    for (let target = 0; target < matrix.targets.length; target++) {
      const connection = node.connections[target];
      connections[target] = connection && connection.sources ? connection.sources.slice() : [];
    }
    state[matrix.identifier] = connections;
  });
  return state;
}

let last = snapshot();
function report() {
  // Every handler has applied its change by the next turn of the loop.
  setImmediate(() => {
    const now = snapshot();
    for (const identifier of Object.keys(now)) {
      for (const target of Object.keys(now[identifier])) {
        const before = (last[identifier][target] || []).join(',');
        const after = now[identifier][target].join(',');
        if (before !== after) console.log(`ROUTE ${identifier} ${target} ${after || '-'}`);
      }
    }
    last = now;
    if (statePath) fs.writeFileSync(statePath, JSON.stringify(now));
  });
}

server.on(EmberServerEvent.MATRIX_CONNECT, report);
server.on(EmberServerEvent.MATRIX_CHANGE, report);
server.on(EmberServerEvent.MATRIX_DISCONNECT, report);
// Every connection a consumer asks for, changed or not.
server.on(EmberServerEvent.EVENT, (event) => {
  if (event && event.type === 6) console.log(`REQUEST ${event.txt}`);
});
server.on(EmberServerEvent.ERROR, (e) => console.error(`provider error: ${e && e.message}`));
server.on(EmberServerEvent.CLIENT_ERROR, (info) => console.error(`client error: ${info && info.error}`));
server.on(EmberServerEvent.CONNECTION, (client) => console.log(`CONSUMER ${client}`));
server.on(EmberServerEvent.DISCONNECT, (client) => console.log(`GONE ${client}`));

if (statePath) fs.writeFileSync(statePath, JSON.stringify(last));
server.listen().then(() => console.log(`LISTENING ${port}`)).catch((e) => {
  console.error(`cannot listen: ${e && e.message}`);
  process.exit(1);
});
process.on('SIGTERM', () => process.exit(0));
