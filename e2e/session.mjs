// End-to-end cases of whose service the real executable talks to: a pinned service that is down
// at start, and a saved token that another service issued.
import assert from 'node:assert/strict';
import { startService } from '../tools/dev-service/server.mjs';
import { launch, sleep, waitFor } from './lib.mjs';

/** Every request the page makes from now on: its origin and its bearer token, if any. */
function networkLog(page) {
  const seen = [];
  page.on('request', (r) => {
    const url = r.url();
    if (url.startsWith('data:') || url.startsWith('blob:')) return;
    seen.push({ origin: new URL(url).origin, url, auth: r.headers().authorization ?? '' });
  });
  return seen;
}

export function registerSessionTests(test) {
  test('the service down at start: the sign-in page keeps searching its own origin and finds it when it starts', async () => {
    const service = await startService({ port: 0 });
    await service.stop();
    const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
    try {
      await app.attach();
      const main = await app.page('main');
      const log = networkLog(main);
      await main.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Ищем сервер…', { timeout: 30000 });
      assert.equal(await main.$eval('button[type="submit"]', (b) => b.disabled), true);
      await sleep(4000);
      await service.start();
      await main.waitForFunction(() => document.querySelector('.status')?.getAttribute('data-state') === 'ok', { timeout: 15000 });
      const earlier = await main.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).origin));
      const others = [...new Set([...earlier, ...log.map((r) => r.origin)])].filter((o) => o !== app.origin && o !== service.url);
      assert.deepEqual(others, [], 'no request to any other origin');
      assert.ok(log.filter((r) => r.url === `${service.url}/health`).length >= 2, 'the origin was probed again');
    } finally {
      await app.stop();
      await service.close();
    }
  });

  test('a token saved for another service never leaves with a request: the member signs in afresh', async () => {
    const service = await startService({ port: 0 });
    const other = await startService({ port: 0 });
    const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
    try {
      await app.attach();
      const main = await app.page('main');
      const { token } = await (await fetch(`${other.url}/__dev/tokens`, { method: 'POST', body: JSON.stringify({ username: 'member' }) })).json();
      // Saved before any script of the next document runs, as a previous run would have left it.
      await main.evaluateOnNewDocument(
        (token, origin) => {
          if (sessionStorage.getItem('__preset')) return;
          sessionStorage.setItem('__preset', '1');
          localStorage.setItem('token', token);
          localStorage.setItem('token_origin', origin);
          localStorage.setItem('username', 'member');
          localStorage.setItem('auto_login_enabled', 'true');
        },
        token,
        other.url,
      );
      const log = networkLog(main);
      await main.reload({ waitUntil: 'load' });
      await main.waitForFunction(() => document.querySelector('.status')?.getAttribute('data-state') === 'ok', { timeout: 20000 });
      await main.waitForSelector('[data-panel="form"]', { timeout: 20000 });
      await sleep(1500);
      assert.equal(await main.evaluate(() => localStorage.getItem('token')), null, 'the foreign token is gone');
      const carrying = log.filter((r) => r.auth.includes(token) || r.url.includes(token));
      assert.deepEqual(carrying, [], 'no request carried the token');
      assert.equal(new URL(main.url()).pathname, '/');
    } finally {
      await app.stop();
      await service.close();
      await other.close();
    }
  });
}
