// Voice rooms of the service double: the members' voice states, the mesh signalling between
// members of one element, the ICE configuration, SFU tokens (minted for real; the double's own
// SFU address refuses every join) and the control paths that change a room's transport.
import { randomBytes } from 'node:crypto';
import { AccessToken } from 'livekit-server-sdk';
import { HttpError } from '../lib/http.mjs';

const RTC_TYPES = ['voice_rtc_offer', 'voice_rtc_answer', 'voice_rtc_ice', 'voice_rtc_leave'];
const FRAME_LOG_LIMIT = 2000;

const pct = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
};

export class VoiceState {
  constructor(seed = {}) {
    this.keepsStates = seed.member_states !== false;
    this.iceServers = Array.isArray(seed.ice_servers) ? seed.ice_servers : [];
    this.sfuServerUrl = typeof seed.sfu_server_url === 'string' ? seed.sfu_server_url : null;
    // The signing pair of the SFU's tokens is a setting; without one each start draws its own.
    this.apiKey = typeof seed.livekit_api_key === 'string' ? seed.livekit_api_key : `dev-${randomBytes(6).toString('hex')}`;
    this.apiSecret = typeof seed.livekit_api_secret === 'string' ? seed.livekit_api_secret : randomBytes(32).toString('hex');
    this.states = new Map(); // elementId -> Map(userId -> state)
    // Received voice frames, as {seq, user_id, connection, received_at, frame}; the log keeps
    // the newest, so a reader marks where it stood by `seq`, never by a count.
    this.frames = [];
    this.seq = 0;
  }

  snapshot() {
    const out = {};
    for (const [elementId, byUser] of this.states) if (byUser.size) out[String(elementId)] = [...byUser.values()];
    return out;
  }

  remember(client, frame) {
    this.frames.push({ seq: ++this.seq, user_id: String(client.user.id), connection: client.id, received_at: new Date().toISOString(), frame });
    if (this.frames.length > FRAME_LOG_LIMIT) this.frames.splice(0, this.frames.length - FRAME_LOG_LIMIT);
  }
}

export function register({ router, hub, state }) {
  const voice = new VoiceState(state.voiceSeed ?? {});
  state.voice = voice;
  const chat = state.chat;

  /** The element a member is present in (the rooms module keeps presence), or null. */
  const presentIn = (userId) => chat.presence?.get(userId) ?? null;
  const clientsIn = (elementId) => [...hub.clients].filter((c) => presentIn(c.user.id) === elementId);

  /** Drops a member's state in an element and tells its members (and the member). */
  voice.left = (userId, elementId) => {
    const byUser = voice.states.get(elementId);
    if (!byUser?.delete(String(userId))) return;
    if (byUser.size === 0) voice.states.delete(elementId);
    const frame = { type: 'voice_member_state_removed', element_id: elementId, user_id: String(userId) };
    for (const c of new Set([...clientsIn(elementId), ...[...hub.clients].filter((c) => c.user.id === userId)])) c.send(frame);
  };

  hub.on('voice_member_state', ({ client }, frame) => {
    voice.remember(client, frame);
    const elementId = Number(frame.element_id);
    const element = chat.element(elementId);
    if (!element || presentIn(client.user.id) !== element.id) {
      client.send({ type: 'error', message: 'Голосовой статус не для вашей комнаты' });
      return;
    }
    const record = {
      user_id: String(client.user.id),
      element_id: element.id,
      mic_level_percent: pct(frame.mic_level_percent),
      output_volume_percent: pct(frame.output_volume_percent),
      mic_activity_percent: pct(frame.mic_activity_percent),
      is_muted: frame.is_muted === true,
      input_mode: ['ptt', 'voice', 'always'].includes(frame.input_mode) ? frame.input_mode : 'always',
      is_transmitting: frame.is_transmitting === true,
      updated_at: new Date(state.now()).toISOString(),
    };
    // One element per member: a state for a new element ends the one before.
    for (const [id, byUser] of voice.states) if (id !== element.id && byUser.has(record.user_id)) voice.left(client.user.id, id);
    const byUser = voice.states.get(element.id) ?? new Map();
    voice.states.set(element.id, byUser);
    byUser.set(record.user_id, record);
    for (const c of clientsIn(element.id)) c.send({ type: 'voice_member_state_updated', element_id: element.id, state: record });
  });

  for (const type of RTC_TYPES) {
    hub.on(type, ({ client }, frame) => {
      voice.remember(client, frame);
      const elementId = Number(frame.element_id);
      if (!chat.element(elementId) || presentIn(client.user.id) !== elementId) return;
      const out = { ...frame, sender_user_id: String(client.user.id) };
      const target = frame.target_user_id === undefined || frame.target_user_id === null ? '' : String(frame.target_user_id).trim();
      for (const c of clientsIn(elementId)) {
        if (c.user.id === client.user.id) continue;
        if (target && String(c.user.id) !== target) continue;
        c.send(out);
      }
    });
  }

  hub.onClose(({ client }) => {
    const stillHere = [...hub.clients].some((c) => c.user.id === client.user.id);
    if (stillHere) return;
    for (const [elementId, byUser] of [...voice.states]) if (byUser.has(String(client.user.id))) voice.left(client.user.id, elementId);
  });

  router.get('/api/voice/rtc-config', () => ({ ice_servers: voice.iceServers, ttl_seconds: 3600, issued_at: new Date(state.now()).toISOString() }), { auth: true });

  router.post('/api/voice/sfu/token', async ({ body, user, req }) => {
    const element = chat.element(body.element_id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    const transport = String(element.voice_transport ?? '').trim().toLowerCase();
    if (element.element_type !== 'voice_chat' || transport !== 'sfu') {
      throw new HttpError(409, 'Эта голосовая комната работает через P2P.', { code: 'voice_sfu_not_enabled' });
    }
    const roomName = `corvane-element-${element.id}`;
    const identity = String(user.id);
    const at = new AccessToken(voice.apiKey, voice.apiSecret, { identity, name: user.profile.username, ttl: 3600 });
    at.addGrant({ roomJoin: true, room: roomName, canPublish: true, canSubscribe: true });
    return {
      server_url: voice.sfuServerUrl ?? `ws://${req.headers.host}/sfu`,
      token: await at.toJwt(),
      room_name: roomName,
      participant_identity: identity,
      ttl_seconds: 3600,
      issued_at: new Date(state.now()).toISOString(),
    };
  }, { auth: true });

  // The double's SFU: the signal connection is refused by the socket hub (not its path), and so
  // is the check the client makes after a refused connection.
  router.get('/sfu/rtc/validate', () => {
    throw new HttpError(503, 'SFU недоступен');
  });

  // {element_id, voice_transport, message?}: changes a room's transport as the settings would.
  router.post('/__dev/voice/transport', ({ body }) => {
    const element = chat.element(body.element_id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    const transport = body.voice_transport === 'sfu' ? 'sfu' : 'p2p';
    element.voice_transport = transport;
    element.metadata_json = transport === 'sfu' ? JSON.stringify({ voice_transport: 'sfu' }) : null;
    const frame = { type: 'voice_room_transport_changed', element_id: element.id };
    if (typeof body.message === 'string') frame.message = body.message;
    hub.broadcast(frame);
    return element;
  });

  // ?type= one frame type; ?since=N only frames after seq N. `last` is the newest seq yet.
  router.get('/__dev/voice/frames', ({ query }) => {
    const type = query.get('type') ?? '';
    const since = Number(query.get('since') ?? 0) || 0;
    return { frames: voice.frames.filter((f) => f.seq > since && (type === '' || f.frame?.type === type)), last: voice.seq };
  });
}
