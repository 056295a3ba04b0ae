import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startClient } from './helpers.mjs';

let service, call;
let clock = Date.now();

before(async () => ({ service, call } = await startClient({ stateOptions: { now: () => clock, presenceTtlMs: 10_000 } })));
after(() => service.close());

async function login(username, password) {
  const r = await call('POST', '/api/auth/login', { body: { username, password } });
  assert.equal(r.status, 200, r.text);
  return r.json.token;
}

function lastCode(email) {
  const box = service.state.outbox.filter((m) => m.to === email);
  return box.at(-1)?.code;
}

test('health answers plain OK and the client version the seed gives', async () => {
  const health = await call('GET', '/health');
  assert.equal(health.status, 200);
  assert.equal(health.text, 'OK');
  const version = await call('GET', '/api/client/version');
  assert.deepEqual(version.json, { version: '1.0.2', build: 1000002 });
});

describe('sign-in and tokens', () => {
  test('login answers a token that loads the own profile', async () => {
    const token = await login('member', 'member-pass');
    const profile = await call('GET', '/api/auth/profile', { token });
    assert.equal(profile.status, 200);
    assert.equal(profile.json.id, 4);
    assert.equal(profile.json.username, 'member');
    assert.equal(profile.json.role, 'member');
    assert.equal(profile.json.real_name, 'Иван Петров');
    assert.deepEqual(profile.json.responsible_rooms, []);
  });

  const refusals = [
    { name: 'wrong password', body: { username: 'member', password: 'nope-nope' }, status: 401 },
    { name: 'unknown member', body: { username: 'ghost', password: 'whatever' }, status: 401 },
    { name: 'missing members', body: {}, status: 401 },
    { name: 'blocked member', body: { username: 'blocked', password: 'blocked-pass' }, status: 403 },
  ];
  for (const c of refusals) {
    test(`login refuses a ${c.name} with ${c.status} and a message`, async () => {
      const r = await call('POST', '/api/auth/login', { body: c.body });
      assert.equal(r.status, c.status);
      assert.equal(typeof r.json.message, 'string');
      assert.ok(r.json.message.length > 0);
      assert.equal(r.json.token, undefined);
    });
  }

  test('unknown, missing and expired tokens get 401; a blocked member 403', async () => {
    assert.equal((await call('GET', '/api/auth/profile')).status, 401);
    assert.equal((await call('GET', '/api/auth/profile', { token: 'not-a-token' })).status, 401);
    const token = await login('novice', 'novice-pass');
    service.state.expireToken(token);
    assert.equal((await call('GET', '/api/auth/profile', { token })).status, 401);
    const blocked = service.state.issueToken(service.state.findByUsername('blocked'));
    assert.equal((await call('GET', '/api/auth/profile', { token: blocked })).status, 403);
  });

  test('a body that is not a JSON object is a 400 with a message', async () => {
    for (const raw of ['{not json', '[1,2]', '"text"']) {
      const r = await call('POST', '/api/auth/login', { raw, headers: { 'Content-Type': 'application/json' } });
      assert.equal(r.status, 400, raw);
      assert.ok(r.json.message);
    }
  });
});

describe('registration with the e-mail code', () => {
  const form = {
    username: 'newbie', password: 'secret-1', game_nickname: 'Новичок', real_name: 'Нина',
    gender: 'female', birth_day: 5, birth_month: 6, birth_year: null, birth_place_text: 'Тверь',
    birth_timezone_iana: 'Europe/Moscow', birth_timezone_label: 'UTC+03:00 • Europe/Moscow',
    email: 'Member@corvane.test',
  };
  let pending;

  test('asks for a code, warns about a shared e-mail and refuses sign-in until confirmed', async () => {
    const r = await call('POST', '/api/auth/register', { body: form });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.requires_email_confirmation, true);
    assert.equal(r.json.email, 'member@corvane.test');
    assert.match(r.json.duplicate_email_warning, /member/);
    assert.equal(r.json.token, undefined);
    pending = r.json;
    assert.equal((await call('POST', '/api/auth/login', { body: { username: 'newbie', password: 'secret-1' } })).status, 403);
  });

  test('a wrong code is refused; a resent code replaces the first; the right one signs in', async () => {
    const first = lastCode(pending.email);
    const wrong = await call('POST', '/api/auth/register/confirm-email', {
      body: { user_id: pending.user_id, email: pending.email, code: first === '000000' ? '111111' : '000000' },
    });
    assert.equal(wrong.status, 400);
    const resend = await call('POST', '/api/auth/register/resend-code', { body: { user_id: pending.user_id, email: pending.email } });
    assert.equal(resend.status, 200);
    const second = lastCode(pending.email);
    const ok = await call('POST', '/api/auth/register/confirm-email', {
      body: { user_id: pending.user_id, email: pending.email, code: ` ${second} ` },
    });
    assert.equal(ok.status, 200, ok.text);
    const profile = await call('GET', '/api/auth/profile', { token: ok.json.token });
    assert.equal(profile.json.username, 'newbie');
    assert.equal(profile.json.role, 'novice');
    assert.equal(profile.json.birth_place_text, 'Тверь');
    assert.ok(profile.json.email_verified_at);
    // The code is used up.
    const again = await call('POST', '/api/auth/register/confirm-email', {
      body: { user_id: pending.user_id, email: pending.email, code: second },
    });
    assert.equal(again.status, 404);
  });

  const invalid = [
    { name: 'short login', patch: { username: 'ab' }, status: 422 },
    { name: 'short password', patch: { username: 'fresh1', password: '12345' }, status: 422 },
    { name: 'taken login (any case)', patch: { username: 'OWNER' }, status: 409 },
    { name: 'bad e-mail', patch: { username: 'fresh2', email: 'nobody@nowhere' }, status: 422 },
    { name: 'no gender', patch: { username: 'fresh3', gender: '' }, status: 422 },
    { name: 'month 13', patch: { username: 'fresh4', birth_month: 13 }, status: 422 },
  ];
  for (const c of invalid) {
    test(`refuses a registration with a ${c.name}`, async () => {
      const r = await call('POST', '/api/auth/register', { body: { ...form, ...c.patch } });
      assert.equal(r.status, c.status, r.text);
      assert.ok(r.json.message);
    });
  }
});

test('password reset: silent start, code by mail, new password works, code used once', async () => {
  const mismatch = await call('POST', '/api/auth/password-reset/start', { body: { username: 'admin', email: 'wrong@corvane.test' } });
  assert.equal(mismatch.status, 200);
  assert.equal(lastCode('wrong@corvane.test'), undefined);
  const start = await call('POST', '/api/auth/password-reset/start', { body: { username: ' admin ', email: 'ADMIN@corvane.test ' } });
  assert.equal(start.status, 200);
  const code = lastCode('admin@corvane.test');
  assert.match(code, /^\d{6}$/);
  const short = await call('POST', '/api/auth/password-reset/confirm', {
    body: { username: 'admin', email: 'admin@corvane.test', code, new_password: '123' },
  });
  assert.equal(short.status, 422);
  const ok = await call('POST', '/api/auth/password-reset/confirm', {
    body: { username: 'admin', email: 'admin@corvane.test', code, new_password: 'fresh-pass' },
  });
  assert.equal(ok.status, 200, ok.text);
  await login('admin', 'fresh-pass');
  assert.equal((await call('POST', '/api/auth/login', { body: { username: 'admin', password: 'admin-pass' } })).status, 401);
  const reused = await call('POST', '/api/auth/password-reset/confirm', {
    body: { username: 'admin', email: 'admin@corvane.test', code, new_password: 'other-pass' },
  });
  assert.equal(reused.status, 400);
});

test('presence: heartbeats make members online, disconnect and silence take them off', async () => {
  const a = await login('moderator', 'moder-pass');
  const b = await login('owner', 'owner-pass');
  assert.equal((await call('POST', '/api/app-presence/heartbeat')).status, 401);
  assert.equal((await call('POST', '/api/app-presence/heartbeat', { token: a })).status, 200);
  assert.equal((await call('POST', '/api/app-presence/heartbeat', { token: b })).status, 200);
  let users = await call('GET', '/api/users/online');
  assert.deepEqual(users.json.user_ids, [1, 3]);
  const stats = await call('GET', '/api/stats/online');
  assert.equal(stats.json.online, 2);
  assert.equal(stats.json.total, service.state.users.size);
  await call('POST', '/api/app-presence/disconnect', { token: a });
  users = await call('GET', '/api/users/online');
  assert.deepEqual(users.json.user_ids, [1]);
  clock += 11_000;
  users = await call('GET', '/api/users/online');
  assert.deepEqual(users.json.user_ids, []);
});

test('profile changes: passport, links, runtime, avatar and the public profile', async () => {
  const token = await login('member', 'member-pass');
  const passport = await call('POST', '/api/auth/profile/passport', {
    token, body: { real_name: 'Чужое Имя', game_nickname: ' Кормчий II ', birth_day: 1, birth_month: 2, birth_year: null },
  });
  assert.equal(passport.status, 200);
  assert.equal((await call('POST', '/api/auth/profile/passport', { token, body: { game_nickname: ' ' } })).status, 422);
  const info = await call('POST', '/api/auth/profile/additional-info', {
    token, body: { about_text: 'Привет', link_vk: null, link_telegram: '@kormchiy', link_steam: null, contact_email: 'A@B.RU', contact_phone: null },
  });
  assert.equal(info.status, 200);
  const runtime = await call('POST', '/api/auth/profile/runtime', {
    token, body: { os_name: 'Linux', ram_gb: 15.6, app_version: '1.0.2', app_build: 1000002, network_quality: 'good' },
  });
  assert.equal(runtime.status, 200);
  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  const avatar = await call('POST', '/api/auth/profile/avatar', { token, raw: png, headers: { 'Content-Type': 'image/png' } });
  assert.equal(avatar.status, 200, avatar.text);
  const own = (await call('GET', '/api/auth/profile', { token })).json;
  assert.equal(own.real_name, 'Иван Петров', 'a member cannot rename the real name');
  assert.equal(own.game_nickname, 'Кормчий II');
  assert.equal(own.contact_email, 'a@b.ru');
  assert.equal(own.ram_gb, 16);
  const picture = await fetch(service.url + own.avatar_url);
  assert.equal(picture.headers.get('content-type'), 'image/png');
  const pub = await call('GET', '/api/users/member');
  assert.equal(pub.status, 200);
  assert.equal(pub.json.email, undefined);
  assert.equal(pub.json.game_nickname, 'Кормчий II');
  const missing = await call('GET', `/api/users/${encodeURIComponent('no such/user')}`);
  assert.equal(missing.status, 404);
});

test('seeded public profiles and stored values laid over them', async () => {
  const owner = (await call('GET', '/api/users/owner')).json;
  assert.equal(owner.registered_at, '2025-09-01T09:00:00Z');
  assert.equal(owner.guild_passport_code, 'KV0001');
  assert.equal((await call('GET', '/api/users/moderator')).json.responsible_rooms.length, 2);
  const member = (await call('GET', '/api/users/member')).json;
  assert.equal((await fetch(service.url + member.avatar_url)).status, 200);
  const blocked = (await call('GET', '/api/users/blocked')).json;
  assert.equal((await fetch(service.url + blocked.avatar_url)).status, 404);
  const laid = await call('POST', '/__dev/profile', { body: { username: 'novice', members: { link_vk: 'javascript:alert(1)', role: 'pirate' } } });
  assert.equal(laid.status, 200);
  const novice = (await call('GET', '/api/users/novice')).json;
  assert.deepEqual([novice.link_vk, novice.role, novice.real_name], ['javascript:alert(1)', 'pirate', 'Павел Новиков']);
  assert.equal((await call('POST', '/__dev/profile', { body: { username: 'nobody', members: {} } })).status, 404);
  await call('POST', '/__dev/profile', { body: { username: 'novice', members: { link_vk: null, role: 'novice' } } });
});

test('e-mail change needs the code sent to the new address', async () => {
  const token = await login('novice', 'novice-pass');
  assert.equal((await call('POST', '/api/auth/profile/email-change/start', { token, body: { new_email: 'x' } })).status, 422);
  await call('POST', '/api/auth/profile/email-change/start', { token, body: { new_email: 'New@corvane.test' } });
  const code = lastCode('new@corvane.test');
  assert.equal((await call('POST', '/api/auth/profile/email-change/confirm', { token, body: { new_email: 'other@corvane.test', code } })).status, 400);
  assert.equal((await call('POST', '/api/auth/profile/email-change/confirm', { token, body: { new_email: 'new@corvane.test', code } })).status, 200);
  assert.equal((await call('GET', '/api/auth/profile', { token })).json.email, 'new@corvane.test');
});

describe('branding, pictures and the chat socket', () => {
  test('public branding needs no token; the admin branding needs the owner', async () => {
    const pub = await call('GET', '/api/public/branding');
    assert.deepEqual(pub.json, { guild_name: 'Ясная Гавань', product_name: 'Corvane' });
    const adminToken = await login('moderator', 'moder-pass');
    assert.equal((await call('GET', '/api/admin/branding', { token: adminToken })).status, 403);
    assert.equal((await call('GET', '/api/admin/branding')).status, 401);
  });

  test('a socket with a bad token is refused; a saved branding reaches open sockets', async () => {
    const refused = new WebSocket(`${service.url.replace('http', 'ws')}/api/chat/ws?token=bad`);
    const status = await new Promise((resolve) => refused.on('unexpected-response', (_req, res) => resolve(res.statusCode)));
    assert.equal(status, 401);

    const owner = await login('owner', 'owner-pass');
    const ws = new WebSocket(`${service.url.replace('http', 'ws')}/api/chat/ws?token=${encodeURIComponent(owner)}`);
    await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
    const frame = new Promise((resolve) => ws.on('message', (data) => resolve(JSON.parse(data.toString()))));
    const saved = await call('POST', '/api/admin/branding', { token: owner, body: { guildName: '  Новая   Гавань ' } });
    assert.equal(saved.status, 200);
    assert.deepEqual(await frame, { type: 'branding_updated', branding: { guild_name: 'Новая Гавань', product_name: 'Corvane' } });
    ws.close();
  });

  test('the manifest and its picture files are served', async () => {
    const manifest = await call('GET', '/api/ui-assets/manifest?ts=1');
    assert.equal(manifest.status, 200);
    assert.ok(Array.isArray(manifest.json.assignments));
    const file = await fetch(`${service.url}/api/ui-assets/files/test-logo.svg`);
    assert.equal(file.headers.get('content-type'), 'image/svg+xml');
    assert.equal((await fetch(`${service.url}/api/ui-assets/files/none.svg`)).status, 404);
  });
});

describe('CORS and faults', () => {
  const origins = [
    { origin: 'http://127.0.0.1:41420', allowed: true },
    { origin: 'http://localhost:5173', allowed: true },
    { origin: 'http://[::1]:8080', allowed: true },
    { origin: 'https://example.org', allowed: false },
    { origin: 'http://127.0.0.1.example.org', allowed: false },
    { origin: 'null', allowed: false },
  ];
  for (const c of origins) {
    test(`preflight from ${c.origin} is ${c.allowed ? 'allowed' : 'not allowed'}`, async () => {
      const res = await fetch(`${service.url}/api/auth/profile`, {
        method: 'OPTIONS',
        headers: { Origin: c.origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
      });
      assert.equal(res.status, 204);
      assert.equal(res.headers.get('access-control-allow-origin'), c.allowed ? c.origin : null);
      if (c.allowed) assert.match(res.headers.get('access-control-allow-headers'), /Authorization/);
    });
  }

  test('an injected fault answers its status after its delay, and clears', async () => {
    await call('POST', '/__dev/faults', { body: { path: '/health', status: 503, delayMs: 50 } });
    const started = Date.now();
    const r = await call('GET', '/health');
    assert.equal(r.status, 503);
    assert.ok(Date.now() - started >= 45);
    await call('POST', '/__dev/faults/clear');
    assert.equal((await call('GET', '/health')).text, 'OK');
  });

  test('unknown paths answer 404 and wrong methods 405', async () => {
    assert.equal((await call('GET', '/api/nothing')).status, 404);
    assert.equal((await call('POST', '/health')).status, 405);
  });
});

test('stop cuts every connection and the port; start comes back on that port with the same state', async () => {
  const token = await login('member', 'member-pass');
  const ws = new WebSocket(`${service.url.replace('http', 'ws')}/api/chat/ws?token=${token}`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const closed = new Promise((resolve) => ws.once('close', resolve));
  await service.stop();
  await closed;
  await assert.rejects(fetch(`${service.url}/health`));
  await service.start();
  const profile = await call('GET', '/api/auth/profile', { token });
  assert.equal(profile.status, 200, 'the token issued before the stop still holds');
});

test('hang holds requests and frames unanswered; resume answers them in order', async () => {
  service.hang();
  let answered = false;
  const health = fetch(`${service.url}/health`).then((r) => {
    answered = true;
    return r.text();
  });
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(answered, false);
  service.resume();
  assert.equal(await health, 'OK');
});
