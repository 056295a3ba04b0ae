// The peer mesh on real RTCPeerConnections: one Chromium per member, each with its own tone as
// the microphone, frames carried by a relay that adds the sender as the service does.
import { test } from './harness.mjs';
import { MEMBERS_CASE, PEAK_FN, launchMember } from './voiceMembers.mjs';

const TONES = { '1': 440, '2': 660, '3': 880 };

/** Members on blank pages with a mesh each; `relay` delivers a frame to its target (or everyone else). */
async function meshRoom(ctx, ids, { muted = [] } = {}) {
  const pages = {};
  // Frames whose taking failed in the page (a refused candidate, a description the engine would not set).
  const refused = [];
  ctx.meshPages = pages;
  ctx.meshRefused = refused;
  for (const id of ids) {
    const browser = await launchMember(ctx, `m${id}`, TONES[id]);
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log(`  [member ${id}] page error: ${e.message}`));
    await page.goto(`${ctx.baseUrl}/__test__/blank.html`);
    pages[id] = page;
  }
  const relay = async (from, frame) => {
    const targets = frame.target_user_id ? [String(frame.target_user_id)] : ids.filter((x) => x !== from);
    for (const t of targets) {
      if (!pages[t]) continue;
      await pages[t]
        .evaluate((f) => window.__deliver(f), { ...frame, sender_user_id: from })
        .catch((e) => refused.push(`${from} to ${t} ${frame.type}: ${String(e?.message ?? e).split('\n')[0]}`));
    }
  };
  for (const id of ids) {
    await pages[id].exposeFunction('__voiceSend', (frame) => void relay(id, frame));
    await pages[id].evaluate(
      async (me, peers, mute) => {
        const v = await import('/__test__/voice.js');
        window.__v = v;
        window.__states = {};
        window.__pcs = 0;
        window.__pcList = [];
        window.__sent = [];
        const input = await v.openProcessedInput('voice_room_capture', { contextHint: { reason: 'voice-room-ui-meter' }, diagnosticPrefix: 'voice-room-meter' });
        window.__input = input;
        const m = new v.VoiceRoomP2pManager({
          currentUserId: me,
          elementId: 5,
          voiceSessionId: v.newVoiceSessionId(),
          apiUrl: location.origin,
          fetchRtcConfig: async () => v.normalizeVoiceRtcConfig({ ice_servers: [] }),
          sendSignal: (f) => {
            window.__sent.push(f);
            return window.__voiceSend(f);
          },
          applyRemoteOutput: (el) => v.applyMediaOutput('voice_room_playback', el, { reason: 'voice-room-p2p' }),
          onPeerState: (u, s) => (window.__states[u] = s),
          env: {
            createPeerConnection: (c) => {
              window.__pcs++;
              const pc = new RTCPeerConnection(c);
              window.__pcList.push(pc);
              return pc;
            },
          },
        });
        window.__mesh = m;
        window.__deliver = (f) => m.handleSignalPayload(f);
        m.setMuted(mute);
        m.updateLocalStream(input.processedStream);
        window.__peers = peers;
      },
      id,
      ids.filter((x) => x !== id),
      muted.includes(id),
    );
  }
  // Everyone joins at the same moment: both sides of every pair offer.
  await Promise.all(ids.map((id) => pages[id].evaluate(() => window.__mesh.setPeers(window.__peers, 'test-join'))));
  return pages;
}

// What a failure's message names: each member's link states, every connection it made, and the
// mesh's own account of the negotiation (when each link was made and which offer it took,
// collisions, an overdue first offer, watchdogs, retries).
const NOTABLE = [
  'peer create', 'description accepted', 'first offer not received, offering', 'offer collision ignored', 'ice queue flushed', 'offer error',
  'connection state', 'peer watchdog timeout', 'peer retry scheduled', 'peer retry exhausted', 'peer close', 'remote playback error',
];

async function meshReport(pages, refused = []) {
  const parts = refused.length ? [`frames refused: ${refused.slice(-20).join('; ')}`] : [];
  for (const [id, page] of Object.entries(pages)) {
    const r = await page
      .evaluate((notable) => ({
        states: window.__states,
        made: window.__pcs,
        connections: window.__pcList.map((pc) => ({
          connection: pc.connectionState, ice: pc.iceConnectionState, signaling: pc.signalingState, gathering: pc.iceGatheringState,
          local: pc.localDescription?.type ?? null, remote: pc.remoteDescription?.type ?? null,
        })),
        events: window.__mesh.diagnosticLog.entries
          .filter((e) => notable.includes(e.event))
          .map((e) => {
            const d = e.data ?? {};
            const detail = d.state ?? d.reason ?? d.type ?? (d.stale !== undefined ? `stale ${d.stale}/${d.count}` : '');
            return [e.time.slice(11, 23), e.event, d.remoteUserId ?? '', detail].filter(Boolean).join(' ');
          }),
      }), NOTABLE)
      .catch((e) => String(e?.message ?? e));
    parts.push(`member ${id}: ${JSON.stringify(r)}`);
  }
  return parts.join('\n');
}

/** A case on a mesh room whose failure names where every link stood (CORVANE_VOICE_DEBUG: also when it passes). */
function meshCase(name, fn) {
  test(name, async (ctx) => {
    ctx.meshPages = null;
    ctx.meshRefused = [];
    try {
      await fn(ctx);
    } catch (error) {
      if (ctx.meshPages) error.stack = `${error.stack}\n${await meshReport(ctx.meshPages, ctx.meshRefused)}`;
      throw error;
    }
    if (process.env.CORVANE_VOICE_DEBUG && ctx.meshPages) console.log(`     mesh report:\n     ${(await meshReport(ctx.meshPages, ctx.meshRefused)).split('\n').join('\n     ')}`);
  });
}

// Joining at once, only the impolite side of a pair offers first, so no link waits for the 8 s
// watchdog (crossing offers could leave the polite side's answer without candidates).
async function waitConnected(page, count, ms = 60_000) {
  await page.waitForFunction((n) => Object.values(window.__states).filter((s) => s === 'connected').length === n, { timeout: ms, polling: 100 }, count);
}

/**
 * Until the link from `userId` has taken `packets` audio packets (a muted member sends silent
 * ones) and, with `sound`, the audio it takes is not silence. "connected" comes before the first
 * packet, and the first looks at a link's sound hear its start (the receiver's buffer filling,
 * the first frames concealed): a peak from them can be bins off the tone.
 */
async function audioArrives(page, userId, { packets = 10, sound = false, ms = 20_000 } = {}) {
  await page.waitForFunction(
    async (u, n, sound) => {
      const link = window.__mesh.peers.get(u);
      if (!link) return false;
      let got = 0;
      let level = 0;
      (await link.connection.getStats()).forEach((r) => {
        if (r.type !== 'inbound-rtp' || r.kind !== 'audio') return;
        got += r.packetsReceived ?? 0;
        level = Math.max(level, r.audioLevel ?? 0);
      });
      return got >= n && (!sound || level > 0.01);
    },
    { timeout: ms, polling: 100 },
    userId,
    packets,
    sound,
  );
}

/** The tone from a member once its sound flows; what is heard then if it never does. */
async function heardFrom(page, userId, ms = 20_000) {
  const end = Date.now() + ms;
  const flowing = await audioArrives(page, userId, { sound: true, ms }).then(() => true, () => false);
  let hz = await heardOnce(page, userId);
  while (flowing && hz <= 0 && Date.now() < end) hz = await heardOnce(page, userId);
  return hz;
}

async function heardOnce(page, userId) {
  return page.evaluate(
    async (u, fn) => {
      const peak = eval(fn);
      const r = window.__mesh.getRemoteStreams().find((s) => s.remoteUserId === u);
      return r ? peak(r.stream) : -1;
    },
    userId,
    PEAK_FN,
  );
}

const near = (hz, want) => Math.abs(hz - want) < 25;

meshCase('members joining at once get one connection each and hear each other', async (ctx) => {
  const pages = await meshRoom(ctx, ['1', '2', '3']);
  for (const id of ['1', '2', '3']) await waitConnected(pages[id], 2);
  for (const [id, page] of Object.entries(pages)) {
    // Two live links to one peer would be a fault, and so would a link rebuilt by the watchdog
    // (each connects on its first try).
    const pcs = await page.evaluate(() => window.__pcList.filter((pc) => pc.connectionState !== 'closed').length);
    if (pcs !== 2) throw new Error(`member ${id} holds ${pcs} connections for 2 peers`);
    const made = await page.evaluate(() => window.__pcs);
    if (made !== 2) throw new Error(`member ${id} made ${made} connections for 2 peers (a link was rebuilt)`);
    for (const other of Object.keys(pages).filter((x) => x !== id)) {
      const hz = await heardFrom(page, other);
      if (!near(hz, TONES[other])) throw new Error(`member ${id} hears ${hz} Hz from ${other}, wants ${TONES[other]}`);
    }
  }
  // Each peer plays through its own hidden element plus the one shared boost element.
  const elements = await pages['1'].evaluate(() => document.querySelectorAll('audio[data-voice-playback]').length);
  if (elements !== 3) throw new Error(`member 1 has ${elements} playback elements`);
});
meshCase('a muted member sends silence; +50 at 60 % plays 0.6 direct and 0.3 boost', async (ctx) => {
  const pages = await meshRoom(ctx, ['1', '2'], { muted: ['1'] });
  await waitConnected(pages['2'], 1);
  // Read before the first packet, silence would say nothing of the mute.
  await audioArrives(pages['2'], '1');
  const silent = await heardOnce(pages['2'], '1');
  if (silent !== 0) throw new Error(`a muted member is heard at ${silent} Hz`);
  await pages['1'].evaluate(() => window.__mesh.setMuted(false));
  const hz = await heardFrom(pages['2'], '1');
  if (!near(hz, 440)) throw new Error(`after unmute the member is heard at ${hz} Hz`);
  const layers = await pages['2'].evaluate(() => {
    const m = window.__mesh;
    m.setPlaybackVolumePercent(60);
    m.setPeerPlaybackVolumeOffset('1', 50);
    const direct = [...document.querySelectorAll('audio[data-voice-playback]')].find((a) => !a.hasAttribute('data-voice-boost'));
    return { direct: direct.volume, master: m.playback.mixer.masterGain.gain.value, boost: m.playback.mixer.getEffectivePeerBoostGain('1') };
  });
  if (Math.abs(layers.direct - 0.6) > 1e-6 || Math.abs(layers.master * layers.boost - 0.3) > 1e-6) {
    throw new Error(`layers ${JSON.stringify(layers)}`);
  }
});
meshCase('an offer from someone who is not a listed member gets no answer', async (ctx) => {
  const pages = await meshRoom(ctx, ['1', '2']);
  await waitConnected(pages['1'], 1);
  const result = await pages['1'].evaluate(async () => {
    const m = window.__mesh;
    const before = window.__pcs;
    const sentBefore = window.__sent.length;
    const pc = new RTCPeerConnection();
    pc.addTransceiver('audio');
    await pc.setLocalDescription();
    const taken = await m.handleSignalPayload({ type: 'voice_rtc_offer', element_id: 5, sender_user_id: '66', description: pc.localDescription.toJSON() });
    pc.close();
    // An answer would have gone out before the offer's handling ended.
    const sent = window.__sent.slice(sentBefore).filter((f) => f.target_user_id === '66').map((f) => f.type);
    return { taken, made: window.__pcs - before, sent, linked: m.hasPeerForUser('66') };
  });
  if (result.taken !== false || result.made !== 0 || result.sent.length !== 0 || result.linked) throw new Error(JSON.stringify(result));
});
