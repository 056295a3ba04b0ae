// Builds the service double: HTTP routes, the chat WebSocket and the in-memory state.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Router } from './lib/http.mjs';
import { ServiceState } from './lib/state.mjs';
import { SocketHub } from './lib/ws.mjs';
import { registerAll } from './routes/index.mjs';

export const DEFAULT_SEED = fileURLToPath(new URL('./seed.json', import.meta.url));

export function loadSeed(path = DEFAULT_SEED) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '::1']);

/**
 * Starts the service on a loopback address. port 0 picks a free port.
 * Answers {url, port, state, router, hub, stop(), start(), hang(), resume(), close()}.
 */
export async function startService({ port = 0, host = '127.0.0.1', seed, seedPath, stateOptions } = {}) {
  if (!LOOPBACK.has(host)) throw new Error(`dev-service listens on loopback only, not ${host}`);
  const state = new ServiceState(seed ?? loadSeed(seedPath), stateOptions);
  const router = new Router(state);
  const hub = new SocketHub(state);
  registerAll({ router, hub, state });
  // While hung, the service takes requests, upgrades and frames and answers none until resumed.
  const held = [];
  const server = createServer((req, res) => {
    if (hub.hung) held.push(() => router.handle(req, res));
    else router.handle(req, res);
  });
  // Node's 5 s idle limit races a client reusing the connection for a large upload: the upload
  // then meets a reset instead of its answer. A service behind a proxy keeps idle links longer.
  server.keepAliveTimeout = 65_000;
  server.on('upgrade', (req, socket, head) => {
    if (hub.hung) held.push(() => hub.handleUpgrade(req, socket, head));
    else hub.handleUpgrade(req, socket, head);
  });
  hub.held = held;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actual = server.address().port;
  const shownHost = host === '::1' ? '[::1]' : host;
  let stopped = false;
  return {
    url: `http://${shownHost}:${actual}`,
    port: actual,
    state,
    router,
    hub,
    /** Gone as a lost service is: every socket and connection cut, the port closed; the state stays. */
    stop: () =>
      new Promise((resolve) => {
        if (stopped) return resolve();
        stopped = true;
        for (const client of hub.clients) client.ws.terminate();
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
    /** Hangs: connections stay open, nothing is answered (frames included) until `resume()`. */
    hang: () => {
      hub.hung = true;
    },
    resume: () => {
      hub.hung = false;
      for (const run of held.splice(0)) run();
    },
    /** Back on the same port with the state it had. */
    start: () =>
      new Promise((resolve, reject) => {
        if (!stopped) return resolve();
        server.once('error', reject);
        server.listen(actual, host, () => {
          server.off('error', reject);
          stopped = false;
          resolve();
        });
      }),
    close: () =>
      new Promise((resolve) => {
        hub.close();
        for (const fn of state.onClose ?? []) fn();
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
