// Voice test members: one Chromium per member, each with a fake microphone that plays its own
// sine tone, and a relay that carries mesh frames between their pages as the service would.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { launchChromium } from './harness.mjs';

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
export async function launchMember(ctx, name, hz) {
  const wav = writeToneWav(join(ctx.scratch, `${name}-${hz}.wav`), hz);
  const browser = await launchChromium(puppeteer, join(ctx.scratch, `profile-${name}-${Date.now()}`), [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required'
  ]);
  ctx.extraBrowsers.push(browser);
  return browser;
}

/**
 * The frequency (Hz) of the strongest tone of a page's expression result, measured in the page:
 * `streamsExpr` names the streams to listen to. Answers 0 for silence.
 */
export const PEAK_FN = `async (stream, ms = 600) => {
  const ctx = new AudioContext();
  await ctx.resume().catch(() => {});
  const src = ctx.createMediaStreamSource(stream);
  const an = ctx.createAnalyser();
  an.fftSize = 4096;
  src.connect(an);
  const bins = new Float32Array(an.frequencyBinCount);
  let best = -Infinity, at = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    an.getFloatFrequencyData(bins);
    for (let i = 2; i < bins.length; i++) if (bins[i] > best) { best = bins[i]; at = i; }
  }
  await ctx.close();
  return best > -70 ? Math.round((at * ctx.sampleRate) / an.fftSize) : 0;
}`;
