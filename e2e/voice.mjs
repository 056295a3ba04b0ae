// Voice rooms in the real executable, one launch for every case: its microphone is a PulseAudio
// sine source, a Chromium member in the same room hears it, and the member's tone is recorded on
// a null sink; then the executable's capture stream is moved between a silent and a sounding
// source (voice activation, also minimised) and the back mouse button holds push-to-talk. Apart,
// in a launch of its own: the SFU client library runs in the real web view and fails cleanly.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, invoke, launch, mainWindowOf, root, sleep, waitFor } from './lib.mjs';
import { recordSource, streamVolumesOf, toneLevel, toneStandsOut } from './sounds.mjs';
import { homeEnv, signIn } from './transfer.mjs';
import { makeContext } from '../web/tests/browser/harness.mjs';
import { startServer } from '../web/tests/browser/server.mjs';
import { enter, hears, memberPage } from '../web/tests/browser/voiceMembers.mjs';

const EXE_HZ = 660;
const PEER_HZ = 520;
const VOICE = 4;
const TEXT = 2;
const SFU_VOICE = 13;
const SFU_TITLE = 'Серверная голосовая связь';

const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();

/** The PulseAudio capture streams of a process and its children (the web engine's audio service), by index. */
function sourceOutputsOf(pid) {
  const family = new Set([String(pid), ...spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean)]);
  return pactl('list', 'source-outputs')
    .split(/\n(?=Source Output #)/)
    .filter((block) => family.has(/application\.process\.id = "(\d+)"/.exec(block)?.[1]))
    .map((block) => Number(/^Source Output #(\d+)/.exec(block)?.[1]))
    .filter((n) => Number.isInteger(n));
}

export function voiceTests(test, { devService }) {
  const ctx = {};
  const states = () => devService.state.voice.frames.filter((f) => f.user_id === '4' && f.frame.type === 'voice_member_state').map((f) => f.frame.is_transmitting);
  const lastState = (want, what) => waitFor(what, () => states().at(-1) === want, 60000);
  const setMode = (record) =>
    ctx.page.evaluate((r) => {
      const record = { version: 1, updatedAt: new Date().toISOString(), ...r };
      localStorage.setItem('cv:voice-input-mode:v1', JSON.stringify(record));
      window.dispatchEvent(new CustomEvent('corvane:voice-input-mode-change', { detail: record }));
    }, record);
  // Moves every capture stream of the executable to `source`. A stream the web engine closes
  // between the listing and the move is gone ("No such entity"); the others still move, and with
  // none moved the listing is taken again.
  const captureFrom = (source) =>
    waitFor('the capture stream', () => {
      let moved = 0;
      for (const id of sourceOutputsOf(ctx.app.proc.pid)) {
        try {
          pactl('move-source-output', String(id), source);
          moved++;
        } catch {}
      }
      return moved > 0;
    }, 180000, 500);

  test('voice: the SFU client library loads in the real web view, its refused join ends in the native dialog and the start element', async () => {
    const app = await launch(homeEnv(mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-sfu-'))));
    try {
      await sfuJoinFailsCleanly(app);
    } finally {
      await app.stop();
    }
  });

  async function sfuJoinFailsCleanly(app) {
    // A member no other client of the run is signed in as: another client of the same member
    // shows the dialog as well.
    const page = await signIn(app, 'admin', 'admin-pass');
    const dialog = () => spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.proc.pid), '--name', `^${SFU_TITLE}$`], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean)[0] ?? null;
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text());
    });
    const diagnostics = async (event) => {
      const { diagnostics: all } = await (await fetch(`${devService.url}/__dev/diagnostics`)).json();
      return all.filter((d) => d.category === 'voice-room-sfu' && d.source_user_id === '2' && d.event === event);
    };
    const before = (await diagnostics('livekit connect failed')).length;
    // The click opens the host's dialog, answered through X11.
    await page.evaluate((id) => setTimeout(() => document.querySelector(`.room-element[data-element-id="${id}"]`).click(), 0), SFU_VOICE);
    const xid = await waitFor(`the "${SFU_TITLE}" dialog`, dialog, 120000, 250);
    await sleep(500);
    spawnSync('import', ['-window', 'root', path.join(artifacts, 'e2e-voice-sfu-dialog.png')]);
    // Another client's window may hold the focus the window manager is slow to hand over: the
    // key goes to the focused dialog, else its one button is clicked.
    let attempt = 0;
    await waitFor(`the "${SFU_TITLE}" dialog answered`, async () => {
      if (!dialog()) return true;
      for (const step of [['windowactivate', '--sync', xid], ['windowfocus', '--sync', xid]]) spawnSync('xdotool', step, { stdio: 'ignore', timeout: 5000 });
      await sleep(200);
      if (attempt++ % 2 === 0) spawnSync('xdotool', ['key', '--clearmodifiers', 'Return'], { timeout: 5000 });
      else {
        const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', xid], { encoding: 'utf8', timeout: 5000 }).stdout;
        const [w, h] = ['WIDTH', 'HEIGHT'].map((k) => Number(new RegExp(`${k}=(\\d+)`).exec(geometry)?.[1] ?? 0));
        spawnSync('xdotool', ['mousemove', '--window', xid, String(w - 50), String(h - 24), 'click', '1'], { timeout: 5000 });
      }
      await sleep(500);
      return !dialog();
    }, 60000, 0);
    await waitFor('the start element', () => page.$eval('.room-element.active', (e, id) => e.dataset.elementId === String(id), TEXT), 30000, 250);
    assert.equal(await page.$('.voice-room-panel'), null);
    // The library itself ran its connect and reported the refused signal connection in its own
    // error; a built-in the engine lacks would end in a TypeError or SyntaxError instead.
    const failed = (await waitFor('the refused join reported', async () => {
      const list = await diagnostics('livekit connect failed');
      return list.length > before ? list : null;
    }, 30000, 250)).at(-1);
    assert.equal(failed.data?.error?.name, 'ConnectionError', JSON.stringify(failed.data?.error));
    const missing = problems.filter((p) => /SyntaxError|TypeError|ReferenceError|is not a function|is not defined|is not a constructor/.test(p));
    assert.deepEqual(missing, []);
  }

  test('voice: the executable and a Chromium member hear each other; the mixer commands move only the native streams', async () => {
    if (!process.env.PULSE_RUNTIME_PATH) {
      console.log('  (skipped: no PulseAudio daemon)');
      return;
    }
    ctx.module = pactl('load-module', 'module-sine-source', 'source_name=e2e_tone', `frequency=${EXE_HZ}`, 'rate=48000');
    ctx.app = await launch(homeEnv(mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-voice-'))));
    ctx.page = await signIn(ctx.app, 'member', 'member-pass');
    // The playback goes to "Headphones" by its label; the stored id is one the device list lacks.
    await ctx.page.evaluate(() => {
      const profile = { id: 'default', name: 'Основной', defaultOutputDeviceId: 'gone-device', defaultOutputDeviceLabel: 'Headphones' };
      localStorage.setItem('cv:audio-core:v1', JSON.stringify({ version: 1, activeProfileId: 'default', profiles: [profile], masterVolume: 100, inputGainPercent: 100 }));
    });
    await setMode({ mode: 'always' });

    ctx.server = await startServer(path.join(root, 'web', 'build'));
    Object.assign(ctx, makeContext({ browser: null, server: ctx.server, service: devService, scratch: mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-voice-peer-')) }));
    const peer = await memberPage(ctx, 'admin', PEER_HZ);
    ctx.peer = peer;
    await enter(peer, VOICE);

    await ctx.page.click(`.room-element[data-element-id="${VOICE}"]`);
    await captureFrom('e2e_tone');
    await ctx.page.waitForSelector('.voice-member-row[data-voice-user-id="2"][data-voice-connection="connected"]', { timeout: 90000 });
    // The web engine may open its capture again once the link is up; a new stream starts on the
    // default source, so every capture stream is kept on the tone.
    await waitFor('the executable\'s tone at the member', async () => {
      for (const id of sourceOutputsOf(ctx.app.proc.pid)) {
        try {
          pactl('move-source-output', String(id), 'e2e_tone');
        } catch {}
      }
      return Math.abs((await hears(peer, 4000)) - EXE_HZ) <= 15;
    }, 150000, 0);

    const headphones = recordSource('headphones.monitor');
    const speakers = recordSource('speakers.monitor');
    // Judged against a neighbouring frequency, not an absolute level: the chain's gain varies.
    const clear = (samples) => toneStandsOut(samples, PEER_HZ, PEER_HZ + 180, { floor: 0.005 });
    let hp;
    let sp;
    try {
      await waitFor('the member\'s tone on a sink', () => clear(headphones.samples().slice(-16000)).ok || clear(speakers.samples().slice(-16000)).ok, 60000, 250);
    } finally {
      [hp, sp] = [await headphones.stop(), await speakers.stop()];
    }
    // The voice arrives before the web engine has opened the microphone, while it still hides the
    // names of its outputs: the elements are routed to "Headphones" once the names appear.
    const level = (samples) => toneLevel(samples, PEER_HZ);
    assert.ok(clear(hp).ok && level(sp) < level(hp) / 5, `"Headphones": ${clear(hp).text}; "Speakers": ${level(sp).toFixed(4)}`);

    // The mixer commands move the native session's own streams only: the web engine's voice
    // playback keeps its level, or the master volume would scale it twice.
    const host = ctx.app.proc.pid;
    assert.equal((await invoke(ctx.page, 'ensure_native_audio_output_session', { volumePercent: 100 })).ok, true);
    assert.equal((await invoke(ctx.page, 'set_native_audio_session_volume', { volumePercent: 35 })).value?.volumePercent, 35);
    const engine = spawnSync('pgrep', ['-P', String(host)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean).flatMap((pid) => streamVolumesOf(pid));
    assert.ok(streamVolumesOf(host).length > 0 && engine.length > 0, 'streams of the host and of its web engine');
    assert.deepEqual([...new Set(streamVolumesOf(host))], [35]);
    assert.deepEqual([...new Set(engine)], [100]);
    assert.equal((await invoke(ctx.page, 'get_native_audio_session_volume', {})).value?.volumePercent, 35);
    await invoke(ctx.page, 'set_native_audio_session_volume', { volumePercent: 100 });
  });

  test('voice: voice activation follows the source switched between silence and a tone, also minimised', async () => {
    if (!process.env.PULSE_RUNTIME_PATH) return;
    assert.ok(ctx.page, 'the voice case before this one ran');
    await setMode({ mode: 'voice' });
    // The steady tick's clock is a worker made from a blob: the window's policy lets it run.
    const ticks = await ctx.page.evaluate(
      () =>
        new Promise((resolve) => {
          const url = URL.createObjectURL(new Blob(['setInterval(() => postMessage(0), 33);'], { type: 'text/javascript' }));
          const worker = new Worker(url);
          let n = 0;
          worker.onmessage = () => n++;
          worker.onerror = () => resolve(-1);
          setTimeout(() => (worker.terminate(), URL.revokeObjectURL(url), resolve(n)), 1000);
        }),
    );
    assert.ok(ticks >= 10, `a blob worker's timer in the window ticked ${ticks} times in 1 s`);
    const xid = String(mainWindowOf(ctx.app));
    for (const minimised of [false, true]) {
      if (minimised) execFileSync('xdotool', ['windowminimize', '--sync', xid]);
      await captureFrom('mic');
      await lastState(false, `silence closes the gate${minimised ? ' (minimised)' : ''}`);
      await captureFrom('e2e_tone');
      await lastState(true, `the tone opens the gate${minimised ? ' (minimised)' : ''}`);
      // Heard, not only reported: the gate itself opened for the tone.
      // The first moments after the gate opens are its ramp; the tone then stands alone.
      if (ctx.peer) {
        let hz = 0;
        await waitFor(`the member hears the executable's tone${minimised ? ' (minimised)' : ''}`, async () => {
          hz = await hears(ctx.peer, 4000);
          return Math.abs(hz - EXE_HZ) <= 15;
        }, 60000, 0).catch((error) => assert.fail(`${error.message}: last ${hz} Hz`));
      }
    }
    execFileSync('xdotool', ['windowactivate', '--sync', xid]);
  });

  test('voice: push-to-talk on the back mouse button transmits only while it is held', async () => {
    if (!process.env.PULSE_RUNTIME_PATH) return;
    assert.ok(ctx.page, 'the voice case before this one ran');
    await setMode({ mode: 'ptt', pttShortcut: 'MouseBack', pttBehavior: 'hold' });
    await lastState(false, 'a state that does not transmit');
    execFileSync('xdotool', ['mousedown', '8']);
    try {
      await lastState(true, 'transmitting while held');
    } finally {
      execFileSync('xdotool', ['mouseup', '8']);
    }
    await lastState(false, 'not transmitting after the release');
    await ctx.page.click(`.room-element[data-element-id="${TEXT}"]`);
  });

  test('voice: a voice message recorded in the executable is sent to the relay and played by the other member', async () => {
    if (!process.env.PULSE_RUNTIME_PATH) return;
    assert.ok(ctx.page && ctx.peer, 'the voice case before this one ran');
    const page = ctx.page;
    await page.click(`.room-element[data-element-id="${TEXT}"]`);
    await enter(ctx.peer, TEXT);
    const before = new Set((await (await fetch(`${devService.url}/__dev/transfers`)).json()).files.map((f) => f.file_message_id));
    await page.waitForSelector('.btn-voice', { timeout: 30000 });
    await page.click('.btn-voice');
    await page.waitForSelector('.voice-draft-panel.is-recording', { timeout: 30000 });
    await sleep(1500);
    await page.click('.btn-voice');
    await page.waitForSelector('.voice-draft-panel.is-ready', { timeout: 30000 });
    await page.click('.btn-send');
    const sent = await waitFor('the voice file message', async () => {
      const { files } = await (await fetch(`${devService.url}/__dev/transfers`)).json();
      return files.find((f) => !before.has(f.file_message_id) && f.relay_bytes > 0) ?? null;
    }, 60000, 250);
    // The create request as the service keeps it: the file name, the local hash, the metadata in its order.
    const message = sent.message;
    assert.match(message.file_name, /^voice-member-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.(webm|ogg)$/);
    assert.match(message.file_info_hash, /^local-[0-9a-f-]{36}$/);
    const meta = JSON.parse(message.file_torrent_meta_json);
    assert.deepEqual(Object.keys(meta), ['role', 'voice_mime_type', 'voice_duration_ms', 'voice_codec', 'transcription_available', 'ttl_seconds', 'source']);
    assert.equal(meta.role, 'voice');
    assert.equal(meta.source, 'corvane-voice');
    assert.ok(meta.voice_duration_ms >= 1000 && meta.voice_codec === null && meta.transcription_available === false && meta.ttl_seconds === null, JSON.stringify(meta));
    assert.ok(sent.relay_bytes === sent.size && sent.inline_bytes === null, `the bytes went whole to the relay: ${JSON.stringify(sent).slice(0, 300)}`);
    // The other member's card loads the relay copy and plays it.
    const card = `[data-message-id="${message.id}"] .message-voice-card`;
    await ctx.peer.waitForSelector(`${card} audio[data-voice-player="sent"]`, { timeout: 60000 });
    await ctx.peer.click(`${card} .voice-play`);
    await ctx.peer.waitForFunction(
      (sel) => {
        const a = document.querySelector(`${sel} audio`);
        return a && a.played.length > 0 && a.played.end(0) > 0;
      },
      { timeout: 30000 },
      card,
    );
  });

  return async () => {
    await ctx.peer?.browser().close().catch(() => {});
    for (const b of ctx.extraBrowsers ?? []) await b.close().catch(() => {});
    await ctx.server?.close();
    await ctx.app?.stop();
    if (ctx.module) spawnSync('pactl', ['unload-module', ctx.module]);
  };
}
