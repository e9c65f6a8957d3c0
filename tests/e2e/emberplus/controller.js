// A second Ember+ controller for the tests: node-emberplus's client sets crosspoints on the
// provider, as another control panel would.
//
//   node controller.js PORT MATRIX_PATH TARGET SOURCE [MATRIX_PATH TARGET SOURCE ...]
//
// Prints "DONE" when every connection was answered; exits non-zero otherwise.
'use strict';
const { EmberClient } = require('node-emberplus');

async function main() {
  const [port, ...rest] = process.argv.slice(2);
  const client = new EmberClient({ host: '127.0.0.1', port: Number(port), timeoutValue: 5000 });
  await client.connectAsync();
  await client.getDirectoryAsync();
  for (let i = 0; i + 2 < rest.length; i += 3) {
    const matrix = await client.getElementByPathAsync(rest[i]);
    await client.matrixConnectAsync(matrix, Number(rest[i + 1]), [Number(rest[i + 2])]);
  }
  await client.disconnectAsync();
  console.log('DONE');
}

const timer = setTimeout(() => {
  console.error('controller: timed out');
  process.exit(2);
}, 15000);
main().then(() => {
  clearTimeout(timer);
  process.exit(0);
}).catch((e) => {
  console.error(`controller: ${e && e.message}`);
  process.exit(1);
});
