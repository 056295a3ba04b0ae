// Voice broadcasts of the service double: the service owns the sessions. Administrators create
// and update them from a voice room into target rooms no other live session holds; every change
// goes to all members; the source leaving his room closes his sessions; the four signalling
// frames go to their target with the sender added.
import { roleRank } from '../lib/http.mjs';

const SIGNALS = ['voice_broadcast_offer', 'voice_broadcast_answer', 'voice_broadcast_ice', 'voice_broadcast_leave'];
const ADMIN = 4;

export function register({ hub, state }) {
  const chat = state.chat;
  const sessions = new Map(); // session_id -> record

  const sourceOf = (user) => ({ user_id: String(user.id), username: user.profile.username, game_nickname: user.profile.game_nickname ?? '', real_name: user.profile.real_name ?? '', role: user.profile.role });
  const roomOf = (element) => {
    const folder = (chat.rooms ?? []).find((r) => r.id === element.room_id);
    return { element_id: element.id, element_name: element.name, room_id: element.room_id ?? null, room_name: folder?.name ?? null, voice_transport: element.voice_transport === 'sfu' ? 'sfu' : 'p2p' };
  };
  const fail = (client, sessionId, code) => client.send({ type: 'voice_broadcast_error', session_id: sessionId, code });
  const upserted = (s) => hub.broadcast({ type: 'voice_broadcast_session_upserted', session: s });
  const close = (s, reason) => {
    sessions.delete(s.session_id);
    hub.broadcast({ type: 'voice_broadcast_session_closed', session_id: s.session_id, reason });
  };
  /** Voice rooms only, none another live session holds. */
  const targetsOf = (ids, sessionId, sourceElementId) => {
    if (!Array.isArray(ids) || ids.length === 0) return null;
    const out = [...new Set(ids.map(Number))];
    for (const id of out) {
      const e = chat.element(id);
      if (!e || e.element_type !== 'voice_chat' || id === sourceElementId) return null;
    }
    for (const s of sessions.values()) if (s.session_id !== sessionId && s.target_element_ids.some((t) => out.includes(t))) return 'occupied';
    return out;
  };

  hub.on('voice_broadcast_sessions_request', ({ client }) => client.send({ type: 'voice_broadcast_sessions_snapshot', sessions: [...sessions.values()] }));

  hub.on('voice_broadcast_session_create', ({ client }, frame) => {
    state.voice?.remember(client, frame);
    const user = client.user;
    const id = String(frame.session_id ?? '').trim();
    if (roleRank(user.profile.role) < ADMIN) return fail(client, id, 'forbidden');
    if (!id) return fail(client, id, 'invalid');
    const existing = sessions.get(id);
    if (existing && existing.controller_user_id !== String(user.id)) return fail(client, id, 'forbidden');
    const source = chat.element(frame.source_element_id);
    if (!source || source.element_type !== 'voice_chat') return fail(client, id, 'source-not-voice-chat');
    const sourceUser = state.users.get(Number(frame.source_user_id)) ?? null;
    if (!sourceUser) return fail(client, id, 'invalid');
    const targets = targetsOf(frame.target_element_ids, id, source.id);
    if (targets === 'occupied') return fail(client, id, 'target-occupied');
    if (!targets) return fail(client, id, 'invalid');
    const now = new Date(state.now()).toISOString();
    const record = {
      session_id: id,
      mode: frame.mode === 'room_mix' && sourceUser.id === user.id ? 'room_mix' : 'solo',
      source: sourceOf(sourceUser),
      controller_user_id: String(user.id),
      source_element_id: source.id,
      source_room: roomOf(source),
      target_element_ids: targets,
      state: 'ready',
      created_at: existing?.created_at ?? now,
      updated_at: now,
    };
    sessions.set(id, record);
    upserted(record);
  });

  hub.on('voice_broadcast_session_update', ({ client }, frame) => {
    state.voice?.remember(client, frame);
    const id = String(frame.session_id ?? '').trim();
    const s = sessions.get(id);
    if (!s) return fail(client, id, 'not-found');
    if (roleRank(client.user.profile.role) < ADMIN || s.controller_user_id !== String(client.user.id)) return fail(client, id, 'forbidden');
    if (frame.state !== 'active' && frame.state !== 'paused') return fail(client, id, 'invalid');
    const targets = frame.target_element_ids === undefined ? s.target_element_ids : targetsOf(frame.target_element_ids, id, s.source_element_id);
    if (targets === 'occupied') return fail(client, id, 'target-occupied');
    if (!targets) return fail(client, id, 'invalid');
    Object.assign(s, { state: frame.state, target_element_ids: targets, updated_at: new Date(state.now()).toISOString() });
    upserted(s);
  });

  hub.on('voice_broadcast_session_close', ({ client }, frame) => {
    state.voice?.remember(client, frame);
    const id = String(frame.session_id ?? '').trim();
    const s = sessions.get(id);
    if (!s) return;
    const mine = s.controller_user_id === String(client.user.id) || s.source.user_id === String(client.user.id);
    if (!mine && roleRank(client.user.profile.role) < ADMIN) return fail(client, id, 'forbidden');
    close(s, typeof frame.reason === 'string' && frame.reason ? frame.reason : 'closed');
  });

  for (const type of SIGNALS) {
    hub.on(type, ({ client }, frame) => {
      state.voice?.remember(client, frame);
      const s = sessions.get(String(frame.session_id ?? ''));
      const me = String(client.user.id);
      const target = String(frame.target_user_id ?? '').trim();
      // Between the source and a listener only, in either direction.
      if (!s || !target || (me !== s.source.user_id && target !== s.source.user_id)) return;
      const out = { ...frame, sender_user_id: me };
      for (const c of hub.clients) if (String(c.user.id) === target) c.send(out);
    });
  }

  /** The source left his room (or his last socket closed): his sessions end. */
  state.broadcastSourceLeft = (userId, elementId) => {
    for (const s of [...sessions.values()]) if (s.source.user_id === String(userId) && (elementId === undefined || s.source_element_id === elementId)) close(s, 'source-left-room');
  };
  hub.onClose(({ client }) => {
    if ([...hub.clients].some((c) => c.user.id === client.user.id)) return;
    state.broadcastSourceLeft(client.user.id);
  });
}
