// Rest-room votes on the built chat page against the dev-service: three members of a voice room,
// a vote from the member menu, the lock that moves and holds the target, an exempt administrator.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, openChat } from './chat.test.mjs';
import { MEMBERS_CASE, until } from './voiceMembers.mjs';

const REST = 21;
const IDS = { admin: '2', moderator: '3', member: '4' };

async function recorded(ctx, username) {
  const dialogs = [];
  const page = await openChat(ctx, username, {
    handlers: {
      'plugin:dialog|confirm': (args) => {
        dialogs.push(args);
        return true;
      },
      'plugin:dialog|message': (args) => void dialogs.push(args),
    },
  });
  return Object.assign(page, { dialogs });
}

const activeElement = (page) => page.$eval('.room-element.active', (e) => e.dataset.elementId).catch(() => null);

test('isolation: three members vote a member into the rest room, which holds him until the lock expires; an admin is exempt', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: REST, room_id: 2, element_type: 'isolation_voice', name: 'Комната отдыха' });
  const a = await recorded(ctx, 'admin');
  const o = await recorded(ctx, 'moderator');
  const m = await recorded(ctx, 'member');
  try {
    for (const username of Object.keys(IDS)) await control(ctx, '/__dev/chat/presence', { username, element_id: 4 });
    const entry = `[data-members-of="4"] .element-member[data-user-id="${IDS.member}"]`;
    await a.waitForSelector(entry, { timeout: 10_000 });
    await a.waitForFunction(() => document.querySelectorAll('[data-members-of="4"] .element-member').length === 3, { timeout: 10_000 });
    await a.click(entry);
    // On a loaded machine the menu's items can come a moment after the menu itself.
    const isolate = await a.waitForFunction(
      () => [...document.querySelectorAll('.member-context-menu .context-menu-item')].find((b) => b.textContent.includes('Временно изолировать')),
      { timeout: 10_000 },
    );
    await isolate.evaluate((b) => b.click());
    await a.waitForSelector('.voice-isolation-create-window');
    assert.equal(await a.$eval('.voice-isolation-create-window select', (s) => s.value), String(REST));
    await a.evaluate(() => [...document.querySelectorAll('.voice-isolation-create-window button')].find((b) => b.textContent === 'Начать голосование').click());
    for (const p of [a, o, m]) await p.waitForSelector('.voice-isolation-vote-window', { timeout: 10_000 });
    const shown = await a.$eval('.voice-isolation-countdown', (e) => e.textContent);
    assert.match(shown, /^\d+:\d\d$/);
    // The countdown runs while the window is open.
    await a.waitForFunction((t) => document.querySelector('.voice-isolation-countdown')?.textContent !== t, { timeout: 10_000 }, shown);
    await a.click('.voice-isolation-vote-window .vote-yes');
    await a.waitForSelector('.voice-isolation-vote-status', { timeout: 10_000 });
    await o.click('.voice-isolation-vote-window .vote-yes');
    // Approved: the target is taken into the rest room and held there.
    await until('the member in the rest room', async () => (await activeElement(m)) === String(REST));
    await a.waitForFunction(() => !document.querySelector('.voice-isolation-vote-window'), { timeout: 10_000 });
    await m.click('.room-element[data-element-id="2"]');
    await until('the refusal', () => m.dialogs.some((d) => d.message === 'Сейчас вы временно находитесь в «Комната отдыха». Самостоятельно выйти можно после окончания таймера.'));
    assert.equal(await activeElement(m), String(REST));
    await control(ctx, '/__dev/isolation/expire', { username: 'member' });
    await until('the expiry notice', () => m.dialogs.some((d) => d.message === 'Ограничение комнаты отдыха истекло.' && d.title === 'Комната отдыха'));
    await m.click('.room-element[data-element-id="2"]');
    await until('the member free again', async () => (await activeElement(m)) === '2');

    // An administrator with a lock is moved, but may leave.
    await control(ctx, '/__dev/isolation/lock', { username: 'admin', destination_element_id: REST });
    await until('the admin in the rest room', async () => (await activeElement(a)) === String(REST));
    await a.click('.room-element[data-element-id="2"]');
    await until('the admin out again', async () => (await activeElement(a)) === '2');
  } finally {
    await control(ctx, '/__dev/isolation/expire', {});
    for (const p of [a, o, m]) await p.close().catch(() => {});
    for (const username of Object.keys(IDS)) await control(ctx, '/__dev/chat/presence', { username, element_id: null });
    await control(ctx, '/__dev/chat/element', { id: REST, is_active: false });
  }
}, MEMBERS_CASE);

test('isolation: an open start window follows the element list when a rest room goes', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: REST, room_id: 2, element_type: 'isolation_voice', name: 'Комната отдыха', is_active: true });
  await control(ctx, '/__dev/chat/element', { id: 22, room_id: 2, element_type: 'isolation_voice', name: 'Тихая комната', is_active: true });
  const a = await recorded(ctx, 'admin');
  // The first select is "Куда переместить" (the second one is the duration).
  const options = () => a.$eval('.voice-isolation-create-window select', (s) => [...s.options].map((o) => o.value));
  try {
    for (const username of Object.keys(IDS)) await control(ctx, '/__dev/chat/presence', { username, element_id: 4 });
    const entry = `[data-members-of="4"] .element-member[data-user-id="${IDS.member}"]`;
    await a.waitForFunction(() => document.querySelectorAll('[data-members-of="4"] .element-member').length === 3, { timeout: 10_000 });
    await a.click(entry);
    const isolate = await a.waitForFunction(
      () => [...document.querySelectorAll('.member-context-menu .context-menu-item')].find((b) => b.textContent.includes('Временно изолировать')),
      { timeout: 10_000 },
    );
    await isolate.evaluate((b) => b.click());
    await a.waitForSelector('.voice-isolation-create-window');
    assert.deepEqual(await options(), [String(REST), '22']);
    assert.equal(await a.$eval('.voice-isolation-create-window select', (s) => s.value), String(REST));
    await control(ctx, '/__dev/chat/element', { id: REST, is_active: false });
    await until('the gone rest room left the options', async () => (await options()).join() === '22');
    assert.equal(await a.$eval('.voice-isolation-create-window select', (s) => s.value), '22');
  } finally {
    await control(ctx, '/__dev/chat/element', { id: REST, is_active: true });
    await control(ctx, '/__dev/chat/element', { id: 22, is_active: false });
    for (const username of Object.keys(IDS)) await control(ctx, '/__dev/chat/presence', { username, element_id: null });
    await a.close();
  }
});
