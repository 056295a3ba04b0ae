// Direct messages of the service double: the members one can write to, the snapshot, sending,
// acknowledgements and read marks with their frames, the ICE configuration and the relay of the
// peer-channel signalling. Member ids go out as text, as the client's store reads them.
import { HttpError } from '../lib/http.mjs';

const SIGNAL_TYPES = ['dm_rtc_offer', 'dm_rtc_answer', 'dm_rtc_ice', 'dm_rtc_hangup'];
const ACTIVE_STATES = new Set(['delivered', 'read']);

export function register({ router, hub, state }) {
  const dm = {
    messages: [], // {server_message_id, message_uuid, local_temp_id, sender_id, recipient_id, body, created_at, delivery_state, transport_kind, delivered_at, read_at, acks, sends}
    nextId: 1,
    rtcStatus: 200,
    holds: new Map(), // user id -> {types: Set, queue: [{client, frame}]}
  };
  state.dm = dm;

  const digest = (user) => ({
    user_id: String(user.id),
    username: user.profile.username,
    game_nickname: user.profile.game_nickname ?? '',
    real_name: user.profile.real_name ?? '',
    role: user.profile.role ?? 'member',
    avatar_url: user.profile.avatar_url ?? null,
    custom_title: user.profile.custom_title ?? null,
  });

  const userById = (id) => state.users.get(Number(id)) ?? null;
  const writable = (user) => user && !user.blocked && !user.pending;

  const view = (m, viewerId) => {
    const outgoing = m.sender_id === viewerId;
    return {
      message_uuid: m.message_uuid,
      server_message_id: m.server_message_id,
      local_temp_id: outgoing ? m.local_temp_id : null,
      peer_user_id: String(outgoing ? m.recipient_id : m.sender_id),
      direction: outgoing ? 'outgoing' : 'incoming',
      body: m.body,
      transport_kind: m.transport_kind,
      delivery_state: m.delivery_state,
      created_at: m.created_at,
      delivered_at: m.delivered_at,
      read_at: m.read_at,
    };
  };

  const statusUpdate = (m) => ({
    message_uuid: m.message_uuid,
    message_id: m.server_message_id,
    peer_user_id: String(m.recipient_id),
    delivery_state: m.delivery_state,
    transport_kind: m.transport_kind,
    delivered_at: m.delivered_at,
    read_at: m.read_at,
  });

  const between = (a, b) => dm.messages.filter((m) => (m.sender_id === a && m.recipient_id === b) || (m.sender_id === b && m.recipient_id === a));
  const unreadFor = (viewerId, peerId) => dm.messages.filter((m) => m.recipient_id === viewerId && (peerId === undefined || m.sender_id === peerId) && !m.read_at).length;

  const summary = (viewerId, peerId) => {
    const list = between(viewerId, peerId);
    const last = list.at(-1);
    const peer = userById(peerId);
    return {
      peer: digest(peer),
      preview: last?.body ?? '',
      last_message_at: last?.created_at ?? '',
      unread_count: unreadFor(viewerId, peerId),
      online_hint: state.onlineUserIds().includes(peerId),
      transport_label: 'через сервер',
    };
  };

  const peersOf = (viewerId) => {
    const ids = new Set();
    for (const m of dm.messages) {
      if (m.sender_id === viewerId) ids.add(m.recipient_id);
      else if (m.recipient_id === viewerId) ids.add(m.sender_id);
    }
    return [...ids].filter((id) => userById(id));
  };

  // Frames to one member's sockets; a held type waits until the test releases it.
  const deliver = (userId, frame) => {
    const hold = dm.holds.get(userId);
    for (const client of hub.clients) {
      if (client.user.id !== userId) continue;
      if (hold?.types.has(frame.type)) hold.queue.push({ client, frame });
      else client.send(frame);
    }
  };

  const now = () => new Date(state.now()).toISOString();

  const accept = (sender, recipient, body, uuid, tempId, createdAt) => {
    const m = {
      server_message_id: dm.nextId++,
      message_uuid: uuid,
      local_temp_id: tempId,
      sender_id: sender.id,
      recipient_id: recipient.id,
      body,
      created_at: createdAt ?? now(),
      delivery_state: 'server_received',
      transport_kind: 'server',
      delivered_at: null,
      read_at: null,
      acks: [],
      sends: 1,
    };
    dm.messages.push(m);
    deliver(recipient.id, { type: 'dm_message', target_user_id: String(recipient.id), peer: digest(sender), message: view(m, recipient.id) });
    deliver(recipient.id, {
      type: 'dm_summary_changed',
      target_user_id: String(recipient.id),
      unread_total: unreadFor(recipient.id),
      conversation: summary(recipient.id, sender.id),
    });
    return m;
  };

  for (const seeded of state.dmSeed ?? []) {
    const from = state.findByUsername(seeded.from);
    const to = state.findByUsername(seeded.to);
    if (!from || !to) continue;
    const m = accept(from, to, seeded.body, seeded.message_uuid, null, seeded.created_at);
    if (seeded.read) Object.assign(m, { delivery_state: 'read', delivered_at: m.created_at, read_at: m.created_at, acks: ['seed'] });
  }

  router.get('/api/dm/users', () => [...state.users.values()].filter(writable).map(digest), { auth: true });

  router.get('/api/dm/bootstrap', ({ user }) => {
    const conversations = peersOf(user.id).map((peerId) => summary(user.id, peerId));
    return {
      unread_total: unreadFor(user.id),
      conversations,
      pending_incoming: dm.messages.filter((m) => m.recipient_id === user.id && m.acks.length === 0).map((m) => view(m, user.id)),
      status_updates: dm.messages.filter((m) => m.sender_id === user.id && ACTIVE_STATES.has(m.delivery_state)).map(statusUpdate),
    };
  }, { auth: true });

  router.get('/api/dm/rtc-config', () => (dm.rtcStatus === 204 ? undefined : { ice_servers: [], ttl_seconds: 600 }), { auth: true });

  router.post('/api/dm/send', ({ user, body }) => {
    const text = typeof body.body === 'string' ? body.body : '';
    const uuid = typeof body.message_uuid === 'string' ? body.message_uuid.trim() : '';
    const tempId = typeof body.local_temp_id === 'string' ? body.local_temp_id.trim() : '';
    const recipientId = String(body.recipient_user_id ?? '').trim();
    if (text.trim() === '') throw new HttpError(422, 'Пустое сообщение');
    if (uuid === '' || tempId === '') throw new HttpError(422, 'Не указан message_uuid или local_temp_id');
    if (recipientId === String(user.id)) throw new HttpError(422, 'Нельзя написать самому себе');
    const recipient = /^\d+$/.test(recipientId) ? userById(recipientId) : null;
    if (!writable(recipient)) throw new HttpError(404, 'Получатель не найден');
    const known = dm.messages.find((m) => m.sender_id === user.id && m.message_uuid === uuid);
    if (known) {
      known.sends += 1;
      return { message: view(known, user.id) };
    }
    return { message: view(accept(user, recipient, text, uuid, tempId), user.id) };
  }, { auth: true });

  router.post('/api/dm/ack-ingested', ({ user, body }) => {
    const ids = Array.isArray(body.message_ids) ? body.message_ids : [];
    const uuids = Array.isArray(body.message_uuids) ? body.message_uuids : [];
    const transport = typeof body.transport_kind === 'string' ? body.transport_kind : 'server';
    const touched = dm.messages.filter(
      (m) => m.recipient_id === user.id && (ids.includes(m.server_message_id) || uuids.includes(m.message_uuid)),
    );
    for (const m of touched) {
      m.acks.push(transport);
      if (transport === 'direct') m.transport_kind = 'hybrid';
      if (m.delivery_state === 'server_received') {
        m.delivery_state = 'delivered';
        m.delivered_at = now();
      }
    }
    pushStatus(touched);
    return { ok: true, acknowledged: touched.length };
  }, { auth: true });

  router.post('/api/dm/read', ({ user, body }) => {
    const peerId = Number(String(body.peer_user_id ?? '').trim());
    const uuids = Array.isArray(body.message_uuids) ? body.message_uuids : [];
    const touched = dm.messages.filter(
      (m) => m.recipient_id === user.id && m.sender_id === peerId && !m.read_at && (uuids.length === 0 || uuids.includes(m.message_uuid)),
    );
    const at = now();
    for (const m of touched) {
      m.delivery_state = 'read';
      m.delivered_at ??= at;
      m.read_at = at;
    }
    pushStatus(touched);
    if (userById(peerId)) {
      deliver(user.id, {
        type: 'dm_summary_changed',
        target_user_id: String(user.id),
        unread_total: unreadFor(user.id),
        conversation: summary(user.id, peerId),
      });
    }
    return { ok: true, read: touched.length };
  }, { auth: true });

  function pushStatus(messages) {
    const bySender = new Map();
    for (const m of messages) {
      if (!bySender.has(m.sender_id)) bySender.set(m.sender_id, []);
      bySender.get(m.sender_id).push(statusUpdate(m));
    }
    for (const [senderId, updates] of bySender) deliver(senderId, { type: 'dm_message_status', target_user_id: String(senderId), updates });
  }

  // Signalling goes only to the named member, with the sender stamped from the socket.
  for (const type of SIGNAL_TYPES) {
    hub.on(type, ({ client }, frame) => {
      const target = Number(String(frame.target_user_id ?? '').trim());
      if (!Number.isInteger(target) || target === client.user.id) return;
      deliver(target, { ...frame, sender_user_id: String(client.user.id) });
    });
  }

  // ---- control paths ----

  router.post('/__dev/dm/say', ({ body }) => {
    const from = state.findByUsername(body.from);
    const to = state.findByUsername(body.to);
    if (!from || !to) throw new HttpError(404, 'unknown user');
    const uuid = typeof body.message_uuid === 'string' ? body.message_uuid : `dev-${dm.nextId}-${Date.now().toString(16)}`;
    return { message: view(accept(from, to, String(body.body ?? ''), uuid, null), from.id) };
  });

  // {username, types}: frames of those types wait for that member; {username, release: true} sends them.
  router.post('/__dev/dm/hold', ({ body }) => {
    const user = state.findByUsername(body.username);
    if (!user) throw new HttpError(404, 'unknown user');
    const hold = dm.holds.get(user.id);
    if (body.release) {
      dm.holds.delete(user.id);
      for (const { client, frame } of hold?.queue ?? []) client.send(frame);
      return { released: hold?.queue.length ?? 0 };
    }
    dm.holds.set(user.id, { types: new Set(Array.isArray(body.types) ? body.types : []), queue: hold?.queue ?? [] });
    return { held: [...dm.holds.get(user.id).types] };
  });

  // {enabled: false} answers the configuration with 204 (direct channel off); {enabled: true} with servers.
  router.post('/__dev/dm/rtc', ({ body }) => {
    dm.rtcStatus = body.enabled === false ? 204 : 200;
    return { status: dm.rtcStatus };
  });

  router.get('/__dev/dm/messages', () => ({
    messages: dm.messages.map((m) => ({
      server_message_id: m.server_message_id,
      message_uuid: m.message_uuid,
      from: String(m.sender_id),
      to: String(m.recipient_id),
      body: m.body,
      delivery_state: m.delivery_state,
      transport_kind: m.transport_kind,
      acks: [...m.acks],
      sends: m.sends,
    })),
  }));
}
