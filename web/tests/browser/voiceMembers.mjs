// Voice test members: one Chromium per member, each with a fake microphone that plays its own
// sine tone, and a relay that carries mesh frames between their pages as the service would.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { control, openChat } from './chat.test.mjs';
import { launchChromium, newPage } from './harness.mjs';

/** A mono 16-bit 48 kHz WAV file of a sine tone (Chromium loops it as the microphone). */
export function writeToneWav(path, hz, seconds = 2) {
  const rate = 48000;
  const n = rate * seconds;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12000), 44 + i * 2);
  writeFileSync(path, buf);
  return path;
}

/** Chromium for one member whose microphone plays a tone of `hz`. */
export async function launchMember(ctx, name, hz, options = {}) {
  const wav = writeToneWav(join(ctx.scratch, `${name}-${hz}.wav`), hz);
  const browser = await launchChromium(puppeteer, join(ctx.scratch, `profile-${name}-${Date.now()}`), [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required'
  ], options);
  ctx.extraBrowsers.push(browser);
  return browser;
}

/**
 * The frequency (Hz) of the strongest tone of a stream, measured in the page: the peak most looks
 * agree on (their median), since a moment of concealed loss on a loaded machine spreads a click
 * over other bins that one look alone can take for the tone. Answers 0 for silence.
 */
export const PEAK_FN = `async (stream, ms = 600) => {
  const ctx = new AudioContext();
  await ctx.resume().catch(() => {});
  const src = ctx.createMediaStreamSource(stream);
  const an = ctx.createAnalyser();
  an.fftSize = 4096;
  src.connect(an);
  const bins = new Float32Array(an.frequencyBinCount);
  const peaks = [];
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    an.getFloatFrequencyData(bins);
    let best = -Infinity, at = 0;
    for (let i = 2; i < bins.length; i++) if (bins[i] > best) { best = bins[i]; at = i; }
    if (best > -70) peaks.push(at);
  }
  await ctx.close();
  if (peaks.length === 0) return 0;
  peaks.sort((a, b) => a - b);
  return Math.round((peaks[Math.floor(peaks.length / 2)] * ctx.sampleRate) / an.fftSize);
}`;

export const USERS = { admin: '2', member: '4' };

/** The limit for a case with a Chromium per member: each start and each microphone is slow on a loaded machine. */
export const MEMBERS_CASE = { timeoutMs: 150_000 };

/** A member's chat page in a Chromium of its own; native questions answered and recorded. */
export async function memberPage(ctx, username, hz, handlers = {}, { init, throttleHidden = false } = {}) {
  const browser = await launchMember(ctx, username, hz, { throttleHidden });
  const own = { ...ctx, browser };
  own.newPage = (options) => newPage(own, options);
  const dialogs = [];
  const debug = Boolean(process.env.CORVANE_VOICE_DEBUG);
  const page = await openChat(own, username, {
    // With debugging on, the page keeps its info lines (a release page drops them).
    ...(debug ? { init: { fn: () => void (globalThis.__corvaneProductionConsoleMuted = true) } } : {}),
    ...(init ? { init } : {}),
    handlers: {
      'plugin:dialog|confirm': (args) => {
        dialogs.push(args);
        return false;
      },
      'plugin:dialog|message': (args) => void dialogs.push(args),
      ...handlers,
    },
  });
  // The page's warnings and errors (a release page drops its info lines), for a failure's message.
  const lines = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'warning' && msg.type() !== 'error') return;
    lines.push(`${new Date().toISOString().slice(11, 23)} ${msg.text().slice(0, 300)}`);
    if (lines.length > 40) lines.shift();
  });
  if (debug) {
    page.on('console', async (msg) => {
      const parts = await Promise.all(msg.args().map((a) => a.jsonValue().then((v) => (typeof v === 'string' ? v : JSON.stringify(v)), () => String(a))));
      console.log(`  [${username} ${new Date().toISOString().slice(11, 23)}] ${parts.join(' ').slice(0, 600)}`);
    });
  }
  return Object.assign(page, { dialogs, voiceLines: lines });
}

// Clicked through the DOM: the side bar can still shift by a row while the page settles, and a
// click at computed coordinates then lands on the neighbouring element.
export const enter = async (page, id) => {
  await page.waitForSelector(`.room-element[data-element-id="${id}"]`);
  await page.$eval(`.room-element[data-element-id="${id}"]`, (e) => e.click());
  await page.waitForFunction((i) => document.querySelector('.room-element.active')?.dataset.elementId === String(i), { timeout: 20_000 }, id);
};

/** A page script: the microphone fails as a busy source does while window.__micBroken is true. */
export const BROKEN_MICROPHONE = {
  fn: () => {
    window.__micBroken = true;
    const md = navigator.mediaDevices;
    const real = md.getUserMedia.bind(md);
    md.getUserMedia = (c) => (window.__micBroken ? Promise.reject(new DOMException('Could not start audio source', 'NotReadableError')) : real(c));
  },
};

export const connectedTo = (page, userId, timeout = 45_000) =>
  page.waitForSelector(`.voice-member-row[data-voice-user-id="${userId}"][data-voice-connection="connected"]`, { timeout });

/** The tone (Hz) the page's direct playback element of a member receives (0: silence). */
export const listen = (page) =>
  page.evaluate(async (fn) => {
    const peak = eval(fn);
    const el = [...document.querySelectorAll('audio[data-voice-playback]')].find((a) => !a.hasAttribute('data-voice-boost') && a.srcObject);
    return el ? peak(el.srcObject) : -1;
  }, PEAK_FN);

/**
 * The tone once sound flows. A link reports "connected" before the first audio, and a member whose
 * microphone opens only after the link is up sends his track with a later offer: on a loaded
 * machine that can take many seconds. The first look that hears anything mostly hears the sound's
 * start (few looks, the receiver's first frames), whose peak can lie bins off the tone: the tone is
 * read from the look after it.
 */
export async function hears(page, ms = 40_000) {
  const end = Date.now() + ms;
  let hz = await listen(page);
  while (hz <= 0 && Date.now() < end) hz = await listen(page);
  if (hz > 0) {
    const again = await listen(page);
    if (again > 0) hz = again;
  }
  return hz;
}

/** What a page's playback holds, and its last warnings, for a failure's message. */
export async function playbackReport(page) {
  const elements = await page
    .evaluate(() => [...document.querySelectorAll('audio[data-voice-playback]')].map((a) => ({ boost: a.hasAttribute('data-voice-boost'), stream: Boolean(a.srcObject), paused: a.paused })))
    .catch((e) => String(e));
  return `playback elements ${JSON.stringify(elements)}; last warnings:\n  ${(page.voiceLines ?? []).join('\n  ')}`;
}

/**
 * The voice frames the service double received from a member (`userId`), of one `type` or any,
 * after the mark `since`; `last` is the mark to read on from. The double keeps only its newest
 * frames, so a case marks where it stood instead of counting.
 */
export async function voiceFrames(ctx, { userId, type = '', since = 0 }) {
  const answer = await (await fetch(`${ctx.serviceUrl}/__dev/voice/frames?type=${type}&since=${since}`)).json();
  return { frames: answer.frames.filter((f) => f.user_id === userId), last: answer.last };
}

export const until = async (what, check, ms = 15_000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};

export const leaveAll = async (ctx, ...pages) => {
  for (const p of pages) await p.close().catch(() => {});
  await control(ctx, '/__dev/chat/presence', { username: 'admin', element_id: null });
  await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: null });
};
