import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf;
let owner, admin;
before(async () => {
  ({ service, call, tokenOf } = await startClient());
  owner = await tokenOf('owner');
  admin = await tokenOf('admin');
});
after(() => service.close());

const form = (name, type = 'audio/wav', bytes = 'RIFF....') => {
  const f = new FormData();
  f.append('file_name', name);
  f.append('file', new Blob([bytes], { type }), `${name}-original`);
  return f;
};
const profile = async () => (await call('GET', '/api/sounds/runtime-profile', { token: await tokenOf('member') })).json;
const KEYS = [
  'message_send', 'message_receive', 'direct_message_received', 'register_user', 'room_enter', 'room_leave',
  'room_member_moved', 'role_change', 'delete_user', 'admin_notice', 'room_create', 'room_delete', 'room_update',
  'broadcast', 'birthday_greeting', 'voice_isolation_vote_opened', 'voice_isolation_applied_to_me', 'boss_sees_you', 'wake_alarm',
];

describe('admin sounds', () => {
  test('admins and up read, only the owner changes; refusals are plain text', async () => {
    const moderator = await tokenOf('moderator');
    for (const path of ['/api/admin/sounds', '/api/admin/sound-presets', '/api/admin/sound-events/policy']) {
      const none = await call('GET', path);
      assert.equal(none.status, 401);
      assert.equal(none.text, 'Требуется вход');
      assert.equal((await call('GET', path, { token: moderator })).status, 403);
      assert.equal((await call('GET', path, { token: admin })).status, 200);
    }
    const changes = [
      ['POST', '/api/admin/sounds', { form: form('x.wav') }],
      ['DELETE', '/api/admin/sounds/snd-alert', { body: { force: true, replacements: [] } }],
      ['PUT', '/api/admin/sound-presets/default', { body: { preset_id: null } }],
      ['POST', '/api/admin/sound-presets', { body: { name: 'x', bindings: [] } }],
      ['DELETE', '/api/admin/sound-presets/srv-quiet', {}],
      ['PUT', '/api/admin/sound-events/policy', { body: { interrupt_threshold: 1, event_priorities: [] } }],
    ];
    for (const [method, path, options] of changes) {
      const res = await call(method, path, { token: admin, ...options });
      assert.equal(res.status, 403, `${method} ${path}`);
      assert.equal(res.text, 'Недостаточно прав');
    }
  });

  test('the archive lists both synthesized sounds; files need a token', async () => {
    const list = (await call('GET', '/api/admin/sounds', { token: admin })).json;
    const synth = list.filter((s) => s.file_url.startsWith('experimental://'));
    assert.equal(synth.length, 2);
    assert.ok(synth.some((s) => s.id === 'experimental_message_receive'));
    const file = list.find((s) => !s.file_url.startsWith('experimental://'));
    assert.equal((await fetch(service.url + file.file_url)).status, 401);
    const res = await fetch(service.url + file.file_url, { headers: { Authorization: `Bearer ${admin}` } });
    assert.equal((await res.arrayBuffer()).byteLength, file.file_size_bytes);
  });

  test('uploads: audio only, a taken name ignoring case is 409, the new sound is in the profile', async () => {
    assert.equal((await call('POST', '/api/admin/sounds', { token: owner, form: form('SEND.WAV') })).status, 409);
    assert.equal((await call('POST', '/api/admin/sounds', { token: owner, form: form('note.txt', 'text/plain') })).status, 415);
    assert.equal((await call('POST', '/api/admin/sounds', { token: owner, form: form('  ') })).status, 422);
    const added = await call('POST', '/api/admin/sounds', { token: owner, form: form('gong.wav', 'audio/wav', 'RIFFgong') });
    assert.equal(added.status, 200);
    assert.equal(added.json.file_size_bytes, 8);
    assert.equal(added.json.original_name, 'gong.wav-original');
    assert.ok((await profile()).sound_assets.some((a) => a.id === added.json.id));
    const bytes = await fetch(service.url + added.json.file_url, { headers: { Authorization: `Bearer ${owner}` } }).then((r) => r.text());
    assert.equal(bytes, 'RIFFgong');
  });

  test('deletion: synthesized 400, used without a replacement 409, replacements rewrite presets, force drops bindings', async () => {
    const del = (id, body) => call('DELETE', `/api/admin/sounds/${id}`, { token: owner, body });
    assert.equal((await del('experimental_message_receive', { force: true })).status, 400);
    const refused = await del('snd-receive', { force: false, replacements: [] });
    assert.equal(refused.status, 409);
    assert.match(refused.text, /Классика/);
    assert.equal((await del('snd-receive', { force: false, replacements: [{ preset_id: 'srv-classic', replacement_sound_id: 'nope' }] })).status, 422);
    assert.equal((await del('snd-receive', { force: false, replacements: [{ preset_id: 'srv-classic', replacement_sound_id: 'experimental_message_receive' }] })).status, 204);
    const presets = (await call('GET', '/api/admin/sound-presets', { token: admin })).json.presets;
    const classic = presets.find((p) => p.id === 'srv-classic');
    assert.deepEqual(classic.bindings.filter((b) => b.event_key === 'message_receive'), [{ event_key: 'message_receive', sound_id: 'experimental_message_receive' }]);
    const after = await profile();
    assert.ok(!after.sound_assets.some((a) => a.id === 'snd-receive'));
    assert.equal(after.bindings.find((b) => b.event_key === 'room_enter').sound.id, 'experimental_message_receive');

    assert.equal((await del('snd-alert', { force: true, replacements: [{ preset_id: 'srv-classic', replacement_sound_id: 'snd-send' }] })).status, 204);
    const forced = (await call('GET', '/api/admin/sound-presets', { token: admin })).json.presets.find((p) => p.id === 'srv-classic');
    assert.ok(!forced.bindings.some((b) => b.event_key === 'admin_notice'));
  });

  test('presets: names unique ignoring case and blanks, known events and sounds, default null clears, the default stays', async () => {
    const create = (body) => call('POST', '/api/admin/sound-presets', { token: owner, body });
    const bind = [{ event_key: 'wake_alarm', sound_id: 'snd-long' }];
    const cases = [
      [{ name: '  классика ', bindings: bind }, 409],
      [{ name: 'Новый', bindings: [{ event_key: 'unknown_event', sound_id: 'snd-long' }] }, 422],
      [{ name: 'Новый', bindings: [{ event_key: 'wake_alarm', sound_id: 'none' }] }, 422],
      [{ name: '', bindings: bind }, 422],
    ];
    for (const [body, status] of cases) assert.equal((await create(body)).status, status, JSON.stringify(body));
    const made = await create({ name: 'Новый', description: ' ночь ', bindings: [...bind, { event_key: 'boss_sees_you', sound_id: 'experimental_message_send' }] });
    assert.equal(made.status, 200);
    assert.equal(made.json.description, 'ночь');
    const renamed = await call('PUT', `/api/admin/sound-presets/${made.json.id}`, { token: owner, body: { name: 'НОВЫЙ', bindings: bind } });
    assert.equal(renamed.status, 200, 'its own name in another case');
    assert.equal((await profile()).presets.find((p) => p.id === made.json.id).bindings.length, 1);

    assert.equal((await call('PUT', '/api/admin/sound-presets/default', { token: owner, body: { preset_id: 'missing' } })).status, 404);
    assert.equal((await call('PUT', '/api/admin/sound-presets/default', { token: owner, body: { preset_id: made.json.id } })).status, 200);
    assert.equal((await call('DELETE', `/api/admin/sound-presets/${made.json.id}`, { token: owner })).status, 409);
    assert.equal((await profile()).default_preset_id, made.json.id);
    const cleared = await call('PUT', '/api/admin/sound-presets/default', { token: owner, body: { preset_id: null } });
    assert.equal(cleared.json.default_preset_id, null);
    assert.equal((await profile()).default_preset_id, '');
    assert.equal((await call('DELETE', `/api/admin/sound-presets/${made.json.id}`, { token: owner })).status, 204);
  });

  test('policy: all 19 keys as whole numbers 0..100, reflected in the profile', async () => {
    const all = (priority) => KEYS.map((event_key) => ({ event_key, priority }));
    const put = (body) => call('PUT', '/api/admin/sound-events/policy', { token: owner, body });
    const bad = [
      { interrupt_threshold: 101, event_priorities: all(1) },
      { interrupt_threshold: 20.5, event_priorities: all(1) },
      { interrupt_threshold: 20, event_priorities: all(-1) },
      { interrupt_threshold: 20, event_priorities: all(1).slice(1) },
      { interrupt_threshold: 20, event_priorities: [...all(1), { event_key: 'other', priority: 1 }] },
    ];
    for (const body of bad) assert.equal((await put(body)).status, 422, JSON.stringify(body).slice(0, 80));
    const saved = await put({ interrupt_threshold: 45, event_priorities: all(7) });
    assert.equal(saved.status, 200);
    assert.equal(saved.json.event_priorities.length, 19);
    const p = await profile();
    assert.equal(p.interrupt_threshold, 45);
    assert.ok(p.event_priorities.every((e) => e.priority === 7));
  });
});
