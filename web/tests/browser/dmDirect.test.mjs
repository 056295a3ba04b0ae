// Two members' main windows carry direct-message copies over a real RTCPeerConnection. Needs an
// interface besides loopback: the browser layer runs inside the test scripts' network namespace.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { memberLink, startStore } from './dmLink.mjs';

async function control(ctx, path, body = {}) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

/** A member's chat page whose peer connections are counted. */
async function openMain(ctx, username) {
  const store = startStore();
  const link = memberLink(ctx, store);
  const toasts = [];
  const page = await link.page('main', {
    handlers: {
      'plugin:notification|is_permission_granted': () => true,
      'plugin:notification|notify': ({ options }) => {
        toasts.push(options);
        return null;
      },
    },
  });
  const { token, user_id } = await control(ctx, '/__dev/tokens', { username });
  await page.evaluateOnNewDocument(
    (origin, token, username) => {
      localStorage.setItem('token', token);
      localStorage.setItem('username', username);
      localStorage.setItem('server_base_url', origin);
      localStorage.setItem('server_profile', 'custom');
      const Native = window.RTCPeerConnection;
      window.__pcs = [];
      window.RTCPeerConnection = function (...args) {
        const pc = new Native(...args);
        window.__pcs.push(pc);
        return pc;
      };
      window.RTCPeerConnection.prototype = Native.prototype;
    },
    ctx.serviceUrl,
    token,
    username,
  );
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  // As generous as the chat cases' start: a loaded machine connects the first socket late.
  await page.waitForSelector('.server-status-indicator.online', { timeout: 30_000 });
  return { page, store, link, toasts, id: String(user_id), username };
}

/** Waits until `member`'s page lists `other` as online: its mention picker marks them so. */
async function seesOnline(member, other) {
  const { page } = member;
  await (await page.waitForSelector('.btn-mention', { timeout: 20_000 })).click();
  await page.waitForSelector(`.mention-row[data-username="${other.username}"] .mention-avatar.online`, { timeout: 20_000 });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.mention-picker'), { timeout: 5_000 });
}

const digestOf = (ctx, username) => {
  const u = ctx.service.state.findByUsername(username);
  return { user_id: String(u.id), username, game_nickname: u.profile.game_nickname, real_name: u.profile.real_name, role: u.profile.role };
};

/** What the window does for a send: the local row first, then the request to the main window. */
async function sendFrom(ctx, member, to, body) {
  const peer = digestOf(ctx, to.username);
  const request = {
    ownerUserId: member.id,
    peer,
    body,
    localTempId: `t-${Math.random().toString(16).slice(2)}`,
    messageUuid: await member.page.evaluate(() => crypto.randomUUID()),
    createdAt: new Date().toISOString(),
  };
  await member.store.call('dm_create_local_outgoing', { ...request, transportKind: 'server' });
  await member.page.evaluate((r) => window.__corvaneFake.deliver('cv:dm:send-request', r), request);
  return request;
}

const serviceMessages = async (ctx) => (await (await fetch(ctx.serviceUrl + '/__dev/dm/messages')).json()).messages;

test('two members over real WebRTC: simultaneous sends make one connection; a held service frame is overtaken by the channel copy', async (ctx) => {
  if (process.env.CORVANE_NETNS !== '1') {
    console.log('     (skipped: peer connections run only inside the test scripts\' network namespace)');
    return;
  }
  const a = await openMain(ctx, 'owner');
  const b = await openMain(ctx, 'member');
  try {
    // A send tries the channel only to a member the page lists as online.
    await seesOnline(a, b);
    await seesOnline(b, a);
    const [ra, rb] = await Promise.all([sendFrom(ctx, a, b, `от A ${Date.now()}`), sendFrom(ctx, b, a, `от B ${Date.now()}`)]);
    try {
      await Promise.all(
        [a, b].map((m) => m.page.waitForFunction(() => window.__pcs.length > 0 && window.__pcs.every((pc) => pc.connectionState === 'connected'), { timeout: 30_000 })),
      );
    } catch (error) {
      // Where each side's negotiation stopped, for a failure that comes once in many runs.
      const states = async (m) =>
        m.page.evaluate(() =>
          window.__pcs.map((pc) => ({
            connection: pc.connectionState,
            ice: pc.iceConnectionState,
            signaling: pc.signalingState,
            gathering: pc.iceGatheringState,
            local: pc.localDescription?.type ?? null,
            remote: pc.remoteDescription?.type ?? null,
          })),
        );
      throw new Error(`${error.message}; connections: ${a.username} ${JSON.stringify(await states(a))}, ${b.username} ${JSON.stringify(await states(b))}`);
    }
    const acked = async (uuid) => (await serviceMessages(ctx)).find((m) => m.message_uuid === uuid)?.acks ?? [];
    for (const r of [ra, rb]) {
      const deadline = Date.now() + 20_000;
      while (!(await acked(r.messageUuid)).includes('direct') && Date.now() < deadline) await new Promise((x) => setTimeout(x, 200));
      assert.ok((await acked(r.messageUuid)).includes('direct'), `no direct acknowledgement of ${r.body}`);
    }
    assert.deepEqual(await a.page.evaluate(() => window.__pcs.length), 1);
    assert.deepEqual(await b.page.evaluate(() => window.__pcs.length), 1);

    // The service's frame for B is held: the copy over the channel is stored first, as "direct".
    await control(ctx, '/__dev/dm/hold', { username: 'member', types: ['dm_message'] });
    const held = await sendFrom(ctx, a, b, `мимо сервера ${Date.now()}`);
    let rows = [];
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      rows = (await b.store.call('dm_list_local_messages', { ownerUserId: b.id, peerUserId: a.id, limit: 300 })).filter((m) => m.message_uuid === held.messageUuid);
      if (rows.length) break;
      await new Promise((x) => setTimeout(x, 200));
    }
    assert.equal(rows.length, 1);
    assert.equal(rows[0].transport_kind, 'direct');
    // Its toast follows the stored row.
    for (const end = Date.now() + 20_000; Date.now() < end && !b.toasts.some((t) => t.body === held.body); ) await new Promise((x) => setTimeout(x, 200));
    await control(ctx, '/__dev/dm/hold', { username: 'member', release: true });
    // The service's copy, once it lands, gives the row its service id.
    for (const end = Date.now() + 20_000; Date.now() < end; await new Promise((x) => setTimeout(x, 200))) {
      rows = (await b.store.call('dm_list_local_messages', { ownerUserId: b.id, peerUserId: a.id, limit: 300 })).filter((m) => m.message_uuid === held.messageUuid);
      if (rows.some((m) => typeof m.server_message_id === 'number')) break;
    }
    assert.equal(rows.length, 1, 'one row for both copies');
    assert.equal(typeof rows[0].server_message_id, 'number');
    assert.equal(b.toasts.filter((t) => t.body === held.body).length, 1, 'one toast for both copies');
  } finally {
    for (const m of [a, b]) {
      for (const p of m.link.pages.values()) await p.close().catch(() => {});
      m.store.close();
    }
  }
  // Two starts, the connection and three acknowledgements, each bounded above: more than the default.
}, { timeoutMs: 150_000 });
