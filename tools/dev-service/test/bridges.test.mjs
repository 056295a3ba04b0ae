import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const meta = (start_url, allowed_domain, extra = {}) => JSON.stringify({ start_url, allowed_domain, ...extra });

describe('bridge elements', () => {
  test('the seeded bridge is listed with its type and settings', async () => {
    const list = (await call('GET', '/api/rooms/2/elements', { token: await tokenOf('member') })).json;
    const bridge = list.find((e) => e.element_type === 'external_bridge');
    assert.equal(bridge.name, 'Мост');
    assert.equal(JSON.parse(bridge.metadata_json).start_url.startsWith('https://'), true);
  });

  test('only the owner creates a bridge; its settings are checked again; the tree is told', async () => {
    const body = { name: ' Канал ', element_type: 'external_bridge', metadata_json: meta('https://chat.example.com', 'example.com', { capture_policy: 'odd' }), max_users: null };
    assert.equal((await call('POST', '/api/rooms/2/elements', { body })).status, 401);
    const refused = await call('POST', '/api/rooms/2/elements', { token: await tokenOf('admin'), body });
    assert.equal(refused.status, 403);
    assert.ok(refused.json.message);
    const owner = await tokenOf('owner');
    for (const [url, domain] of [['http://chat.example.com/', 'example.com'], ['https://chat.example.com/', 'localhost'], ['https://badexample.com/', 'example.com']]) {
      const bad = await call('POST', '/api/rooms/2/elements', { token: owner, body: { ...body, metadata_json: meta(url, domain) } });
      assert.equal(bad.status, 400, `${url} ${domain}`);
      assert.ok(bad.json.message);
    }
    const s = await socketOf('member');
    const created = await call('POST', '/api/rooms/2/elements', { token: owner, body });
    assert.equal(created.status, 200);
    assert.equal(created.json.element.name, 'Канал');
    assert.equal(created.json.max_users, null);
    await s.next((f) => f.type === 'rooms_updated');
    const listed = (await call('GET', '/api/rooms/2/elements', { token: owner })).json.find((e) => e.id === created.json.element.id);
    assert.deepEqual(JSON.parse(listed.metadata_json), { start_url: 'https://chat.example.com/', allowed_domain: 'example.com', capture_policy: 'strict_hwnd', leave_behavior: 'close_captured_hwnd' });
    assert.equal(listed.max_users, null);
    s.ws.close();
  });

  test('editing: 404 unknown, 403 for others, 400 for bad settings, saved for the owner', async () => {
    const owner = await tokenOf('owner');
    const body = { name: 'Новый мост', metadata_json: meta('https://a.example.org/x', 'example.org') };
    assert.equal((await call('PUT', '/api/elements/9999', { token: owner, body })).status, 404);
    assert.equal((await call('PUT', '/api/elements/14', { token: await tokenOf('moderator'), body })).status, 403);
    assert.equal((await call('PUT', '/api/elements/14', { token: owner, body: { ...body, metadata_json: '{' } })).status, 400);
    const saved = await call('PUT', '/api/elements/14', { token: owner, body });
    assert.equal(saved.status, 200);
    const listed = (await call('GET', '/api/rooms/2/elements', { token: owner })).json.find((e) => e.id === 14);
    assert.equal(listed.name, 'Новый мост');
    assert.equal(JSON.parse(listed.metadata_json).allowed_domain, 'example.org');
  });
});
