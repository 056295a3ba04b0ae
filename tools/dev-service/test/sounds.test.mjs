import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf;
before(async () => ({ service, call, tokenOf } = await startClient()));
after(() => service.close());

describe('sound runtime profile', () => {
  test('every signed-in member reads it; no token is 401, a blocked account 403', async () => {
    assert.equal((await call('GET', '/api/sounds/runtime-profile')).status, 401);
    assert.equal((await call('GET', '/api/sounds/runtime-profile', { token: await tokenOf('blocked') })).status, 403);
    assert.equal((await call('GET', '/api/sounds/runtime-profile', { token: await tokenOf('novice') })).status, 200);
    const { status, json } = await call('GET', '/api/sounds/runtime-profile', { token: await tokenOf('member') });
    assert.equal(status, 200);
    assert.equal(json.presets.length, 2);
    assert.equal(json.presets.filter((p) => p.is_default).length, 1);
    assert.equal(json.default_preset_id, json.presets.find((p) => p.is_default).id);
    assert.ok(json.sound_assets.some((a) => a.file_url.startsWith('experimental://')));
    assert.equal(json.interrupt_threshold, 30);
    assert.ok(json.bindings.every((b) => b.sound && b.sound.id));
  });

  test('the sound files are WAV tones behind the token', async () => {
    const token = await tokenOf('member');
    const { json } = await call('GET', '/api/sounds/runtime-profile', { token });
    const file = json.sound_assets.find((a) => a.file_url.startsWith('/api/'));
    assert.equal((await fetch(service.url + file.file_url)).status, 401);
    const res = await fetch(service.url + file.file_url, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(res.status, 200);
    const bytes = Buffer.from(await res.arrayBuffer());
    assert.equal(bytes.subarray(0, 4).toString('ascii'), 'RIFF');
    assert.equal(bytes.length, file.file_size_bytes);
  });

  test('the control path replaces the profile', async () => {
    const token = await tokenOf('member');
    const replaced = { default_preset_id: '', sound_assets: [], bindings: [], presets: [], event_priorities: [], interrupt_threshold: 0 };
    assert.equal((await call('POST', '/__dev/sounds/profile', { body: { profile: replaced } })).status, 200);
    assert.deepEqual((await call('GET', '/api/sounds/runtime-profile', { token })).json, replaced);
    assert.equal((await call('POST', '/__dev/sounds/profile', { body: {} })).status, 422);
  });
});
