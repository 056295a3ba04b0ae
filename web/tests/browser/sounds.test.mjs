// Event sounds in Chromium: synthesized sounds rendered offline (times and gains), and one sound
// at a time over real media elements with the dev-service's sound files.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

const NATIVE_DEVICES = { outputs: [{ id: 'audiooutput:default', label: 'По умолчанию - Null (по умолчанию)', kind: 'audiooutput', isDefault: true }], inputs: [] };

async function soundsPage(ctx, handlers = {}) {
  const page = await ctx.newPage({ handlers: { list_native_audio_devices: () => NATIVE_DEVICES, ...handlers } });
  await page.goto(`${ctx.baseUrl}/__test__/blank.html`);
  await page.evaluate(async () => {
    window.__s = await import('/__test__/sounds.js');
  });
  return page;
}

test('synthesized sounds: lengths and gains as rendered offline, silence at volume 0', async (ctx) => {
  const page = await soundsPage(ctx);
  const cases = await page.evaluate(async () => {
    const s = window.__s;
    const rate = 22050;
    // Renders a description scaled by f; answers the end the scheduler reports, the peak, and
    // the last instant with sound above a small floor.
    const render = async (description, f) => {
      const ctx = new OfflineAudioContext(1, rate * 2, rate);
      const end = s.scheduleSynthSound(ctx, ctx.destination, s.scaleSynthDescription(description, f));
      const data = (await ctx.startRendering()).getChannelData(0);
      let peak = 0;
      let last = 0;
      for (let i = 0; i < data.length; i++) {
        const v = Math.abs(data[i]);
        if (v > peak) peak = v;
        if (v > 0.002) last = i / rate;
      }
      return { end, peak, last };
    };
    return {
      receive: await render(s.BUILTIN_RECEIVE_SOUND, 1),
      receiveHalf: await render(s.BUILTIN_RECEIVE_SOUND, 0.5),
      receiveSilent: await render(s.BUILTIN_RECEIVE_SOUND, 0),
      send: await render(s.BUILTIN_SEND_SOUND, 1),
      simple: await render({ type: 'simple', waveType: 'sine', volume: 0.5, notes: [{ freq: 440, duration: 0.2 }, { freq: 660, duration: 0.3 }] }, 1),
      emptyNes: await render({ type: 'nes' }, 1),
      noiseDefaults: await render({ type: 'noise', duration: 0.4 }, 1),
      nesDefaultsSilent: await render({ type: 'nes', square1: { notes: [{ freq: 440, duration: 0.3 }] } }, 0),
      explosion: await render({ type: 'explosion', volume: 0.8 }, 1),
    };
  });
  const near = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got} vs ${want}`);
  // Four notes of 0.1 + 0.1 + 0.1 + 0.2 s, then 100 ms of tail.
  near(cases.receive.end, 0.6, 1e-6, 'receive end');
  near(cases.receive.last, 0.5, 0.01, 'receive sounds until its last note ends');
  // square at 0.25 under a master of 0.5
  near(cases.receive.peak, 0.125, 0.01, 'receive peak');
  near(cases.receiveHalf.peak, 0.125 / 4, 0.005, 'channel and master both follow the factor');
  assert.equal(cases.receiveSilent.peak, 0);
  assert.equal(cases.nesDefaultsSilent.peak, 0, 'nes defaults are silent at volume 0 too');
  near(cases.send.end, 0.7, 1e-6, 'send: duration + release');
  assert.ok(cases.send.peak > 0.02 && cases.send.peak <= 0.15, `send peak ${cases.send.peak}`);
  near(cases.simple.end, 0.6, 1e-6, 'simple: notes + 100 ms');
  near(cases.simple.peak, 0.5, 0.01, 'simple peak');
  near(cases.simple.last, 0.5, 0.01, 'simple sounds until its notes end');
  near(cases.emptyNes.end, 0.1, 1e-6, 'nes without channels');
  assert.equal(cases.emptyNes.peak, 0);
  near(cases.noiseDefaults.end, 0.5, 1e-6, 'noise defaults: duration + 0.1');
  near(cases.noiseDefaults.last, 0.31, 0.05, 'noise defaults decay to the floor after 0.31 s');
  near(cases.explosion.end, 0.8, 1e-6, 'explosion default duration');
  assert.ok(cases.explosion.peak > 0.3, `explosion peak ${cases.explosion.peak}`);
  assert.deepEqual(page.problems, []);
});

test('playSynthSound on the page: completes after the sound, and an abort ends it at once', async (ctx) => {
  const page = await soundsPage(ctx);
  const got = await page.evaluate(async () => {
    const s = window.__s;
    const t0 = performance.now();
    await s.playSynthSound({ type: 'simple', waveType: 'sine', volume: 0.1, notes: [{ freq: 440, duration: 0.3 }] }, { scenario: 'message_notification' });
    const played = performance.now() - t0;
    const abort = new AbortController();
    const t1 = performance.now();
    const run = s.playSynthSound({ type: 'noise', duration: 3 }, { signal: abort.signal }).then(() => 'ended', (e) => `${e.name}: ${e.message}`);
    setTimeout(() => abort.abort(), 150);
    const outcome = await run;
    return { played, outcome, aborted: performance.now() - t1 };
  });
  assert.ok(got.played >= 380, `played ${got.played} ms`);
  assert.equal(got.outcome, 'AbortError: Playback aborted');
  assert.ok(got.aborted < 2000, `aborted after ${got.aborted} ms`);
});

test('a higher event stops the sound in the web view at once and nothing plays it natively', async (ctx) => {
  const nativeCalls = [];
  const page = await soundsPage(ctx, {
    play_native_audio_output_file: (args) => void nativeCalls.push(args),
    ensure_native_audio_output_session: () => null,
  });
  const token = await fetch(`${ctx.serviceUrl}/__dev/tokens`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'member' }),
  }).then((r) => r.json()).then((j) => j.token);
  assert.ok(token, 'member token');
  const got = await page.evaluate(async (origin, token) => {
    const s = window.__s;
    const log = [];
    const runtime = new s.SoundRuntime({
      origin: () => origin,
      token: () => token,
      userChoice: async () => null,
      readLocalFile: async () => {
        throw new Error('no library here');
      },
      syncLibrary: async () => {
        throw new Error('no library here');
      },
      playBlob: async (blob, gain, purpose, signal) => {
        const entry = { key: runtime.playing()?.eventKey, size: blob.size, start: performance.now() };
        log.push(entry);
        try {
          await s.playBlobInMediaElement(blob, gain, purpose, signal);
          entry.outcome = 'ended';
        } catch (error) {
          entry.outcome = error.name;
          throw error;
        } finally {
          entry.end = performance.now();
        }
      },
    });
    await runtime.fetchSoundRuntimeProfile(true);
    // message_send (priority 10) would play 2.5 s of tone; the wake alarm (100) takes over.
    const profile = await runtime.fetchSoundRuntimeProfile();
    const long = profile.sound_assets.find((a) => a.id === 'snd-long');
    const first = runtime.playSoundEvent({ direction: 'send', overrideSound: long });
    while (!log.length || performance.now() - log[0].start < 300) await new Promise((r) => setTimeout(r, 20));
    const dropped = runtime.playSoundEvent({ direction: 'receive' }); // priority 10: dropped
    const alarm = runtime.playSoundEvent({ direction: 'receive', systemEventType: 'wake_alarm' });
    await Promise.all([first, dropped, alarm]);
    return { log, slot: runtime.playing() };
  }, ctx.serviceUrl, token);
  assert.deepEqual(got.log.map((e) => [e.key, e.outcome]), [['message_send', 'AbortError'], ['wake_alarm', 'ended']]);
  assert.ok(got.log[0].end - got.log[0].start < 1500, `the long sound stopped after ${got.log[0].end - got.log[0].start} ms`);
  assert.ok(got.log[0].size > 100_000, 'the long sound was downloaded whole');
  assert.equal(got.slot, null);
  assert.deepEqual(nativeCalls, []);
  const downloads = await fetch(`${ctx.serviceUrl}/__dev/sounds/downloads`).then((r) => r.json());
  assert.ok(downloads.length >= 2 && downloads.every((d) => d.authorized));
});
