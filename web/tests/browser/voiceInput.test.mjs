// Voice input modes on the built chat page against the dev-service: push-to-talk on a key and on
// a mouse button, delivered as the host's events, heard (or not) by another member.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control } from './chat.test.mjs';
import { MEMBERS_CASE, USERS, connectedTo, enter, hears, leaveAll, listen, memberPage, until } from './voiceMembers.mjs';

const SHORTCUT_EVENT = 'corvane-internal://global-shortcut';
const MOUSE_EVENT = 'corvane://voice-input-mouse-shortcut';

/** Handlers of the global-shortcut plugin that record what the page registers. */
function shortcutPlugin() {
  const registered = new Set();
  const calls = [];
  return {
    registered,
    calls,
    handlers: {
      'plugin:global-shortcut|register': ({ shortcuts }) => {
        calls.push(['register', ...shortcuts]);
        for (const s of shortcuts) registered.add(s);
      },
      'plugin:global-shortcut|unregister': ({ shortcuts }) => {
        calls.push(['unregister', ...shortcuts]);
        for (const s of shortcuts) registered.delete(s);
      },
    },
  };
}

/** Stores the record as the settings would and tells the page's subscribers in this window. */
const setInputMode = (page, record) =>
  page.evaluate((r) => {
    const full = { version: 1, updatedAt: new Date().toISOString(), ...r };
    localStorage.setItem('cv:voice-input-mode:v1', JSON.stringify(full));
    window.dispatchEvent(new CustomEvent('corvane:voice-input-mode-change', { detail: full }));
  }, record);

const deliver = (page, event, payload) => page.evaluate((e, p) => window.__corvaneFake.deliver(e, p), event, payload);

const transmittingFrames = async (ctx) =>
  (await (await fetch(`${ctx.serviceUrl}/__dev/voice/frames?type=voice_member_state`)).json()).frames
    .filter((f) => f.user_id === USERS.member)
    .map((f) => f.frame.state?.is_transmitting ?? f.frame.is_transmitting);

/** Silence for a moment after the gate closed (what was under way plays out first). */
async function silent(page, ms = 6000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if ((await listen(page)) === 0) return true;
  }
  return false;
}

test('push-to-talk: the far side hears the tone only while the key is held, and the states follow', async (ctx) => {
  const plugin = shortcutPlugin();
  const a = await memberPage(ctx, 'admin', 440);
  const m = await memberPage(ctx, 'member', 660, plugin.handlers);
  try {
    await setInputMode(m, { mode: 'ptt', pttShortcut: 'F5', pttBehavior: 'hold' });
    await Promise.all([enter(a, 4), enter(m, 4)]);
    await connectedTo(a, USERS.member);
    await until('the key registration', () => plugin.registered.has('F5'));
    assert.ok(await silent(a), 'nothing is heard before the key is pressed');
    await deliver(m, SHORTCUT_EVENT, { shortcut: 'F5', state: 'Pressed' });
    const held = await hears(a);
    assert.ok(Math.abs(held - 660) < 25, `admin hears ${held} Hz while the key is held`);
    await until('a transmitting state', async () => (await transmittingFrames(ctx)).includes(true));
    await deliver(m, SHORTCUT_EVENT, { shortcut: 'F5', state: 'Released' });
    assert.ok(await silent(a), 'silence after the release');
    await until('a state that stopped transmitting', async () => (await transmittingFrames(ctx)).at(-1) === false);

    // A mouse button: only with the modifiers of the shortcut; the page never sees the button.
    await setInputMode(m, { mode: 'ptt', pttShortcut: 'CommandOrControl+MouseBack', pttBehavior: 'hold' });
    await until('the key released', () => !plugin.registered.has('F5'));
    await m.evaluate(() => {
      window.__pageSaw = [];
      document.body.addEventListener('mousedown', (e) => window.__pageSaw.push(e.button));
    });
    await until('the mouse subscription', async () => (await m.evaluate((e) => window.__corvaneFake.subscribed(e).length, MOUSE_EVENT)) > 0);
    await deliver(m, MOUSE_EVENT, { shortcut: 'MouseBack', button: 'MouseBack', state: 'Pressed', ctrl: false, alt: false, shift: false });
    assert.ok(await silent(a, 3000), 'a back press without Ctrl opens nothing');
    await deliver(m, MOUSE_EVENT, { shortcut: 'CommandOrControl+MouseBack', button: 'MouseBack', state: 'Pressed', ctrl: true, alt: false, shift: false });
    const mouseHeld = await hears(a);
    assert.ok(Math.abs(mouseHeld - 660) < 25, `admin hears ${mouseHeld} Hz while the button is held`);
    await m.mouse.click(20, 20, { button: 'back' });
    await m.mouse.click(20, 20, { button: 'left' });
    assert.deepEqual(await m.evaluate(() => window.__pageSaw), [0], 'the guard keeps the back button from the page');
    await deliver(m, MOUSE_EVENT, { shortcut: 'MouseBack', button: 'MouseBack', state: 'Released', ctrl: false, alt: false, shift: false });
    assert.ok(await silent(a), 'silence after the button is released');

    // Leaving the room ends the subscription.
    await enter(m, 2);
    await until('the mouse subscription ended', async () => (await m.evaluate((e) => window.__corvaneFake.subscribed(e).length, MOUSE_EVENT)) === 0);
  } finally {
    await leaveAll(ctx, a, m);
    await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: null });
  }
}, MEMBERS_CASE);

test('the voice input dialog: opens at 24/92, a drag to (900, 500) in 1000 × 600 lands at (500, 40); a calibration stage stores its numbers', async (ctx) => {
  const m = await memberPage(ctx, 'member', 660);
  try {
    await m.setViewport({ width: 1000, height: 600 });
    await enter(m, 4);
    await m.waitForSelector('.voice-input-chip');
    assert.equal(await m.$eval('.voice-input-chip', (b) => b.textContent), 'Ввод: Всегда');
    await m.click('.voice-input-chip');
    await m.waitForSelector('.voice-input-floating-panel');
    const at = () => m.$eval('.voice-input-floating-panel', (p) => [p.getBoundingClientRect().left, p.getBoundingClientRect().top]);
    assert.deepEqual(await at(), [24, 92]);
    // Grab the panel's subtitle (no button there) and drag.
    const box = await m.$eval('.voice-input-floating-panel .subtitle', (e) => { const r = e.getBoundingClientRect(); return [r.left + 5, r.top + 5]; });
    await m.mouse.move(box[0], box[1]);
    await m.mouse.down();
    await m.mouse.move(900 + (box[0] - 24), 500 + (box[1] - 92), { steps: 5 });
    await m.mouse.up();
    assert.deepEqual(await at(), [500, 40]);
    // Escape inside the dialog keeps it open; a click on the chip closes it.
    await m.focus('.voice-input-floating-panel');
    await m.keyboard.press('Escape');
    assert.ok(await m.$('.voice-input-floating-panel'));
    await m.click('.voice-input-floating-panel .mode-row[data-mode="voice"]');
    await m.click('.voice-input-floating-panel .stage[data-stage="silence"]');
    await m.waitForFunction(() => /% \/ речь \d+%$/.test(document.querySelector('.stage[data-stage="silence"] .stage-value')?.textContent ?? ''), { timeout: 15_000 });
    const stored = await m.evaluate(() => JSON.parse(localStorage.getItem('cv:voice-input-mode:v1')));
    assert.equal(stored.mode, 'voice');
    const records = Object.values(stored.calibrationByInputKey);
    assert.equal(records.length, 1);
    assert.ok(Number.isInteger(records[0].silence.levelPercent) && records[0].silence.levelPercent > 0, 'the fake microphone tone has a level');
    assert.equal(await m.$eval('.voice-input-chip', (b) => b.textContent), 'Ввод: Голос');
    await m.click('.voice-input-chip');
    await m.waitForFunction(() => !document.querySelector('.voice-input-floating-panel'), { timeout: 5000 });
  } finally {
    await leaveAll(ctx, m);
  }
});
