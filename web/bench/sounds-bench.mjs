#!/usr/bin/env node
// Event sounds and voice-message waveforms in Chromium, each beside a reference from the same run:
// - an event's sound, caches warm (profile fetched, library copy known), from the call to the
//   media element playing, against a bare media element playing the same bytes;
// - the waveform of a 10-minute recording, against decoding the same file alone.
// The native player is not here (Chromium has no host); the end-to-end layer plays it for real.
// Usage: node web/bench/sounds-bench.mjs
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { startServer } from '../tests/browser/server.mjs';
import { bundleModule, closeBench, launchBenchBrowser, runBench } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ROUNDS = 30;

async function bundle(scratch, entry, name) {
  const outDir = join(scratch, name);
  await bundleModule(webDir, entry, outDir, `${name}.js`, { minify: false });
  // the module and the chunks it loads on first use
  return Object.fromEntries(
    readdirSync(outDir)
      .filter((f) => f.endsWith('.js'))
      .map((f) => [`/__bench__/${f}`, { type: 'text/javascript; charset=utf-8', body: readFileSync(join(outDir, f), 'utf8') }]),
  );
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

runBench(async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'cv-sounds-bench-'));
  let browser;
  let server;
  try {
    server = await startServer(join(webDir, 'build'), {
      extra: {
        ...(await bundle(scratch, 'voice/sounds/testing/browserEntry.ts', 'sounds')),
        ...(await bundle(scratch, 'voice/messages/testing/browserEntry.ts', 'messages')),
        '/__bench__/blank.html': { type: 'text/html; charset=utf-8', body: '<!doctype html><html><body></body></html>' },
      },
    });
    browser = await launchBenchBrowser(puppeteer, scratch);
    const page = await browser.newPage();
    await page.goto(`${server.url}/__bench__/blank.html`);

    const events = await page.evaluate(async (rounds) => {
      const m = await import('/__bench__/sounds.js');
      // 60 ms of 880 Hz as 16-bit mono WAV
      const rate = 22050;
      const n = Math.round(rate * 0.06);
      const wav = new DataView(new ArrayBuffer(44 + n * 2));
      const put = (at, s) => [...s].forEach((c, i) => wav.setUint8(at + i, c.charCodeAt(0)));
      put(0, 'RIFF'); wav.setUint32(4, 36 + n * 2, true); put(8, 'WAVEfmt '); wav.setUint32(16, 16, true); wav.setUint16(20, 1, true); wav.setUint16(22, 1, true);
      wav.setUint32(24, rate, true); wav.setUint32(28, rate * 2, true); wav.setUint16(32, 2, true); wav.setUint16(34, 16, true); put(36, 'data'); wav.setUint32(40, n * 2, true);
      for (let i = 0; i < n; i++) wav.setInt16(44 + i * 2, Math.round(Math.sin((2 * Math.PI * 880 * i) / rate) * 12000), true);
      const bytes = new Uint8Array(wav.buffer);
      const asset = { id: 'snd', file_name: 'send.wav', original_name: 'Отправка', file_url: '/api/sounds/files/send.wav', mime_type: 'audio/wav', file_size_bytes: bytes.length, created_at: '', created_by: null };
      const profile = { bindings: [{ event_key: 'message_send', sound: asset }], event_priorities: [{ event_key: 'message_send', priority: 50 }], interrupt_threshold: 30 };
      let started = 0;
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        this.addEventListener('playing', () => (started = performance.now()), { once: true });
        return play.call(this);
      };
      const runtime = new m.SoundRuntime({
        fetch: async () => new Response(JSON.stringify(profile), { status: 200, headers: { 'content-type': 'application/json' } }),
        origin: () => location.origin,
        token: () => 'bench',
        storage: () => null,
        userChoice: async () => null,
        playScenario: async (_purpose, _source, options) => options.browserFallback(),
        readLocalFile: async () => bytes,
        syncLibrary: async () => '/library/snd-send.wav',
        log: { info: () => {}, warn: () => {}, error: () => {} },
      });
      await runtime.playSoundEvent({ direction: 'send' }); // warms the profile and the library copy
      const bare = async () => {
        const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
        const a = new Audio(url);
        const t0 = performance.now();
        await new Promise((done) => {
          a.addEventListener('ended', done, { once: true });
          a.play();
        });
        URL.revokeObjectURL(url);
        return started - t0;
      };
      const event = async () => {
        const t0 = performance.now();
        await runtime.playSoundEvent({ direction: 'send' });
        return started - t0;
      };
      const out = { event: [], bare: [] };
      // interleaved, so that a busy moment touches both rows alike
      for (let r = 0; r < rounds; r++) {
        out.event.push(await event());
        out.bare.push(await bare());
      }
      return out;
    }, ROUNDS);

    const waves = await page.evaluate(async () => {
      const m = await import('/__bench__/messages.js');
      // ten minutes of a 16 kHz mono recording as WAV (a speech-like 200 Hz tone with a slow swell)
      const rate = 16000;
      const n = rate * 600;
      const buffer = new ArrayBuffer(44 + n * 2);
      const wav = new DataView(buffer);
      const put = (at, s) => [...s].forEach((c, i) => wav.setUint8(at + i, c.charCodeAt(0)));
      put(0, 'RIFF'); wav.setUint32(4, 36 + n * 2, true); put(8, 'WAVEfmt '); wav.setUint32(16, 16, true); wav.setUint16(20, 1, true); wav.setUint16(22, 1, true);
      wav.setUint32(24, rate, true); wav.setUint32(28, rate * 2, true); wav.setUint16(32, 2, true); wav.setUint16(34, 16, true); put(36, 'data'); wav.setUint32(40, n * 2, true);
      const samples = new Int16Array(buffer, 44, n);
      for (let i = 0; i < n; i++) samples[i] = Math.round(Math.sin((2 * Math.PI * 200 * i) / rate) * 8000 * (0.5 + 0.5 * Math.sin(i / rate)));
      const blob = new Blob([buffer], { type: 'audio/wav' });
      const out = { waveform: [], decode: [] };
      for (let r = 0; r < 5; r++) {
        let t0 = performance.now();
        await m.waveformOfBlob(blob, m.CARD_BARS);
        out.waveform.push(performance.now() - t0);
        t0 = performance.now();
        const ctx = new AudioContext();
        await ctx.decodeAudioData(await blob.arrayBuffer());
        await ctx.close();
        out.decode.push(performance.now() - t0);
      }
      return out;
    });

    return [
      ['event sound start, warm caches, web view (median ms)', median(events.event).toFixed(1)],
      ['bare media element start, same bytes (median ms, reference)', median(events.bare).toFixed(1)],
      ['waveform of a 10-minute recording, 72 bars (median ms)', median(waves.waveform).toFixed(0)],
      ['decoding the same file alone (median ms, reference)', median(waves.decode).toFixed(0)],
    ];
  } finally {
    await closeBench({ browser, server, scratch, rm: rmSync });
  }
});
