// Voice broadcasts on the built chat page against the dev-service: an administrator in one voice
// room broadcasts his microphone into two other rooms; the listeners there hear it while the
// broadcast is active; pause and resume end and renew the links; a novice's forged create fails.
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { test } from './harness.mjs';
import { control } from './chat.test.mjs';
import { MEMBERS_CASE, PEAK_FN, USERS, enter, memberPage, until, voiceFrames } from './voiceMembers.mjs';

const FIRST_TARGET = 22;
const SECOND_TARGET = 23;

/** The tone (Hz) a page's broadcast playback receives (0 silence, -1 no broadcast element). */
const hearsBroadcast = (page) =>
  page.evaluate(async (fn) => {
    const peak = eval(fn);
    const el = document.querySelector('audio[data-voice-broadcast]');
    return el?.srcObject ? peak(el.srcObject) : -1;
  }, PEAK_FN);

async function hearsTone(page, hz, ms = 15_000) {
  const end = Date.now() + ms;
  let got = -1;
  while (Date.now() < end) {
    got = await hearsBroadcast(page);
    if (Math.abs(got - hz) < 25) return got;
  }
  return got;
}

const framesOf = async (ctx, type, userId, since = 0) => (await voiceFrames(ctx, { userId, type, since })).frames;

const clickText = (page, selector, text) =>
  page.evaluate((s, t) => [...document.querySelectorAll(s)].find((b) => b.textContent.trim() === t)?.click(), selector, text);

test('a broadcast into two rooms: confirm, start (heard), pause (leaves), resume (new offers), close', async (ctx) => {
  for (const [id, name] of [[FIRST_TARGET, 'Первая голосовая'], [SECOND_TARGET, 'Вторая голосовая']]) {
    await control(ctx, '/__dev/chat/element', { id, room_id: 2, element_type: 'voice_chat', name, voice_transport: 'p2p', is_active: true });
  }
  const a = await memberPage(ctx, 'admin', 440);
  const m = await memberPage(ctx, 'member', 660);
  const o = await memberPage(ctx, 'moderator', 880);
  try {
    await enter(m, FIRST_TARGET);
    await enter(o, SECOND_TARGET);
    await enter(a, 4);
    await a.waitForSelector(`.voice-member-row[data-voice-user-id="${USERS.admin}"] .voice-device-button.tone-settings`, { timeout: 10_000 });
    await a.click(`.voice-member-row[data-voice-user-id="${USERS.admin}"] .voice-device-button.tone-settings`);
    await a.waitForSelector('.voice-member-menu');
    await clickText(a, '.voice-member-menu button', 'Говорить на все комнаты 1→N');
    await a.waitForSelector('.voice-broadcast-window');
    assert.equal(await a.$eval('.voice-broadcast-room-row[data-element-id="4"]', (b) => b.disabled), true, 'the source room cannot be a target');
    await a.click(`.voice-broadcast-room-row[data-element-id="${FIRST_TARGET}"]`);
    await a.click(`.voice-broadcast-room-row[data-element-id="${SECOND_TARGET}"]`);
    await clickText(a, '.voice-broadcast-window button', 'Подтвердить');
    await a.waitForSelector('.voice-broadcast-phase.phase-ready');
    await clickText(a, '.voice-broadcast-window button', 'Старт');
    await a.waitForSelector('.voice-broadcast-phase.phase-active');
    // Both listeners hear the source; their panels show the shadow card, the source its marker.
    for (const p of [m, o]) {
      const hz = await hearsTone(p, 440);
      assert.ok(Math.abs(hz - 440) < 25, `a listener hears ${hz} Hz`);
    }
    await m.waitForSelector(`.voice-broadcast-shadow-card[data-broadcast-target="${FIRST_TARGET}"]`, { timeout: 5000 });
    await a.waitForSelector('.voice-broadcast-source-live.is-solo', { timeout: 5000 });

    const { last: paused } = await voiceFrames(ctx, { userId: USERS.admin });
    await clickText(a, '.voice-broadcast-window button', 'Пауза');
    await until('leave frames to both listeners', async () => new Set((await framesOf(ctx, 'voice_broadcast_leave', USERS.admin, paused)).map((f) => f.frame.target_user_id)).size === 2);
    await until('no broadcast playback', async () => (await hearsBroadcast(m)) === -1 && (await hearsBroadcast(o)) === -1);
    await clickText(a, '.voice-broadcast-window button', 'Продолжить');
    await until('new offers', async () => (await framesOf(ctx, 'voice_broadcast_offer', USERS.admin, paused)).length >= 2);
    const again = await hearsTone(m, 440);
    assert.ok(Math.abs(again - 440) < 25, `after resume the listener hears ${again} Hz`);
    await a.click('.voice-broadcast-window .close');
    await a.waitForFunction(() => !document.querySelector('.voice-broadcast-window'), { timeout: 5000 });
    await until('the listeners let go', async () => (await hearsBroadcast(m)) === -1 && (await hearsBroadcast(o)) === -1);

    // A novice forging a create gets the service's error.
    const { token } = await control(ctx, '/__dev/tokens', { username: 'novice' });
    const ws = new WebSocket(`${ctx.serviceUrl.replace('http', 'ws')}/api/chat/ws?token=${token}`);
    const error = await new Promise((resolve, reject) => {
      ws.on('message', (d) => {
        const f = JSON.parse(String(d));
        if (f.type === 'voice_broadcast_error') resolve(f);
      });
      ws.on('error', reject);
      ws.on('open', () => ws.send(JSON.stringify({ type: 'voice_broadcast_session_create', session_id: 'forged', mode: 'solo', source_user_id: '5', source_element_id: 4, target_element_ids: [5], state: 'ready' })));
    });
    ws.close();
    assert.deepEqual(error, { type: 'voice_broadcast_error', session_id: 'forged', code: 'forbidden' });
  } finally {
    for (const p of [a, m, o]) await p.close().catch(() => {});
    for (const username of ['admin', 'member', 'moderator']) await control(ctx, '/__dev/chat/presence', { username, element_id: null });
    for (const id of [FIRST_TARGET, SECOND_TARGET]) await control(ctx, '/__dev/chat/element', { id, is_active: false });
  }
}, MEMBERS_CASE);
