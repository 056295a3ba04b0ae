// Voice input modes on the built chat page against the dev-service: push-to-talk on a key and on
// a mouse button, delivered as the host's events, heard (or not) by another member.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control } from './chat.test.mjs';
import { MEMBERS_CASE, USERS, connectedTo, enter, hears, launchMember, leaveAll, listen, memberPage, until, voiceFrames } from './voiceMembers.mjs';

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

/** Whether each of the member's states after the mark `since` said it transmits. */
const transmittingFrames = async (ctx, since = 0) =>
  (await voiceFrames(ctx, { userId: USERS.member, type: 'voice_member_state', since })).frames.map((f) => f.frame.state?.is_transmitting ?? f.frame.is_transmitting);
const frameMark = async (ctx) => (await voiceFrames(ctx, { userId: USERS.member })).last;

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
    const pressed = await frameMark(ctx);
    await deliver(m, SHORTCUT_EVENT, { shortcut: 'F5', state: 'Pressed' });
    const held = await hears(a);
    assert.ok(Math.abs(held - 660) < 25, `admin hears ${held} Hz while the key is held`);
    await until('a transmitting state', async () => (await transmittingFrames(ctx, pressed)).includes(true));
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

test('the steady tick of meters and voice activation keeps its pace in a hidden page whose own timers slow down', async (ctx) => {
  const browser = await launchMember(ctx, 'tick', 440, { throttleHidden: true });
  const page = await browser.newPage();
  await page.goto(`${ctx.baseUrl}/__test__/blank.html`);
  await page.evaluate(async () => {
    const v = await import('/__test__/voice.js');
    window.__ticks = 0;
    window.__timer = 0;
    v.subscribeSteadyTick(() => window.__ticks++);
    setInterval(() => window.__timer++, 33);
  });
  const front = await browser.newPage();
  await front.goto(`${ctx.baseUrl}/__test__/blank.html`);
  await front.bringToFront();
  assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
  const before = await page.evaluate(() => [window.__ticks, window.__timer]);
  await new Promise((r) => setTimeout(r, 4000));
  const [ticks, timer] = (await page.evaluate(() => [window.__ticks, window.__timer])).map((n, i) => n - before[i]);
  // The page's own 33 ms timer runs about once a second; the tick about 30 times a second.
  assert.ok(timer <= 12, `the hidden page's own timer ran ${timer} times in 4 s (not throttled: the case shows nothing)`);
  assert.ok(ticks >= 60, `the steady tick ran ${ticks} times in 4 s`);
});

test('the voice input dialog opened before the room\'s microphone is ready calibrates on the room\'s capture, not a second one', async (ctx) => {
  const m = await memberPage(ctx, 'member', 660, {}, {
    init: {
      fn: () => {
        // The room's microphone takes a while to open; every capture the page opens is kept.
        window.__captures = [];
        const md = navigator.mediaDevices;
        const real = md.getUserMedia.bind(md);
        md.getUserMedia = async (c) => {
          if (window.__captures.length === 0) await new Promise((r) => setTimeout(r, 2500));
          const stream = await real(c);
          window.__captures.push(stream);
          return stream;
        };
        window.__open = () => window.__captures.filter((s) => s.getTracks().some((t) => t.readyState === 'live')).length;
      },
    },
  });
  try {
    await enter(m, 4);
    await m.waitForSelector('.voice-input-chip');
    await m.click('.voice-input-chip');
    await m.waitForSelector('.voice-input-floating-panel');
    await m.waitForSelector(`.voice-member-row[data-voice-user-id="${USERS.member}"][data-voice-live="1"]`, { timeout: 20_000 });
    await m.waitForFunction(() => window.__open() === 1, { timeout: 10_000 });
    await m.click('.voice-input-floating-panel .mode-row[data-mode="voice"]');
    await m.click('.voice-input-floating-panel .stage[data-stage="silence"]');
    await m.waitForFunction(() => /% \/ речь \d+%$/.test(document.querySelector('.stage[data-stage="silence"] .stage-value')?.textContent ?? ''), { timeout: 15_000 });
    assert.equal(await m.evaluate(() => window.__open()), 1, 'the calibration used the room\'s capture');
  } finally {
    await leaveAll(ctx, m);
  }
});

test('voice activation in a hidden page: the tone still opens the gate and the other member hears it', async (ctx) => {
  const a = await memberPage(ctx, 'admin', 440);
  // The engine's throttling of hidden pages stays on, as in the desktop window.
  const m = await memberPage(ctx, 'member', 660, {}, { throttleHidden: true });
  const setGain = (page, percent) =>
    page.evaluate((p) => {
      const key = 'cv:audio-core:v1';
      localStorage.setItem(key, JSON.stringify({ ...JSON.parse(localStorage.getItem(key) || '{}'), inputGainPercent: p }));
    }, percent);
  try {
    await setInputMode(m, { mode: 'voice', voiceSmartness: 'medium' });
    await Promise.all([enter(a, 4), enter(m, 4)]);
    await connectedTo(a, USERS.member);
    await setGain(m, 0);
    assert.ok(await silent(a), 'silence closes the gate');
    await until('a state that does not transmit', async () => (await transmittingFrames(ctx)).at(-1) === false, 20_000);
    const front = await m.browserContext().newPage();
    await front.bringToFront();
    assert.equal(await m.evaluate(() => document.visibilityState), 'hidden');
    const sent = await frameMark(ctx);
    await setGain(m, 100);
    const hz = await hears(a);
    assert.ok(Math.abs(hz - 660) < 25, `admin hears ${hz} Hz from the hidden page`);
    await until('a transmitting state from the hidden page', async () => (await transmittingFrames(ctx, sent)).includes(true), 20_000);
    await front.close();
  } finally {
    await leaveAll(ctx, a, m);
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
