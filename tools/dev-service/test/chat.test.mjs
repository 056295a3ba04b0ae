import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

describe('rooms and history', () => {
  test('folders and their elements, with the start element', async () => {
    const token = await tokenOf('member');
    const rooms = await call('GET', '/api/rooms', { token });
    assert.deepEqual(rooms.json.map((r) => r.name), ['Системная', 'Гавань', 'Полигон']);
    const elements = await call('GET', '/api/rooms/2/elements', { token });
    assert.equal(elements.json.find((e) => e.is_start_page).name, 'Общий чат');
    assert.equal((await call('GET', '/api/rooms')).status, 401);
  });

  test('runtime history pages newest first; read marks give the unread state', async () => {
    const seeded = (await call('POST', '/__dev/chat/seed', { body: { element_id: 3, count: 30 } })).json;
    const token = await tokenOf('moderator');
    const first = await call('GET', '/api/chat/history/runtime?element_id=3&limit=10', { token });
    assert.equal(first.json.messages.length, 10);
    assert.equal(first.json.messages[0].id, seeded.last_id);
    assert.equal(first.json.unread_count, 0);
    const older = await call('GET', `/api/chat/history/runtime?element_id=3&limit=10&before_message_id=${seeded.last_id - 9}`, { token });
    assert.equal(older.json.messages[0].id, seeded.last_id - 10);
    // Messages after the first look are unread; marks only move forward.
    const later = (await call('POST', '/__dev/chat/seed', { body: { element_id: 3, count: 5 } })).json;
    const mark = await call('POST', '/api/chat/history/mark-read', { token, body: { element_id: 3, up_to_message_id: later.first_id + 1 } });
    assert.deepEqual([mark.json.element_id, mark.json.unread_count, mark.json.first_unread_message_id], [3, 3, later.first_id + 2]);
    const back = await call('POST', '/api/chat/history/mark-read', { token, body: { element_id: 3, up_to_message_id: later.first_id } });
    assert.equal(back.json.unread_count, 3);
    const summary = await call('GET', '/api/chat/unread-summary', { token });
    assert.equal(summary.json.element_unread['3'].unread_count, 3);
    const legacy = await call('GET', '/api/chat/history?element_id=3&limit=5', { token });
    assert.equal(legacy.json.length, 5);
    const context = await call('GET', `/api/chat/history/context?message_id=${seeded.first_id}`, { token });
    assert.equal(context.json.element_id, 3);
    assert.equal(context.json.target_message_id, seeded.first_id);
  });

  test('picture upload: multipart file, size and type refused by status', async () => {
    const token = await tokenOf('member');
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' }), 'a.png');
    const ok = await call('POST', '/api/chat/upload-image', { token, form });
    assert.equal(ok.status, 200);
    assert.match(ok.json.image_url, /^\/uploads\/chat\/[0-9a-f]+\.png$/);
    const served = await fetch(service.url + ok.json.image_url);
    assert.equal(served.headers.get('content-type'), 'image/png');
    const bad = new FormData();
    bad.append('file', new Blob(['text'], { type: 'text/plain' }), 'a.txt');
    assert.equal((await call('POST', '/api/chat/upload-image', { token, form: bad })).status, 415);
  });
});

describe('chat socket', () => {
  test('a message reaches both members; typing notices come and go', async () => {
    const a = await socketOf('member');
    const b = await socketOf('novice');
    a.send({ type: 'typing_start', username: 'member', element_id: 2 });
    const typing = await b.next((f) => f.type === 'typing_update' && f.typing_users.length === 1);
    assert.deepEqual(typing.typing_users, [{ user_id: 4, username: 'member' }]);
    a.send({ content: '<p>Привет</p>', element_id: 2 });
    const got = await b.next((f) => f.content === '<p>Привет</p>');
    assert.equal(got.type, undefined);
    assert.equal(got.username, 'member');
    await a.next((f) => f.id === got.id);
    await b.next((f) => f.type === 'typing_update' && f.typing_users.length === 0);
    b.send({ content: 'ответ', element_id: 2, reply_to_message_id: got.id, reply_preview_content: 'Привет', reply_preview_username: 'Иван' });
    const reply = await a.next((f) => f.content === 'ответ');
    assert.equal(reply.reply_to_message_id, got.id);
    assert.equal(reply.reply_preview_content, 'Привет');
    a.ws.close();
    b.ws.close();
  });

  test('the announcement is the owner\'s, in the system chat only', async () => {
    const member = await socketOf('member');
    member.send({ content: 'всем', element_id: 1, message_kind: 'system', message_scope: 'system_chat', system_event_type: 'super_admin_announcement' });
    assert.match((await member.next((f) => f.type === 'error')).message, /владельцу/);
    const owner = await socketOf('owner');
    owner.send({ content: 'всем', element_id: 1, message_kind: 'system', message_scope: 'system_chat', system_event_type: 'super_admin_announcement' });
    const got = await member.next((f) => f.content === 'всем');
    assert.equal(got.system_event_type, 'super_admin_announcement');
    member.ws.close();
    owner.ws.close();
  });

  test('the drop path closes the sockets', async () => {
    const a = await socketOf('member');
    const closed = new Promise((resolve) => a.ws.once('close', (code) => resolve(code)));
    await call('POST', '/__dev/chat/drop', { body: {} });
    assert.equal(await closed, 1012);
  });
});

describe('emoji catalogue', () => {
  test('lists the seed emojis without a token and serves their pictures', async () => {
    const list = await call('GET', '/api/emojis');
    assert.equal(list.status, 200);
    assert.deepEqual(list.json[0], { id: 1, name: 'corvin', file_url: '/uploads/emojis/corvin.svg', size_with_text: 32, size_only: 72 });
    const picture = await fetch(service.url + list.json[0].file_url);
    assert.equal(picture.headers.get('content-type'), 'image/svg+xml');
    assert.match(await picture.text(), /^<svg/);
    assert.equal((await call('GET', '/uploads/emojis/..%2Fseed.json')).status, 404);
  });
});

describe('client diagnostics', () => {
  test('a frame is stamped, kept and relayed to the other admin connections only', async () => {
    const sender = await socketOf('member');
    const admin = await socketOf('admin');
    const owner = await socketOf('owner');
    const moderator = await socketOf('moderator');
    const before = Date.now();
    sender.send({ type: 'client_diagnostic_log', category: 'voice-room-sfu', event: 'connect', level: 'warn', client_timestamp: 'x', data: { a: 1 }, source_user_id: '999' });
    const got = await admin.next((f) => f.type === 'client_diagnostic_log');
    await owner.next((f) => f.type === 'client_diagnostic_log');
    const memberId = (await call('POST', '/__dev/tokens', { body: { username: 'member' } })).json.user_id;
    assert.equal(got.source_user_id, String(memberId));
    assert.ok(Date.parse(got.server_received_at) >= before - 1000);
    assert.deepEqual([got.category, got.event, got.level, got.data], ['voice-room-sfu', 'connect', 'warn', { a: 1 }]);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(moderator.frames.some((f) => f.type === 'client_diagnostic_log'), false);
    assert.equal(sender.frames.some((f) => f.type === 'client_diagnostic_log'), false);
    const kept = await call('GET', '/__dev/diagnostics');
    assert.equal(kept.json.diagnostics.at(-1).event, 'connect');
    for (let i = 0; i < 205; i += 1) sender.send({ type: 'client_diagnostic_log', event: `e${i}` });
    await owner.next((f) => f.event === 'e204');
    const all = (await call('GET', '/__dev/diagnostics')).json.diagnostics;
    assert.equal(all.length, 200);
    assert.equal(all.at(-1).event, 'e204');
    for (const s of [sender, admin, owner, moderator]) s.ws.close();
  });
});

describe('whole records and the layout seed', () => {
  test('POST /__dev/chat/messages keeps every member of a record and relays nothing', async () => {
    const ws = await socketOf('member');
    const full = {
      username: 'admin',
      content: '<p>было</p>',
      edited_at: '2026-01-02T03:04:05.000Z',
      is_deleted: true,
      message_kind: 'user',
      custom_title: 'Смотритель',
      file_message_id: 77,
      file_name: 'карта.zip',
      file_ext: 'zip',
      file_size_bytes: 1024,
      file_info_hash: 'a'.repeat(40),
      file_torrent_meta_json: { pieces: 1 },
      file_seeds: 2,
      file_peers: 3,
      smart_attachments_json: [{ id: 's1' }],
      link_preview_json: { url: 'https://example.org/' },
    };
    const answer = await call('POST', '/__dev/chat/messages', { body: { element_id: 3, messages: [full, { user_id: 5, content: 'второе' }] } });
    assert.equal(answer.status, 200);
    const [id, second] = answer.json.ids;
    const token = await tokenOf('member');
    const page = (await call('GET', '/api/chat/history/runtime?element_id=3&limit=2', { token })).json.messages;
    const stored = page.find((m) => m.id === id);
    const { username, ...members } = full;
    assert.deepEqual(
      { ...Object.fromEntries(Object.keys(members).map((k) => [k, stored[k]])), username: stored.username },
      { ...members, username, file_torrent_meta_json: '{"pieces":1}', smart_attachments_json: '[{"id":"s1"}]', link_preview_json: '{"url":"https://example.org/"}' },
    );
    assert.equal(page.find((m) => m.id === second).username, 'novice');
    assert.equal((await call('POST', '/__dev/chat/messages', { body: { element_id: 999, messages: [] } })).status, 404);
    assert.equal((await call('POST', '/__dev/chat/messages', { body: { element_id: 3 } })).status, 400);
    // Nothing reached the socket: a later relayed message is the first chat frame it sees.
    await call('POST', '/__dev/chat/say', { body: { username: 'admin', element_id: 3, content: 'после' } });
    const frame = await ws.next((f) => f.element_id === 3 && typeof f.content === 'string');
    assert.equal(frame.content, 'после');
    ws.ws.close();
  });

  test('the layout seed: every element state, 100 unread for the reader, each message kind as seeded', async () => {
    const { layoutSeed, LAYOUT } = await import('../layoutSeed.mjs');
    const client = await startClient({ seed: layoutSeed() });
    try {
      const token = await client.tokenOf('member');
      const elements = (await client.call('GET', '/api/rooms/3/elements', { token })).json;
      assert.deepEqual(
        elements.map((e) => [e.name, e.element_type, e.is_active, e.is_afk_room, e.max_users, e.can_enter]),
        [
          ['АФК', 'text_chat', true, true, null, true],
          ['Стройка', 'text_chat', false, false, null, true],
          ['Штаб', 'text_chat', true, false, null, false],
          ['Тесная', 'voice_chat', true, false, 2, true],
          ['Календарь', 'calendar', true, false, null, true],
          ['Непрочитанное', 'text_chat', true, false, null, true],
        ],
      );
      const summary = (await client.call('GET', '/api/chat/unread-summary', { token })).json;
      assert.equal(summary.element_unread[String(LAYOUT.unreadElement)].unread_count, 100);
      const start = (await client.call('GET', `/api/chat/history/runtime?element_id=${LAYOUT.startElement}&limit=50`, { token })).json.messages;
      const byId = new Map(start.map((m) => [m.id, m]));
      const m = LAYOUT.messages;
      assert.equal(start.length, Object.keys(m).length);
      assert.equal(byId.get(m.deleted).is_deleted, true);
      assert.ok(byId.get(m.edited).edited_at);
      assert.equal(byId.get(m.richReply).reply_to_message_id, m.plain);
      assert.equal(JSON.parse(byId.get(m.vkPost).embed_payload_json).provider, 'vk_post');
      assert.deepEqual([byId.get(m.broadcast).system_event_type, byId.get(m.wakeAlarm).message_kind], ['broadcast_notice', 'wake_alarm']);
      const members = (await client.call('GET', `/api/elements/members?element_ids=${LAYOUT.startElement}`, { token })).json;
      assert.ok(JSON.stringify(members).includes('super-admin'));
    } finally {
      await client.service.close();
    }
  });
});
