// Event sounds in the real executable: a sent message sounds on the PulseAudio default sink, the
// member's customization file lives in the real sound folder, and a missing local sound is told
// through the desktop's notification service; the sounds page lists the audio server's devices, plays its
// test tone on the chosen one and keeps the application's mixer volume; a voice message recorded from
// the audio server's microphone plays in another member's card.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { launchChromium, makeContext } from '../web/tests/browser/harness.mjs';
import { followNewest, openChat } from '../web/tests/browser/chat.test.mjs';
import { startServer } from '../web/tests/browser/server.mjs';
import { invoke, launch, root, waitFor } from './lib.mjs';
import { homeEnv, signIn } from './transfer.mjs';

/** Records a PulseAudio source as 16 kHz mono samples until stop() is called. */
export function recordSource(source) {
  const proc = spawn('parec', ['-d', source, '--format=s16le', '--rate=16000', '--channels=1', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const chunks = [];
  proc.stdout.on('data', (d) => chunks.push(d));
  const samples = () => {
    const all = Buffer.concat(chunks);
    const out = new Float32Array(Math.floor(all.length / 2));
    for (let i = 0; i < out.length; i++) out[i] = all.readInt16LE(i * 2) / 32768;
    return out;
  };
  return {
    samples,
    stop: async () => {
      proc.kill();
      await new Promise((r) => proc.once('exit', r));
      return samples();
    },
  };
}

const WINDOW_S = 0.05;
const HOP_S = 0.01;

/** A frequency's level in each 50 ms Hann window (10 ms apart), 0..~1 for a full-scale sine. */
export function toneLevels(samples, freq, rate = 16000) {
  const n = Math.round(rate * WINDOW_S);
  const hop = Math.round(rate * HOP_S);
  const k = (2 * Math.PI * freq) / rate;
  const c = 2 * Math.cos(k);
  const levels = [];
  for (let start = 0; start + n <= samples.length; start += hop) {
    let s1 = 0;
    let s2 = 0;
    for (let i = 0; i < n; i++) {
      // The window keeps an onset or a gap inside the frame from spreading over every frequency.
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
      const s0 = samples[start + i] * w + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const power = s1 * s1 + s2 * s2 - c * s1 * s2;
    levels.push((4 * Math.sqrt(Math.max(0, power))) / n);
  }
  return levels;
}

/** The last `seconds` of a 16 kHz recording. */
const lastSeconds = (s, seconds) => s.subarray(Math.max(0, s.length - seconds * 16000));

/** The strongest level of a frequency over the recording. */
export function toneLevel(samples, freq, rate = 16000) {
  return Math.max(0, ...toneLevels(samples, freq, rate));
}

/**
 * Whether `freq` sounds clearly: its strongest window must stand `margin` times above `off` in
 * that same window (a click or noise lifts every frequency alike). Answers the figures for a
 * message.
 */
export function toneStandsOut(samples, freq, off, { floor = 0.02, margin = 5, rate = 16000 } = {}) {
  const on = toneLevels(samples, freq, rate);
  const other = toneLevels(samples, off, rate);
  let at = 0;
  for (let i = 1; i < on.length; i++) if (on[i] > on[at]) at = i;
  const level = on[at] ?? 0;
  const beside = other[at] ?? 0;
  return { ok: level > floor && level > beside * margin, text: `${freq} Hz at ${level.toFixed(4)} against ${beside.toFixed(4)} at ${off} Hz in the same window` };
}

/** The volume percent of each playback stream of process `pid` on the audio server. */
export function streamVolumesOf(pid) {
  const out = execFileSync('pactl', ['list', 'sink-inputs'], { encoding: 'utf8' });
  return out
    .split(/^Sink Input #/m)
    .filter((block) => block.includes(`application.process.id = "${pid}"`))
    .map((block) => Number(/^\s*Volume:[^\n]*?(\d+)%/m.exec(block)?.[1] ?? NaN));
}

async function sendText(page, text) {
  // A member signed in with unread messages starts at the first of them, and the list draws only what
  // is near view: from the newest, the own message is drawn as it comes.
  await followNewest(page);
  await page.click('.content-editor');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await page.waitForFunction((t) => [...document.querySelectorAll('.message .message-text')].some((e) => e.textContent.includes(t)), { timeout: 30000 }, text);
}

export function soundsTests(test, { devService }) {
  test('event sounds: a sent message sounds on the default sink; the file is in the sound folder; a missing local sound is a desktop notice; the sounds page lists the devices, tests Headphones and sets the mixer; a voice message from the microphone plays at another member; no model, no transcript', async () => {
    if (!process.env.PULSE_RUNTIME_PATH) {
      console.log('  (skipped: no PulseAudio daemon)');
      return;
    }
    const home = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-sounds-'));
    const app = await launch(homeEnv(home));
    let monitor = null;
    let sine = null;
    let server = null;
    let browser = null;
    try {
      const page = await signIn(app, 'member', 'member-pass');
      const folder = (await invoke(page, 'get_or_create_sound_library_dir', {})).value;
      assert.ok(folder.startsWith(home), `the sound folder ${folder} is under the run's home`);

      // The service binds "message_send" to a tone of 880 Hz, then 1320 Hz.
      const recording = recordSource('speakers.monitor');
      await waitFor('the recorder running', () => recording.samples().length > 0, 20000);
      await sendText(page, `звук ${Date.now()}`);
      const file = path.join(folder, 'user_sound_customization.json');
      await waitFor('the customization file', () => existsSync(file), 30000);
      // The sound starts once its copy is in the library; its last note (1320 Hz) tells that it
      // has been heard whole.
      await waitFor('the whole sound on the sink', () => toneLevel(lastSeconds(recording.samples(), 2), 1320) > 0.02, 60000, 250);
      const samples = await recording.stop();
      const judged = toneStandsOut(samples, 880, 500);
      assert.ok(judged.ok, judged.text);
      const stored = JSON.parse(readFileSync(file, 'utf8'));
      assert.equal(stored.schemaVersion, 3);
      assert.equal(stored.activePresetScope, 'server');
      assert.ok(existsSync(path.join(folder, 'snd-send-send.wav')), 'the library copy is named after its asset');

      // A local preset whose send sound is gone: no sound, one notice on the session bus.
      if (process.env.DBUS_SESSION_BUS_ADDRESS) {
        writeFileSync(
          file,
          JSON.stringify({
            activePresetScope: 'local',
            activePresetId: 'p',
            presets: [{ id: 'p', name: 'Мой', bindings: [{ eventKey: 'message_send', mode: 'local', localSoundId: 'gone' }] }],
            localSounds: [{ id: 'gone', name: 'Пропавший гонг', fileName: 'gong.wav', localPath: path.join(folder, 'gong.wav'), mimeType: 'audio/wav' }],
          }),
        );
        let seen = '';
        monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', 'ignore'] });
        monitor.stdout.on('data', (d) => (seen += d));
        // it tells its own name on the bus first, once it listens
        await waitFor('the bus monitor listening', () => seen.length > 0, 20000);
        await sendText(page, `без звука ${Date.now()}`);
        await waitFor('the notice on the bus', () => seen.includes('Пропавший гонг'), 30000);
        assert.match(seen, /string "Corvane"[\s\S]*Файл локального звука "Пропавший гонг" недоступен/);
      }

      // The sounds page lists the audio server's devices through the native layer.
      const opened = await invoke(page, 'plugin:webview|create_webview_window', { options: { label: 'settings-v2-window', url: '/settings-v2/sounds', width: 1100, height: 800 } });
      assert.equal(opened.ok, true, opened.error);
      const settings = await app.page('settings-v2-window', 30000);
      await settings.waitForFunction(() => document.querySelector('.device-status')?.textContent.endsWith('. Нативный аудиоконтур активен.'), { timeout: 30000 });
      const status = await settings.$eval('.device-status', (e) => e.textContent);
      if (!(await settings.$('.device-pane[data-kind="output"] .device-row'))) await settings.click('.devices-toggle');
      const outputs = await settings.$$eval('.device-pane[data-kind="output"] .device-row .device-label', (rows) => rows.map((r) => r.textContent.trim()));
      assert.ok(outputs.includes('Headphones') && outputs.includes('Speakers'), outputs.join(', '));
      assert.match(status, new RegExp(`^Найдено устройств: вывод — ${outputs.length}, ввод — \\d+\\. `));

      // "Тест звука" on Headphones sounds there and not on the speakers.
      await settings.evaluate(() => [...document.querySelectorAll('.device-pane[data-kind="output"] .device-row')].find((r) => r.querySelector('.device-label').textContent.trim() === 'Headphones').click());
      await settings.waitForFunction(() => document.querySelector('.device-pane[data-kind="output"] .device-row.selected .device-label')?.textContent.trim() === 'Headphones', { timeout: 15000 });
      const onHeadphones = recordSource('headphones.monitor');
      const onSpeakers = recordSource('speakers.monitor');
      await waitFor('both recorders running', () => onHeadphones.samples().length > 0 && onSpeakers.samples().length > 0, 20000);
      await settings.click('.output-test');
      // its last note is 783.99 Hz
      await waitFor('the test tone on the headphones', () => toneLevel(lastSeconds(onHeadphones.samples(), 2), 783.99) > 0.02, 60000, 250);
      const heard = await onHeadphones.stop();
      const elsewhere = await onSpeakers.stop();
      const tone = toneStandsOut(heard, 659.25, 440);
      assert.ok(tone.ok, tone.text);
      assert.ok(toneLevel(elsewhere, 659.25) < 0.01, `the speakers stayed quiet: ${toneLevel(elsewhere, 659.25).toFixed(4)}`);

      // The master slider sets the application's own volume in the system mixer.
      await settings.evaluate(() => {
        const slider = document.querySelector('.output-card .master-volume');
        slider.value = '35';
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await waitFor('the mixer at 35 %', () => {
        const volumes = streamVolumesOf(app.proc.pid);
        return volumes.length > 0 && volumes.every((v) => v === 35);
      }, 30000, 250).catch(async (e) => {
        throw new Error(`${e.message}: streams ${JSON.stringify(streamVolumesOf(app.proc.pid))}, slider ${await settings.$eval('.output-card .master-volume', (x) => x.value)}\n${execFileSync('pactl', ['list', 'sink-inputs'], { encoding: 'utf8' }).split('\n').filter((l) => /Sink Input|Volume:|process.id|application.name|media.name/.test(l)).join('\n')}`);
      });
      await invoke(page, 'plugin:window|close', { label: 'settings-v2-window' }).catch(() => {});

      // A voice message from the audio server's microphone (a sine source) reaches a member in
      // Chromium, whose card plays it; without a speech model the transcription ends in its error.
      sine = execFileSync('pactl', ['load-module', 'module-sine-source', 'source_name=sine_mic', 'rate=48000', 'frequency=440'], { encoding: 'utf8' }).trim();
      execFileSync('pactl', ['set-default-source', 'sine_mic']);
      server = await startServer(path.join(root, 'web', 'build'));
      browser = await launchChromium(puppeteer, path.join(home, 'chromium-profile'));
      const listener = await openChat(makeContext({ browser, server, service: devService }), 'admin');
      await followNewest(listener);
      const cards = () => listener.$$eval('.message-voice-card', (c) => c.length);
      const before = await cards();
      await page.click('.btn-voice');
      await page.waitForSelector('.voice-draft-panel.is-recording', { timeout: 30000 });
      // the level meter moves once the tone flows in; a second of it is recorded
      await page.waitForFunction(() => parseFloat(document.querySelector('.voice-level-meter div')?.style.width ?? '0') > 0, { timeout: 30000 });
      await page.waitForFunction((t0) => Date.now() - t0 > 1200, { timeout: 30000, polling: 100 }, Date.now());
      await page.click('.btn-voice');
      await page.waitForSelector('.voice-draft-panel.is-ready', { timeout: 30000 });
      await page.click('.btn-send');
      await page.waitForFunction(() => !document.querySelector('.voice-draft-panel'), { timeout: 30000 }).catch(async (e) => {
        throw new Error(`${e.message}: ${await page.evaluate(() => document.querySelector('.voice-draft-panel')?.textContent)} / ${await page.evaluate(() => document.querySelector(".server-status")?.className + " send " + document.querySelector(".btn-send")?.disabled + " " + document.querySelector(".btn-send")?.title)}`);
      });
      await waitFor('the card at the other member', async () => (await cards()) > before, 30000);
      const played = await listener.evaluate(async () => {
        const card = [...document.querySelectorAll('.message-voice-card')].at(-1);
        for (let i = 0; i < 300 && !card.querySelector('audio[data-voice-player="sent"]'); i++) await new Promise((r) => setTimeout(r, 100));
        card.querySelector('.voice-play').click();
        const audio = card.querySelector('audio');
        for (let i = 0; i < 300 && !(audio.played.length > 0 && audio.played.end(0) > 0); i++) await new Promise((r) => setTimeout(r, 100));
        return { played: audio.played.length > 0 ? audio.played.end(0) : 0, error: audio.error?.message ?? null };
      });
      assert.ok(played.played > 0 && played.error === null, JSON.stringify(played));
      assert.deepEqual(listener.problems, []);

      await page.waitForSelector('.message-voice-card .voice-transcribe', { timeout: 30000 });
      await page.evaluate(() => [...document.querySelectorAll('.message-voice-card')].at(-1).querySelector('.voice-transcribe').click());
      const failure = await page.waitForFunction(() => [...document.querySelectorAll('.message-voice-card')].at(-1).querySelector('.voice-card-error')?.textContent, { timeout: 60000 });
      // the recogniser's worker ran and could not load a model from the address
      assert.equal(await failure.jsonValue(), 'Ошибка загрузки модели Vosk.');
    } finally {
      await browser?.close().catch(() => {});
      await server?.close();
      if (sine) {
        execFileSync('pactl', ['set-default-source', 'mic']);
        execFileSync('pactl', ['unload-module', sine]);
      }
      monitor?.kill();
      await app.stop();
    }
  });
}
