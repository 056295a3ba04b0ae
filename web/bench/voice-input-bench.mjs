#!/usr/bin/env node
// Voice input and broadcast benchmark, each figure beside a reference measured in the same run:
// - one detector step (frame features and gate decision) on 512 samples (reference: the sum of
//   squares of the same 512 samples alone);
// - reconciling 50 broadcast sessions with 200 members in their target rooms, nothing changed
//   (reference: listing the 200 members' ids of those rooms alone).
// Usage: node web/bench/voice-input-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'vite';
import { webAliases } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

async function bundle(outDir) {
  await build({
    configFile: false,
    root: webDir,
    logLevel: 'warn',
    resolve: { alias: webAliases(webDir) },
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      ssr: true,
      rollupOptions: { input: { detector: join(webDir, 'voice/input/detector.ts'), broadcasts: join(webDir, 'voice/broadcast/broadcasts.ts') }, output: { format: 'es', entryFileNames: '[name].mjs' } },
    },
  });
  return { detector: await import(pathToFileURL(join(outDir, 'detector.mjs'))), broadcasts: await import(pathToFileURL(join(outDir, 'broadcasts.mjs'))) };
}

/** Median of `rounds` runs of `n` calls, in ms per call. */
function perCall(fn, n, rounds = 9) {
  for (let i = 0; i < n; i++) fn(i);
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const t = process.hrtime.bigint();
    for (let i = 0; i < n; i++) fn(i);
    times.push(Number(process.hrtime.bigint() - t) / 1e6 / n);
  }
  return times.sort((a, b) => a - b)[Math.floor(rounds / 2)];
}

const out = mkdtempSync(join(tmpdir(), 'corvane-voice-input-bench-'));
try {
  const { detector, broadcasts } = await bundle(out);
  const time = new Uint8Array(512);
  const freq = new Uint8Array(256);
  for (let i = 0; i < 512; i++) time[i] = Math.round(128 + 60 * Math.sin((2 * Math.PI * 440 * i) / 48000) + 10 * Math.sin(i * 1.7));
  for (let i = 0; i < 256; i++) freq[i] = (i * 37) % 200;
  const analyser = { fftSize: 512, frequencyBinCount: 256, getByteTimeDomainData: (a) => a.set(time), getByteFrequencyData: (a) => a.set(freq) };
  let sink = 0;
  const step = perCall(() => {
    const f = detector.readFrameFeatures(analyser, 48000);
    sink += detector.gateDecision(f, null, 'medium', 0).score;
  }, 20000);
  const floor = perCall(() => {
    let s = 0;
    for (let i = 0; i < 512; i++) {
      const x = (time[i] - 128) / 128;
      s += x * x;
    }
    sink += s;
  }, 20000);

  const elements = Array.from({ length: 60 }, (_, i) => ({ id: i + 1, name: `Комната ${i + 1}`, element_type: 'voice_chat', room_id: 1 }));
  const members = new Map(elements.map((e) => [e.id, []]));
  for (let u = 0; u < 200; u++) members.get(2 + (u % 50)).push({ user_id: String(100 + u) });
  const runtimes = [];
  const host = {
    userId: () => '1', token: () => 't', role: () => 'admin', elements: () => elements, rooms: () => [{ id: 1, name: 'Папка' }],
    currentElementId: () => 1, voiceSessionElementId: () => 1, membersOf: (id) => members.get(id) ?? [], socketOpen: () => true, send: () => true,
    fetchRtcConfig: async () => ({ ice_servers: [], ttl_seconds: 0, issued_at: '' }), applyRemoteOutput: async () => {}, masterVolume: () => 100,
    captureStream: () => null, startCapture: () => {}, ensureTransport: () => {}, remoteStreamsOf: () => [], closeOtherWindows: () => {}, changed: () => {},
    log: { log() {}, warn() {} },
    createRuntime: () => {
      const r = { closed: false, setListeners() {}, updateLocalStream() {}, setPlaybackVolumePercent() {}, closeAll() { r.closed = true; }, handleSignalPayload: async () => true };
      runtimes.push(r);
      return r;
    },
  };
  const b = new broadcasts.VoiceBroadcasts(host);
  for (let s = 0; s < 50; s++) b.upsert({ session_id: `s${s}`, source: { user_id: '1' }, source_element_id: 1, target_element_ids: [2 + s], state: 'active', mode: 'solo' });
  const reconcile = perCall(() => b.reconcile(), 200);
  const listing = perCall(() => {
    for (let s = 0; s < 50; s++) sink += (members.get(2 + s) ?? []).map((m) => String(m.user_id).trim()).sort().join('|').length;
  }, 200);

  const row = (name, value, ref, target) => console.log(`${name.padEnd(46)} ${value.toFixed(4).padStart(9)} ms   reference ${ref.toFixed(4).padStart(9)} ms   ${target}`);
  console.log(`runtimes made: ${runtimes.length} (one per session)`);
  row('detector step, 512 samples', step, floor, 'target 0.2 ms');
  row('reconcile 50 sessions, 200 members, unchanged', reconcile, listing, 'target 5 ms');
  if (sink === 42) console.log('');
} finally {
  rmSync(out, { recursive: true, force: true });
}
