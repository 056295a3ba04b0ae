import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
let owner;
before(async () => {
  ({ service, call, tokenOf, socketOf } = await startClient());
  owner = await tokenOf('owner');
});
after(() => service.close());

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
const form = (name, type = 'image/png', bytes = PNG) => {
  const f = new FormData();
  f.append('display_name', name);
  f.append('file', new Blob([bytes], { type }), 'raid.button.png');
  return f;
};
const manifest = async () => (await call('GET', '/api/ui-assets/manifest?ts=1')).json;

describe('admin interface pictures', () => {
  test('owner only; 401 without a token', async () => {
    const admin = await tokenOf('admin');
    const paths = [
      ['GET', '/api/admin/ui-assets/library', {}],
      ['POST', '/api/admin/ui-assets/upload', { form: form('x') }],
      ['POST', '/api/admin/ui-assets/assign', { body: { slot_id: 'guild.logo', asset_id: 'x' } }],
      ['POST', '/api/admin/ui-assets/reset-slot', { body: { slot_id: 'guild.logo' } }],
      ['POST', '/api/admin/ui-assets/default', { body: { slot_id: 'guild.logo', asset_id: 'x' } }],
      ['DELETE', '/api/admin/ui-assets/library/x', {}],
    ];
    for (const [method, path, options] of paths) {
      assert.equal((await call(method, path, options)).status, 401, path);
      const refused = await call(method, path, { token: admin, ...options });
      assert.equal(refused.status, 403, path);
      assert.equal(refused.text, 'Недостаточно прав');
    }
  });

  test('upload, assign, standard, reset and delete: each raises the revision and is pushed', async () => {
    const ws = await socketOf('member');
    assert.equal((await call('POST', '/api/admin/ui-assets/upload', { token: owner, form: form('x', 'image/gif') })).status, 415);
    assert.equal((await call('POST', '/api/admin/ui-assets/upload', { token: owner, form: form('x', 'image/png', Buffer.alloc(10 * 1024 * 1024 + 1)) })).status, 413);
    const start = (await manifest()).revision;
    const up = await call('POST', '/api/admin/ui-assets/upload', { token: owner, form: form(' Кнопка рейдов ') });
    assert.equal(up.status, 200);
    assert.equal(up.json.display_name, 'Кнопка рейдов');
    assert.equal(up.json.file_size_bytes, PNG.length);
    assert.equal((await ws.next((f) => f.type === 'ui_assets_updated')).revision, start + 1);
    const file = await fetch(service.url + up.json.file_url);
    assert.equal(file.headers.get('content-type'), 'image/png');
    assert.deepEqual((await call('GET', '/api/admin/ui-assets/library', { token: owner })).json.map((a) => a.id), [up.json.id]);

    const post = (path, body) => call('POST', `/api/admin/ui-assets/${path}`, { token: owner, body });
    assert.equal((await post('assign', { slot_id: 'nope', asset_id: up.json.id })).status, 404);
    assert.equal((await post('assign', { slot_id: 'guild.logo', asset_id: 'nope' })).status, 404);
    assert.equal((await post('assign', { slot_id: 'guild.logo', asset_id: up.json.id })).status, 200);
    assert.equal((await post('default', { slot_id: 'composer.send', asset_id: up.json.id })).status, 200);
    let m = await manifest();
    assert.equal(m.revision, start + 3);
    assert.deepEqual(m.assignments.map((a) => [a.slot_id, a.asset_id, a.file_url]), [['guild.logo', up.json.id, up.json.file_url]]);
    assert.deepEqual(m.defaults.map((a) => a.slot_id), ['composer.send']);
    assert.equal((await post('reset-slot', { slot_id: 'guild.logo' })).status, 200);
    assert.deepEqual((await manifest()).assignments, []);
    await post('assign', { slot_id: 'header.refresh', asset_id: up.json.id });
    assert.equal((await call('DELETE', `/api/admin/ui-assets/library/${up.json.id}`, { token: owner })).status, 200);
    m = await manifest();
    assert.deepEqual([m.assets, m.assignments, m.defaults], [[], [], []]);
    assert.equal((await fetch(service.url + up.json.file_url)).status, 404);
    ws.ws.close();
  });
});
