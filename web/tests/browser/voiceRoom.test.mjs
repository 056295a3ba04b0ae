// Voice rooms on the built chat page against the dev-service: one Chromium per member, each with
// its own tone as the microphone; links, what each member hears, socket loss, transport changes
// and the SFU failure exit.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, openChat } from './chat.test.mjs';
import { BROKEN_MICROPHONE, MEMBERS_CASE, USERS, connectedTo, enter, hears, leaveAll, listen, memberPage, playbackReport, until, voiceFrames } from './voiceMembers.mjs';

test('two members in "Голосовая" connect and hear each other\'s tone', async (ctx) => {
  const a = await memberPage(ctx, 'admin', 440);
  const m = await memberPage(ctx, 'member', 660);
  try {
    await Promise.all([enter(a, 4), enter(m, 4)]);
    await connectedTo(a, USERS.member);
    await connectedTo(m, USERS.admin);
    const [ha, hm] = [await hears(a), await hears(m)];
    if (Math.abs(ha - 660) >= 25) assert.fail(`admin hears ${ha} Hz; admin: ${await playbackReport(a)}\nmember: ${await playbackReport(m)}`);
    if (Math.abs(hm - 440) >= 25) assert.fail(`member hears ${hm} Hz; member: ${await playbackReport(m)}\nadmin: ${await playbackReport(a)}`);
    // Both members' states arrived: live rows with the input gain.
    await a.waitForSelector(`.voice-member-row[data-voice-user-id="${USERS.member}"][data-voice-live="1"][data-voice-mic="100"]`, { timeout: 5000 });
    // Muting for everyone reaches the other member's panel.
    await m.click(`.voice-member-row[data-voice-user-id="${USERS.member}"] .voice-device-toggle`);
    await a.waitForSelector(`.voice-member-row[data-voice-user-id="${USERS.member}"][data-voice-muted="1"][data-voice-connection="muted"]`, { timeout: 5000 });
    // What was already under way plays out first.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await listen(a), 0, 'a muted member is silent');
  } finally {
    await leaveAll(ctx, a, m);
  }
}, MEMBERS_CASE);

test('members whose microphones cannot be opened still link and listen; a retry from the room lets them be heard', async (ctx) => {
  const a = await memberPage(ctx, 'admin', 440, {}, { init: BROKEN_MICROPHONE });
  const m = await memberPage(ctx, 'member', 660, {}, { init: BROKEN_MICROPHONE });
  try {
    await Promise.all([enter(a, 4), enter(m, 4)]);
    for (const [page, own] of [[a, USERS.admin], [m, USERS.member]]) {
      await page.waitForSelector('.voice-room-mic-notice', { timeout: 20_000 });
      assert.equal(await page.$eval('.voice-room-mic-notice-text', (e) => e.textContent), 'Не удалось открыть микрофон: Could not start audio source');
      assert.equal(await page.$('.voice-room-mic-notice .mic-permission-help'), null, 'a busy source is no permission refusal');
      assert.equal(await page.$eval(`.voice-member-row[data-voice-user-id="${own}"] .voice-rtc-status`, (e) => e.textContent), 'только слушает');
    }
    await connectedTo(a, USERS.member);
    await connectedTo(m, USERS.admin);
    // The member retries from the room: his tone reaches the admin, who still only listens.
    await m.evaluate(() => (window.__micBroken = false));
    await m.click('.voice-room-mic-retry');
    await m.waitForFunction(() => !document.querySelector('.voice-room-mic-notice'), { timeout: 20_000 });
    const ha = await hears(a);
    if (Math.abs(ha - 660) >= 25) assert.fail(`the listening admin hears ${ha} Hz; admin: ${await playbackReport(a)}\nmember: ${await playbackReport(m)}`);
    assert.ok(await a.$('.voice-room-mic-notice'), 'the admin still has no microphone');
    await a.evaluate(() => (window.__micBroken = false));
    await a.click('.voice-room-mic-retry');
    const hm = await hears(m);
    if (Math.abs(hm - 440) >= 25) assert.fail(`after the admin's retry the member hears ${hm} Hz; member: ${await playbackReport(m)}`);
  } finally {
    await leaveAll(ctx, a, m);
  }
}, MEMBERS_CASE);

test('a dropped socket closes the mesh without "voice_rtc_leave" and rebuilds it with a new voice session', async (ctx) => {
  const a = await memberPage(ctx, 'admin', 440);
  const m = await memberPage(ctx, 'member', 660);
  try {
    await Promise.all([enter(a, 4), enter(m, 4)]);
    await connectedTo(m, USERS.admin);
    // The old mesh may still send (late candidates, the polite side's offer) until its socket is
    // gone: what tells the rebuilt mesh is the new connection its frames come on.
    const { frames: before, last } = await voiceFrames(ctx, { userId: USERS.member });
    const sessions = new Set(before.map((f) => f.frame.voice_session_id).filter(Boolean));
    const oldConnections = new Set(before.map((f) => f.connection));
    await control(ctx, '/__dev/chat/drop', { username: 'member' });
    await m.waitForSelector('.server-status-indicator.offline', { timeout: 5000 });
    await m.waitForSelector('.server-status-indicator.online', { timeout: 15_000 });
    await connectedTo(m, USERS.admin);
    await connectedTo(a, USERS.member);
    const { frames: after } = await voiceFrames(ctx, { userId: USERS.member, since: last });
    assert.equal(after.filter((f) => f.frame.type === 'voice_rtc_leave').length, 0, 'no leave was sent for the socket loss');
    const rebuilt = after.filter((f) => !oldConnections.has(f.connection));
    const fresh = rebuilt.map((f) => f.frame.voice_session_id).filter(Boolean);
    assert.ok(
      fresh.length > 0 && fresh.every((s) => !sessions.has(s)),
      `the rebuilt mesh has a new voice session id: before ${JSON.stringify([...sessions])}, after ${JSON.stringify(after.map((f) => [f.connection, f.frame.type, f.frame.voice_session_id]))}`,
    );
    assert.ok(rebuilt.some((f) => f.frame.type === 'voice_member_state'), 'the state is sent again after the reconnect');
  } finally {
    await leaveAll(ctx, a, m);
  }
}, MEMBERS_CASE);

test('a transport change of the open room leads to the start element with "Голосовая комната"', async (ctx) => {
  const m = await memberPage(ctx, 'member', 660);
  try {
    await enter(m, 4);
    await m.waitForSelector('.voice-room-panel');
    await control(ctx, '/__dev/voice/transport', { element_id: 4, voice_transport: 'p2p', message: 'Комната переведена.' });
    await m.waitForFunction(() => document.querySelector('.room-element.active')?.dataset.elementId === '2', { timeout: 10_000 });
    await until('the dialog', () => m.dialogs.some((d) => d.message === 'Комната переведена.' && d.title === 'Голосовая комната' && d.kind === 'warning'));
    assert.equal(await m.$('.voice-room-panel'), null);
  } finally {
    await leaveAll(ctx, m);
  }
});

test('an SFU room whose token is refused, or whose SFU refuses the join, ends in the dialog and the start element', async (ctx) => {
  const m = await memberPage(ctx, 'member', 660);
  const dialogOf = (text) => m.dialogs.find((d) => d.title === 'Серверная голосовая связь' && d.message.startsWith(text));
  try {
    await control(ctx, '/__dev/faults', { method: 'POST', path: '/api/voice/sfu/token', status: 403, body: { message: 'Нет доступа к серверной связи', code: 'forbidden' } });
    await enter(m, 13);
    await until('the refused token dialog', () => dialogOf('Нет доступа к серверной связи'));
    assert.equal(await m.$eval('.room-element.active', (e) => e.dataset.elementId), '2');
    assert.ok(dialogOf('Нет доступа').message.endsWith('Вы переведены в Системный чат, потому что серверная голосовая комната не подключилась.'));
    await control(ctx, '/__dev/faults', { path: '/api/voice/sfu/token', method: 'POST', clear: true });
    // Now the real client library meets the double's SFU address, which refuses it.
    await enter(m, 13);
    await until('the unreachable SFU dialog', () => dialogOf('Серверная голосовая связь сейчас недоступна.'), 30_000);
    assert.equal(await m.$eval('.room-element.active', (e) => e.dataset.elementId), '2');
    // The engine reports the refused signal connection itself, address and all; nothing of the
    // page's own logging carries the access token.
    const ours = m.problems.filter((p) => p.includes('access_token') && !p.includes('WebSocket connection to'));
    assert.deepEqual(ours, []);
  } finally {
    await control(ctx, '/__dev/faults/clear', {});
    await leaveAll(ctx, m);
  }
});

test('the voice panel shows a member\'s game badges from the presence frames and marks his row', async (ctx) => {
  const viewer = await memberPage(ctx, 'admin', 440);
  const { token } = await control(ctx, '/__dev/tokens', { username: 'member' });
  const report = (path, body) => fetch(`${ctx.serviceUrl}${path}`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const row = `.voice-member-row[data-voice-user-id="${USERS.member}"]`;
  try {
    await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: 4 });
    await enter(viewer, 4);
    await viewer.waitForSelector(row, { timeout: 20_000 });
    assert.equal(await viewer.$(`${row}.has-game-activity`), null);
    await report('/api/bdo-presence', { running: true });
    await report('/api/game-presence', { active_games: [{ game_id: 2 }] });
    await viewer.waitForSelector(`${row}.has-game-activity .voice-member-presence .bdo-presence-wrap.is-compact .bdo-presence-badge[title="Black Desert Online"]`, { timeout: 10_000 });
    await viewer.waitForSelector(`${row} .voice-member-presence .game-presence-wrap.compact .game-presence-badge[title="Шахматный клуб"]`);
    assert.equal(await viewer.$(`.voice-member-row[data-voice-user-id="${USERS.admin}"] .voice-member-presence .game-presence-badge`), null, 'the viewer plays nothing');
    await report('/api/bdo-presence', { running: false });
    await report('/api/game-presence', { active_games: [] });
    await viewer.waitForFunction((sel) => !document.querySelector(`${sel}.has-game-activity`) && !document.querySelector(`${sel} .voice-member-presence *`), { timeout: 10_000 }, row);
  } finally {
    await leaveAll(ctx, viewer);
  }
}, MEMBERS_CASE);

test('the quick microphone button warns while the selected voice element has the member muted for everyone', async (ctx) => {
  const m = await memberPage(ctx, 'member', 660);
  const button = () => m.$eval('.btn-audio-quick-mic', (b) => [b.getAttribute('title'), b.classList.contains('is-critical')]);
  try {
    await enter(m, 4);
    await m.waitForSelector(`.voice-member-row[data-voice-user-id="${USERS.member}"]`, { timeout: 20_000 });
    assert.deepEqual(await button(), ['Микрофон — 100%', false]);
    await m.click(`.voice-member-row[data-voice-user-id="${USERS.member}"] .voice-device-toggle`);
    await until('the warning', async () => (await button())[1]);
    assert.deepEqual(await button(), ['Микрофон выключен для всех в этой комнате. Локальное усиление: 100%', true]);
    await enter(m, 2);
    await until('the warning gone with the voice element', async () => !(await button())[1]);
    assert.equal((await button())[0], 'Микрофон — 100%');
  } finally {
    await leaveAll(ctx, m);
  }
}, MEMBERS_CASE);

test('the quick output slider: behind a mixer call that hangs, only the newest level goes to the mixer and stays', async (ctx) => {
  const sets = [];
  let mixer = 100;
  const page = await openChat(ctx, 'member', {
    handlers: {
      list_native_audio_devices: () => ({ outputs: [{ id: 'audiooutput:default', label: 'Default', kind: 'audiooutput', isDefault: true }], inputs: [] }),
      ensure_native_audio_output_session: () => null,
      set_native_audio_session_volume: async ({ volumePercent }) => {
        sets.push(volumePercent);
        if (sets.length === 1) await new Promise((r) => setTimeout(r, 800));
        mixer = volumePercent;
        return { volumePercent, sessionActive: true };
      },
      get_native_audio_session_volume: () => ({ volumePercent: mixer, sessionActive: true }),
    },
  });
  try {
    await page.click('.btn-audio-quick-output');
    await page.waitForSelector('.sidebar-audio-popover input[type="range"]');
    // The page scrolling its own list, as it does when it follows a new message, leaves it open.
    await page.evaluate(async () => {
      const list = document.querySelector('.chat-messages');
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    assert.ok(await page.$('.sidebar-audio-popover'), 'the popover stays open while the page scrolls its list');
    const slide = (values) =>
      page.$eval(
        '.sidebar-audio-popover input[type="range"]',
        (input, vs) => {
          for (const v of vs) {
            input.value = String(v);
            input.dispatchEvent(new Event('input', { bubbles: true }));
          }
        },
        values,
      );
    await slide([20]);
    await until('the first mixer call under way', () => sets.length === 1, 10_000);
    await slide([30, 40, 50]);
    await until('the mixer calls', () => sets.length >= 2, 10_000).catch((e) => assert.fail(`${e.message}: ${sets} ${JSON.stringify(page.problems)}`));
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(sets, [20, 50]);
    assert.equal(await page.$eval('.sidebar-audio-popover .value', (e) => e.textContent), '50%');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('cv:audio-core:v1')).masterVolume), 50);
  } finally {
    await page.close();
  }
});

test('a room of a hundred: the panel draws the rows near its view; every member is reached by scrolling, a speaking and a promoted member shown right', async (ctx) => {
  const ROLES = ['admin', 'moderator', 'moderator', 'novice'];
  const guests = Array.from({ length: 99 }, (_, i) => ({ user_id: String(91_001 + i), username: `guest${i + 1}`, real_name: `Гость ${i + 1}`, role: ROLES[i] ?? 'member', element_id: 4 }));
  await control(ctx, '/__dev/chat/presence', { members: guests });
  const page = await openChat(ctx, 'member');
  const own = await page.evaluate(() => localStorage.getItem('user_id'));
  const held = () => page.$$eval('.voice-member-list [data-windowed-count]', (ls) => ls.map((l) => Number(l.dataset.windowedCount)));
  const drawnIds = () => page.$$eval('.voice-member-row', (rs) => rs.map((r) => r.dataset.voiceUserId));
  // A member's row as the member sees it: inside the panel's view and what lies under its middle.
  const shown = (id) =>
    page.evaluate((id) => {
      const row = document.querySelector(`.voice-member-row[data-voice-user-id="${id}"]`);
      const box = document.querySelector('.voice-room-panel').getBoundingClientRect();
      const r = row?.getBoundingClientRect();
      if (!r || r.top < box.top || r.bottom > box.bottom) return null;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.voice-member-row');
      return hit === row ? { group: row.closest('[data-role-group]').dataset.roleGroup, status: row.querySelector('.voice-rtc-status').textContent, transmitting: row.dataset.voiceTransmitting } : null;
    }, id);
  /** Scrolls the panel from its top to its end in steps smaller than its view; every member drawn on the way. */
  const scrollThrough = () =>
    page.$eval('.voice-room-panel', async (panel) => {
      const seen = new Set();
      panel.scrollTop = 0;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        for (const row of panel.querySelectorAll('.voice-member-row')) seen.add(row.dataset.voiceUserId);
        if (panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 1) return [...seen];
        panel.scrollTop += panel.clientHeight * 0.8;
      }
    });
  try {
    await enter(page, 4);
    await until('the hundred members listed', async () => (await held()).reduce((a, b) => a + b, 0) === 100, 20_000);
    assert.ok((await drawnIds()).length < 30, `only the rows near the view are drawn: ${(await drawnIds()).length}`);
    // Once the panel is painted, rows below its view are drawn ahead of a scroll.
    await page.waitForFunction(() => {
      const bottom = document.querySelector('.voice-room-panel').getBoundingClientRect().bottom;
      return [...document.querySelectorAll('.voice-member-row')].some((r) => r.getBoundingClientRect().top > bottom + 100);
    });
    // The last member speaks while far out of view.
    const last = '91099';
    assert.equal(await shown(last), null);
    const speaks = () =>
      control(ctx, '/__dev/chat/push', {
        username: 'member',
        frames: [{ type: 'voice_member_state_updated', element_id: 4, state: { user_id: last, element_id: 4, mic_level_percent: 80, output_volume_percent: 80, mic_activity_percent: 60, is_muted: false, input_mode: 'always', is_transmitting: true } }],
      });
    await speaks();
    const seen = await scrollThrough();
    assert.deepEqual(seen.sort(), [own, ...guests.map((g) => g.user_id)].sort(), 'every member was drawn on the way down');
    // A members listing in between (the join's own, or a move) replaces the states with the
    // service's, which holds none for these guests: the state is then sent again.
    await until('the speaking member at the end', async () => (await shown(last))?.transmitting === '1' || void (await speaks()));
    assert.deepEqual(await shown(last), { group: 'member', status: 'говорит', transmitting: '1' });
    // A member far down the list is made a moderator: his row moves up into that group.
    const promoted = guests[70];
    await control(ctx, '/__dev/chat/presence', { members: [{ ...promoted, role: 'moderator' }] });
    await until('the moderators three', async () => (await held())[1] === 3, 20_000);
    await page.$eval('.voice-room-panel', (p) => (p.scrollTop = 0));
    const row = await page.waitForSelector(`.voice-member-row[data-voice-user-id="${promoted.user_id}"]`);
    await row.evaluate((r) => r.scrollIntoView({ block: 'center' }));
    await until('the promoted member among the moderators', async () => (await shown(promoted.user_id))?.group === 'moderator');
    assert.deepEqual(await held(), [1, 3, 96]);
    assert.equal((await scrollThrough()).filter((id) => id === promoted.user_id).length, 1, 'one row of the promoted member');
    assert.deepEqual(page.problems, []);
  } finally {
    await control(ctx, '/__dev/chat/presence', { members: guests.map((g) => ({ user_id: g.user_id, element_id: null })) });
    await leaveAll(ctx, page);
  }
});
