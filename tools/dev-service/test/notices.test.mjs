import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

describe('broadcast notice presets', () => {
  test('rights by role: no token 401, members 403, moderators read and send, admins manage', async () => {
    assert.equal((await call('GET', '/api/chat/broadcast-notice-presets')).status, 401);
    assert.equal((await call('GET', '/api/chat/broadcast-notice-presets', { token: await tokenOf('member') })).status, 403);
    const moderator = await tokenOf('moderator');
    assert.equal((await call('GET', '/api/chat/broadcast-notice-presets', { token: moderator })).status, 200);
    assert.equal((await call('POST', '/api/chat/broadcast-notice-presets', { token: moderator, body: { title: 'a', content: 'b' } })).status, 403);
    assert.equal((await call('GET', '/api/admin/sounds', { token: moderator })).status, 403);
  });

  test('titles and texts are checked by characters', async () => {
    const admin = await tokenOf('admin');
    for (const [title, content, status] of [
      ['', 'текст', 400],
      ['x'.repeat(65), 'текст', 400],
      ['ok', '🎉'.repeat(133), 400],
      ['🎉'.repeat(64), '🎉'.repeat(132), 200],
    ]) {
      assert.equal((await call('POST', '/api/chat/broadcast-notice-presets', { token: admin, body: { title, content } })).status, status, `${title.length}/${content.length}`);
    }
  });

  test('a sent notice reaches its target chat as a system line with the sender and the sound', async () => {
    const admin = await tokenOf('admin');
    const sounds = (await call('GET', '/api/admin/sounds', { token: admin })).json;
    const file = await fetch(service.url + sounds[0].file_url, { headers: { Authorization: `Bearer ${admin}` } });
    assert.equal(file.status, 200);
    assert.equal(Buffer.from(await file.arrayBuffer()).subarray(0, 4).toString(), 'RIFF');
    assert.equal((await fetch(service.url + sounds[0].file_url)).status, 401);
    const preset = (await call('POST', '/api/chat/broadcast-notice-presets', { token: admin, body: { title: 'Сбор', content: 'Все на базу', target_element_ids: [3, 'x'], sound_key: sounds[0].id } })).json;
    assert.deepEqual(preset.target_element_ids, [3]);
    const member = await socketOf('member');
    assert.equal((await call('POST', `/api/chat/broadcast-notice-presets/${preset.id}/send`, { token: await tokenOf('moderator') })).status, 200);
    const frame = await member.next((f) => f.system_event_type === 'broadcast_notice');
    assert.equal(frame.element_id, 3);
    assert.equal(frame.message_kind, 'system');
    const payload = JSON.parse(frame.system_payload_json);
    assert.equal(payload.sender_display_name, 'Марина Козлова [Тихая]');
    assert.equal(payload.sound_asset.file_name, sounds[0].file_name);
    member.ws.close();
  });
});

describe('personal notifications and the banner', () => {
  test('a reply and a mention notify their targets live; read and read-all', async () => {
    const member = await socketOf('member');
    const admin = await socketOf('admin');
    member.send({ element_id: 3, content: 'вопрос' });
    const question = await member.next((f) => f.content === 'вопрос');
    admin.send({ element_id: 3, content: 'ответ', reply_to_message_id: question.id });
    const told = await member.next((f) => f.type === 'personal_notification');
    assert.equal(told.target_user_id, String(question.user_id));
    admin.send({ element_id: 3, content: '<span class="quote-username" data-username="member">@member</span> глянь' });
    await member.next((f) => f.type === 'personal_notification' && f.unread_count === 2);
    const list = (await call('GET', '/api/notifications?limit=40', { token: member.token })).json;
    assert.deepEqual(list.notifications.map((n) => n.notification_type), ['mention', 'reply']);
    assert.equal((await call('POST', `/api/notifications/${list.notifications[1].id}/read`, { token: member.token })).status, 200);
    assert.equal((await call('GET', '/api/notifications', { token: member.token })).json.unread_count, 1);
    assert.equal((await call('POST', `/api/notifications/${list.notifications[1].id}/read`, { token: admin.token })).status, 404);
    await call('POST', '/api/notifications/read-all', { token: member.token });
    assert.equal((await call('GET', '/api/notifications', { token: member.token })).json.unread_count, 0);
    member.ws.close();
    admin.ws.close();
  });

  test('the banner: the owner and responsibles edit, others 403, over 400 characters 400, frame after a save', async () => {
    assert.equal((await call('PUT', '/api/elements/10/info-banner', { token: await tokenOf('admin'), body: { text: 'x' } })).status, 403);
    const moderator = await tokenOf('moderator');
    assert.equal((await call('PUT', '/api/elements/10/info-banner', { token: moderator, body: { text: 'я'.repeat(401) } })).status, 400);
    const watcher = await socketOf('member');
    const saved = await call('PUT', '/api/elements/10/info-banner', { token: moderator, body: { text: 'Правила тут' } });
    assert.equal(saved.status, 200);
    assert.equal((await watcher.next((f) => f.type === 'chat_info_banner_updated')).element_id, 10);
    assert.equal((await call('GET', '/api/elements/10/info-banner', { token: watcher.token })).json.text, 'Правила тут');
    watcher.ws.close();
  });
});

describe('contacts, wake alarms and birthdays', () => {
  test('contacts: own entry, favourites for the viewer, notices', async () => {
    const member = await tokenOf('member');
    const list = (await call('GET', '/api/contacts', { token: member })).json;
    const own = list.find((c) => c.is_current_user);
    assert.equal(own.username, 'member');
    const admin = list.find((c) => c.username === 'admin');
    assert.equal((await call('PUT', `/api/contacts/${own.id}/favorite`, { token: member, body: { favorite: true } })).status, 400);
    assert.equal((await call('PUT', '/api/contacts/9999/favorite', { token: member, body: { favorite: true } })).status, 404);
    assert.equal((await call('PUT', `/api/contacts/${admin.id}/favorite`, { token: member, body: { favorite: true } })).status, 200);
    assert.equal((await call('GET', '/api/contacts', { token: member })).json.find((c) => c.id === admin.id).is_favorite, true);
    assert.equal((await call('GET', '/api/contacts', { token: await tokenOf('moderator') })).json.find((c) => c.id === admin.id).is_favorite, false);
    assert.equal((await call('PUT', '/api/contacts/me/notice', { token: member, body: { notice: 'я'.repeat(101) } })).status, 400);
    await call('PUT', '/api/contacts/me/notice', { token: member, body: { notice: ' На связи ' } });
    assert.equal((await call('GET', '/api/contacts', { token: member })).json.find((c) => c.is_current_user).personal_notice, 'На связи');
  });

  test('wake alarm: novices 403, the target gets the frame, a second try waits (429 with the wait)', async () => {
    const target = await socketOf('member');
    const memberId = (await call('GET', '/api/contacts', { token: target.token })).json.find((c) => c.is_current_user).id;
    assert.equal((await call('POST', `/api/users/${memberId}/wake-alarm`, { token: await tokenOf('novice') })).status, 403);
    const admin = await tokenOf('admin');
    assert.equal((await call('POST', `/api/users/${memberId}/wake-alarm`, { token: admin })).status, 200);
    assert.equal((await target.next((f) => f.type === 'wake_alarm')).target_user_id, memberId);
    const again = await call('POST', `/api/users/${memberId}/wake-alarm`, { token: admin });
    assert.equal(again.status, 429);
    assert.ok(again.json.wait_seconds > 0);
    assert.ok(again.json.target_display_name);
    target.ws.close();
  });

  test('birthday: the delivery frame, pending until confirmed, unknown 404', async () => {
    const member = await socketOf('member');
    await call('POST', '/__dev/birthday', { body: { username: 'member' } });
    const frame = await member.next((f) => f.type === 'birthday_greeting_delivery');
    assert.ok(frame.delivery.message_id > 0);
    assert.equal((await call('GET', '/api/birthday-greetings/pending', { token: member.token })).json.length, 1);
    assert.equal((await call('POST', `/api/birthday-greetings/${frame.delivery.id}/delivered`, { token: member.token })).status, 204);
    assert.equal((await call('POST', '/api/birthday-greetings/999/delivered', { token: member.token })).status, 404);
    assert.equal((await call('GET', '/api/birthday-greetings/pending', { token: member.token })).json.length, 0);
    member.ws.close();
  });
});
