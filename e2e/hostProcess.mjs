// The executable as a process: started again by itself, its web storage kept between runs, and
// its refusal to start on a taken port.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { exe, freePort, invoke, launch, sleep, waitFor } from './lib.mjs';

// The pid of the one process listening on a loopback port, from the socket table. A child in
// the middle of being started (forked, not yet exec'd) shows up there too for a moment; the
// answer is null while more than one process is listed.
function listeningPid(port) {
  const out = execFileSync('ss', ['-Htlnp', `sport = :${port}`], { encoding: 'utf8' });
  const pids = [...out.matchAll(/pid=(\d+)/g)].map((m) => Number(m[1]));
  return pids.length === 1 ? pids[0] : null;
}

export function hostProcessTests(test) {
  test('restart_current_app starts the executable again with its arguments and the old one exits 0', async () => {
    const first = await launch();
    await first.attach();
    const page = await first.page('main');
    await page.waitForSelector('h1', { timeout: 20000 });
    invoke(page, 'restart_current_app', {}).catch(() => {}); // the answer may not outlive the process
    const end = await Promise.race([first.exited, sleep(20000).then(() => null)]);
    assert.ok(end, 'the old process ends');
    assert.equal(end.code, 0);
    await first.browser.disconnect().catch(() => {});
    // The new instance takes over the same origin once the old one has let it go.
    let pid = null;
    await waitFor('the new instance serving', async () => {
      pid = listeningPid(first.httpPort);
      return pid && pid !== first.proc.pid && (await fetch(`${first.origin}/`)).ok;
    }, 30000, 300).catch((e) => {
      const sockets = execFileSync('ss', ['-Htlnp', `sport = :${first.httpPort}`], { encoding: 'utf8' });
      throw new Error(`${e.message}\nlisteners: ${sockets}\nhost output:\n${first.stderr().slice(-3000)}`);
    });
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      assert.deepEqual(cmdline.split('\0').filter(Boolean), [exe], `pid ${pid}: ${JSON.stringify(cmdline)}\n${first.stderr().slice(-2000)}`);
      assert.equal(readlinkSync(`/proc/${pid}/exe`), realpathSync(exe));
    } finally {
      process.kill(pid, 'SIGTERM');
    }
  });

  test('web storage written in one run is still there in the next', async () => {
    const port = String(await freePort());
    const home = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-keep-'));
    const env = {
      CORVANE_HTTP_PORT: port,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache')
    };
    const first = await launch(env);
    await first.attach();
    const p1 = await first.page('main');
    await p1.evaluate(() => localStorage.setItem('cv:e2e:kept', 'да'));
    // Closed a moment later, so the DevTools answer to this call is not lost with the page.
    await p1.evaluate(() => {
      setTimeout(() => window.__CORVANE_INTERNALS__.invoke('plugin:window|close', { label: 'main' }), 200);
    });
    const end = await Promise.race([first.exited, sleep(15000).then(() => null)]);
    assert.equal(end?.code, 0, 'the first run ends with its window');
    await first.stop();
    const second = await launch(env);
    await second.attach();
    const p2 = await second.page('main');
    assert.equal(await p2.evaluate(() => localStorage.getItem('cv:e2e:kept')), 'да');
    await second.stop();
  });

  test('the host refuses to start when its port is taken', async () => {
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    const port = String(blocker.address().port);
    const taken = await launch({ CORVANE_HTTP_PORT: port });
    const end = await Promise.race([taken.exited, sleep(20000).then(() => null)]);
    blocker.close();
    if (!end) await taken.stop();
    assert.ok(end, 'the process ends by itself');
    assert.equal(end.code, 101);
    assert.match(taken.stderr(), new RegExp(`cannot bind 127\\.0\\.0\\.1:${port}`));
  });
}
