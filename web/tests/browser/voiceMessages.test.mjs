// Voice messages between two members in Chromium: recorded from a fake microphone, sent as a file
// message whose bytes go to the relay, played by the other member after the relay answered 404
// three times.
import assert from 'node:assert/strict';
import { newPage, test } from './harness.mjs';
import { followNewest, openChat } from './chat.test.mjs';
import { launchMember } from './voiceMembers.mjs';

async function recorderPage(ctx, username, options = {}) {
  const browser = await launchMember(ctx, `${username}-voice`, 440);
  const own = { ...ctx, browser };
  own.newPage = (options) => newPage(own, options);
  return openChat(own, username, options);
}

const draftState = (page) => page.$eval('.voice-draft-panel', (e) => [...e.classList].find((c) => c.startsWith('is-'))).catch(() => null);

async function recordDraft(page) {
  await page.waitForSelector('.btn-voice', { timeout: 30_000 });
  await page.click('.btn-voice');
  await page.waitForFunction(() => document.querySelector('.voice-draft-panel.is-recording'), { timeout: 30_000 });
  // The level meter moves once the tone flows through the recorded graph (on a starved machine
  // that can take a while, and a recording stopped before holds no audio at all); then a second.
  await page.waitForFunction(() => parseFloat(document.querySelector('.voice-level-meter div')?.style.width ?? '0') > 0, { timeout: 30_000 });
  await page.waitForFunction((t0) => Date.now() - t0 > 1200, { timeout: 30_000, polling: 100 }, Date.now());
  await page.click('.btn-voice');
  await page.waitForFunction(() => document.querySelector('.voice-draft-panel.is-ready'), { timeout: 30_000 });
}

test('a voice message: recorded, sent to the relay, and played by another member after three 404s', async (ctx) => {
  const relayAnswers = [];
  const listener = await openChat(ctx, 'admin', {
    intercept: async (request) => {
      if (!/\/api\/chat\/file-message\/\d+\/relay$/.test(request.url()) || request.method() !== 'GET') return false;
      relayAnswers.push(Date.now());
      if (relayAnswers.length <= 3) {
        await request.respond({ status: 404, headers: { 'Access-Control-Allow-Origin': '*' }, contentType: 'application/json', body: '{"message":"not yet"}' });
        return true;
      }
      return false;
    },
  });
  const speaker = await recorderPage(ctx, 'member');
  // Earlier cases leave unread messages, where the list opens, and it draws only what is near the
  // view: both members look at the newest, where the voice message comes.
  await followNewest(speaker);
  await followNewest(listener);
  await recordDraft(speaker);
  assert.match(await speaker.$eval('.voice-draft-status', (e) => e.textContent), /^Голосовое готово · 00:0\d · STT: idle$/);
  assert.ok(await speaker.$('#voice-draft-audio'));

  // A socket that is reconnecting under load keeps the draft with its reason; sending again works.
  for (let attempt = 0; ; attempt++) {
    await speaker.waitForSelector('.server-status-indicator.online', { timeout: 20_000 });
    await speaker.click('.btn-send');
    await speaker.waitForFunction(() => !document.querySelector('.voice-draft-panel') || document.querySelector('.voice-draft-error'), { timeout: 30_000 });
    const error = await speaker.$eval('.voice-draft-error', (e) => e.textContent).catch(() => null);
    if (error === null) break;
    assert.equal(error, 'Нет подключения к чату. Голосовое сохранено как черновик.');
    assert.ok(attempt < 3, 'the draft went after reconnecting');
  }
  const { files } = await fetch(`${ctx.serviceUrl}/__dev/transfers`).then((r) => r.json());
  const sent = files.find((f) => String(f.message?.file_name ?? '').startsWith('voice-member-'));
  assert.ok(sent, `the file message was created: ${JSON.stringify(files).slice(0, 600)}`);
  const meta = JSON.parse(sent.message.file_torrent_meta_json);
  assert.equal(meta.role, 'voice');
  assert.equal(meta.source, 'corvane-voice');
  assert.ok(meta.voice_duration_ms >= 1000, JSON.stringify(meta));
  assert.ok(sent.relay_bytes > 0 && sent.relay_bytes === sent.size && sent.inline_bytes === null, `the bytes went whole to the relay only: ${JSON.stringify(sent).slice(0, 400)}`);

  // The sender's own card plays the draft's address at once.
  await speaker.waitForSelector('.message-voice-card audio[data-voice-player="sent"]', { timeout: 30_000 }).catch(async (e) => {
    const state = await speaker.evaluate((id) => {
      const list = document.querySelector('.chat-messages');
      return {
        status: document.querySelector('.server-status-indicator')?.className,
        drawn: [...document.querySelectorAll('[data-message-id]')].slice(-3).map((m) => m.dataset.messageId),
        item: document.querySelector(`[data-message-id="${id}"]`)?.outerHTML.slice(0, 300) ?? null,
        fromBottom: list ? list.scrollHeight - list.scrollTop - list.clientHeight : null,
      };
    }, sent.file_message_id);
    throw new Error(`${e.message}: message ${sent.file_message_id}, ${JSON.stringify(state)} ${JSON.stringify(speaker.problems)}`);
  });
  // The other member's card loads it from the relay after three 404s and plays it.
  await listener.waitForSelector('.message-voice-card audio[data-voice-player="sent"]', { timeout: 30_000 });
  assert.ok(relayAnswers.length >= 4, `relay asked ${relayAnswers.length} times`);
  const waited = relayAnswers[3] - relayAnswers[0];
  assert.ok(waited >= 1400, `the retries waited ${waited} ms`);
  await listener.click('.message-voice-card .voice-play');
  // How much the fake microphone delivered in its second depends on the machine's load (a starved
  // audio thread drops frames): a short recording may have ended before a look at the button, so
  // the element's played range tells that it played, and no length is asked.
  await listener.waitForFunction(
    () => {
      const a = document.querySelector('.message-voice-card audio');
      const label = document.querySelector('.message-voice-card .voice-play')?.getAttribute('aria-label');
      return a && (label === 'Пауза' || (a.played.length > 0 && a.played.end(0) > 0));
    },
    { timeout: 30_000 },
  ).catch(async (e) => {
    const state = await listener.evaluate(() => {
      const a = document.querySelector('.message-voice-card audio');
      return { cards: document.querySelectorAll('.message-voice-card').length, label: document.querySelector('.message-voice-card .voice-play')?.getAttribute('aria-label'), paused: a?.paused, t: a?.currentTime, rs: a?.readyState, ns: a?.networkState, err: a?.error?.message, played: a?.played.length, cardError: document.querySelector('.voice-card-error')?.textContent, src: a?.src.slice(0, 30) };
    });
    throw new Error(`${e.message}: ${JSON.stringify(state)} ${JSON.stringify(listener.problems)}`);
  });
  const duration = await listener.$eval('.message-voice-card audio', (a) => a.duration);
  assert.ok(duration > 0, `the recording plays (${duration} s)`);
  // the three refused relay reads are the only complaints of the page
  assert.deepEqual(listener.problems.filter((p) => !p.includes('status of 404')), []);
  assert.equal(listener.problems.length, 3);
});

test('speech to text: the real recogniser without its model, or with a broken archive, ends in its error; audio is prepared as mono 16 kHz', async (ctx) => {
  // The recogniser fetches in its worker: no interception (the run's server has the broken archive).
  const page = await ctx.newPage({ interception: false });
  await page.goto(`${ctx.baseUrl}/__test__/blank.html`);
  const got = await page.evaluate(async () => {
    const m = await import('/__test__/messages.js');
    const run = async (url) => {
      const stt = new m.LocalSpeechToText({ modelUrl: async () => url, prepareAudio: async () => new Float32Array(16000) });
      try {
        await stt.transcribe(new Blob(['x'], { type: 'audio/webm' }));
        return { ok: true };
      } catch (error) {
        return { error: error.message, state: stt.state(), last: stt.lastError() };
      } finally {
        stt.release();
      }
    };
    // stereo 48 kHz, one second: 16000 mono samples, the channels' mean
    const ctx = new OfflineAudioContext(2, 48000, 48000);
    const buffer = ctx.createBuffer(2, 48000, 48000);
    buffer.getChannelData(0).fill(0.5);
    buffer.getChannelData(1).fill(0.1);
    const mono = await m.toMono16k(buffer);
    const own = ctx.createBuffer(1, 16000, 16000);
    own.getChannelData(0).fill(0.25);
    const same = await m.toMono16k(own);
    return {
      missing: await run(new URL(m.MODEL_ASSET, location.href).href),
      broken: await run(new URL('/__test__/broken-model.tar.gz', location.href).href),
      mono: { length: mono.length, middle: mono[8000] },
      same: { length: same.length, value: same[100] },
    };
  });
  for (const outcome of [got.missing, got.broken]) {
    assert.equal(outcome.ok, undefined, JSON.stringify(outcome));
    assert.equal(outcome.state, 'error');
    assert.ok(outcome.error && outcome.error === outcome.last, JSON.stringify(outcome));
  }
  assert.equal(got.mono.length, 16000);
  assert.ok(Math.abs(got.mono.middle - 0.3) < 0.01, `down-mix ${got.mono.middle}`);
  assert.deepEqual(got.same, { length: 16000, value: 0.25 });
  await page.close();
});

test('a voice message: the recorder writes its input gain; a refused microphone shows the compact help under the draft', async (ctx) => {
  const speaker = await recorderPage(ctx, 'member', {
    init: {
      fn: () => {
        // Info lines kept (a release page drops them); the stored input gain at 60 %.
        globalThis.__corvaneProductionConsoleMuted = true;
        const key = 'cv:audio-core:v1';
        const stored = JSON.parse(localStorage.getItem(key) || '{}');
        localStorage.setItem(key, JSON.stringify({ ...stored, inputGainPercent: 60 }));
      },
    },
  });
  const lines = [];
  speaker.on('console', (msg) => {
    if (msg.text().includes('voice-recorder-input-gain')) lines.push(msg.text());
  });
  await recordDraft(speaker);
  assert.equal(lines.length, 1, lines.join('\n'));
  const line = JSON.parse(lines[0].slice(lines[0].indexOf('{')));
  assert.equal(line.scenario, 'voice_message_record');
  assert.equal(line.gainPercent, 60);
  assert.ok(line.resolvedInput && typeof line.resolvedInput === 'object', lines[0]);
  await speaker.click('.voice-draft-remove');

  const refused = await openChat(ctx, 'admin', {
    init: { fn: () => void (navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'))) },
  });
  await refused.waitForSelector('.btn-voice', { timeout: 30_000 });
  await refused.click('.btn-voice');
  await refused.waitForSelector('.voice-draft-panel.is-error .mic-permission-help.compact', { timeout: 20_000 });
  assert.equal(await refused.$eval('.voice-draft-error', (e) => e.textContent), 'Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.');
  assert.equal(await refused.$eval('.mic-permission-help .title', (e) => e.textContent), 'Микрофон заблокирован для Corvane');
});
