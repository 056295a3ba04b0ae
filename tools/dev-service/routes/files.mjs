// File messages of the service double: creation (a chat message carrying the file members), the
// members' peer-states and announces per file with the swarm counts they give, the peer list, and
// the inline (in memory, at most 20 MiB) and relay (streamed to a temporary folder) copies.
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageFieldsOf } from '../chat/state.mjs';
import { HttpError, receiveToFile } from '../lib/http.mjs';

export const INLINE_MAX = 20 * 1024 * 1024;
export const RELAY_MAX = 4 * 1024 * 1024 * 1024 * 1024;
const PEER_STATES = new Set(['downloading', 'seeding', 'paused', 'stopped']);
const HASH = /^([0-9a-f]{40}|local-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i;

function positiveInt(value) {
  const n = Number(value);
  return Number.isInteger(n) && n > 0 ? n : null;
}

function jsonText(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value.trim() === '' ? null : value;
  if (typeof value === 'object') return JSON.stringify(value);
  return null;
}

/** Reads a raw body up to `limit` bytes; a longer one is a 413 (the rest is not read). */
function readLimited(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, 'Файл слишком большой для inline-копии'));
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function register({ router, hub, state }) {
  const files = new Map(); // file message id -> record
  let nextId = 1;
  let relayDir = null;
  state.files = files;

  const fileFor = (id) => {
    const record = files.get(positiveInt(id));
    // A file message whose chat message was deleted for good is gone too.
    if (!record || !state.chat.messages.some((m) => m.id === record.chat_message_id)) throw new HttpError(404, 'Файловое сообщение не найдено');
    return record;
  };
  const count = (record, key) => {
    record.requests[key] = (record.requests[key] ?? 0) + 1;
  };
  const counts = (record) => {
    let seeds = 0;
    let peers = 0;
    for (const s of record.states.values()) {
      if (s.state === 'seeding') seeds++;
      if (s.state !== 'stopped') peers++;
    }
    return { file_seeds: seeds, file_peers: peers };
  };
  /** New counts go into the message and, when they changed, to every member. */
  const publish = (record) => {
    const c = counts(record);
    const message = state.chat.messages.find((m) => m.id === record.chat_message_id);
    if (message) Object.assign(message, c);
    if (c.file_seeds === record.last.file_seeds && c.file_peers === record.last.file_peers) return c;
    record.last = c;
    hub.broadcast({ type: 'file_swarm_update', file_message_id: record.id, ...c });
    return c;
  };

  router.post('/api/chat/file-message/create', ({ body, user }) => {
    const element = state.chat.element(body.element_id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    const size = Number(body.file_size_bytes);
    if (!Number.isSafeInteger(size) || size <= 0) throw new HttpError(400, 'Некорректный размер файла');
    const hash = typeof body.info_hash === 'string' ? body.info_hash.trim() : '';
    if (!HASH.test(hash)) throw new HttpError(400, 'Некорректный info_hash');
    const meta = body.torrent_meta_json;
    if (meta !== undefined && meta !== null && (typeof meta !== 'object' || Array.isArray(meta))) throw new HttpError(400, 'torrent_meta_json должен быть объектом');
    const name = typeof body.file_name === 'string' && body.file_name.trim() !== '' ? body.file_name.trim() : 'Файл';
    const id = nextId++;
    const message = state.chat.addMessage(user, messageFieldsOf(body, element.id));
    Object.assign(message, {
      file_message_id: id,
      file_name: name,
      file_ext: typeof body.file_ext === 'string' && body.file_ext.trim() !== '' ? body.file_ext.trim().toLowerCase() : null,
      file_size_bytes: size,
      file_info_hash: hash.toLowerCase(),
      file_torrent_meta_json: jsonText(meta ?? {}),
      file_seeds: 0,
      file_peers: 0,
    });
    const record = {
      id,
      chat_message_id: message.id,
      sender_id: user.id,
      element_id: element.id,
      size,
      states: new Map(), // user id -> {state, progress, at}
      announces: new Map(), // user id -> {ip, port, info_hash, at}
      inline: null,
      relay: null,
      requests: { create: 1 },
      last: { file_seeds: 0, file_peers: 0 },
    };
    files.set(id, record);
    hub.broadcast(message);
    return { file_message_id: id, chat_message_id: message.id };
  }, { auth: true });

  router.post('/api/chat/file-message/:id/peer-state', ({ params, body, user }) => {
    const record = fileFor(params.id);
    count(record, 'peer_state');
    if (!PEER_STATES.has(body.state)) throw new HttpError(400, 'Некорректное состояние');
    const progress = Number(body.progress);
    if (!Number.isFinite(progress) || progress < 0 || progress > 1) throw new HttpError(400, 'Некорректный прогресс');
    record.states.set(user.id, { state: body.state, progress, at: new Date(state.now()).toISOString(), username: user.profile.username });
    return publish(record);
  }, { auth: true });

  router.post('/api/chat/file-message/:id/p2p/announce', ({ params, body, user }) => {
    const record = fileFor(params.id);
    count(record, 'announce');
    const port = body.listen_port;
    const ip = typeof body.local_ip === 'string' ? body.local_ip.trim() : '';
    if (!Number.isInteger(port) || port < 1 || port > 65535 || ip === '' || /[\s/]/.test(ip)) throw new HttpError(400, 'Некорректный адрес анонса');
    const hash = typeof body.info_hash === 'string' ? body.info_hash.trim().toLowerCase() : null;
    record.announces.set(user.id, { ip, port, info_hash: hash, at: new Date(state.now()).toISOString(), username: user.profile.username });
    return { ok: true };
  }, { auth: true });

  router.get('/api/chat/file-message/:id/p2p/peers', ({ params, user }) => {
    const record = fileFor(params.id);
    count(record, 'peers');
    const peers = [];
    for (const [userId, a] of record.announces) {
      if (userId === user.id) continue;
      peers.push(a.ip.includes(':') ? `[${a.ip}]:${a.port}` : `${a.ip}:${a.port}`);
    }
    return { peers };
  }, { auth: true });

  const senderOnly = (record, user) => {
    if (record.sender_id !== user.id) throw new HttpError(403, 'Копию файла загружает только отправитель');
  };

  router.post('/api/chat/file-message/:id/inline', async ({ params, req, user }) => {
    const record = fileFor(params.id);
    senderOnly(record, user);
    count(record, 'inline_post');
    const bytes = await readLimited(req, INLINE_MAX);
    if (bytes.length === 0) throw new HttpError(400, 'Пустой файл');
    record.inline = bytes;
    return { ok: true, size: bytes.length };
  }, { auth: true, raw: true });

  router.get('/api/chat/file-message/:id/inline', ({ params, res }) => {
    const record = fileFor(params.id);
    count(record, 'inline_get');
    if (!record.inline) throw new HttpError(404, 'Inline-копии нет');
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': record.inline.length });
    res.end(record.inline);
  }, { auth: true });

  router.post('/api/chat/file-message/:id/relay', async ({ params, req, res, user }) => {
    const record = fileFor(params.id);
    senderOnly(record, user);
    count(record, 'relay_post');
    relayDir ??= mkdtempSync(join(tmpdir(), 'dev-service-relay-'));
    const path = join(relayDir, `file-${record.id}.part`);
    const size = await receiveToFile(req, path, RELAY_MAX, new HttpError(413, 'Файл слишком большой'));
    if (size === 0) throw new HttpError(400, 'Пустой файл');
    record.relay = { path, size };
    if (!res.headersSent) return { ok: true, size };
  }, { auth: true, raw: true });

  router.get('/api/chat/file-message/:id/relay', ({ params, res }) => {
    const record = fileFor(params.id);
    count(record, 'relay_get');
    if (!record.relay) throw new HttpError(404, 'Relay-копии нет');
    const size = statSync(record.relay.path).size;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size, 'x-corvane-file-size': String(size) });
    createReadStream(record.relay.path).pipe(res);
  }, { auth: true });

  // A member's peer-states and announces go with their last socket.
  hub.onClose(({ client }) => {
    if ([...hub.clients].some((c) => c.user.id === client.user.id)) return;
    for (const record of files.values()) {
      const had = record.states.delete(client.user.id);
      record.announces.delete(client.user.id);
      if (had) publish(record);
    }
  });

  router.get('/__dev/transfers', () => ({
    files: [...files.values()].map((r) => ({
      file_message_id: r.id,
      chat_message_id: r.chat_message_id,
      sender_id: r.sender_id,
      size: r.size,
      ...counts(r),
      peer_states: Object.fromEntries(r.states),
      announces: Object.fromEntries(r.announces),
      inline_bytes: r.inline ? r.inline.length : null,
      relay_bytes: r.relay ? r.relay.size : null,
      requests: r.requests,
      message: state.chat.messages.find((m) => m.id === r.chat_message_id) ?? null,
    })),
  }));

  state.onClose = [
    ...(state.onClose ?? []),
    () => {
      if (relayDir) rmSync(relayDir, { recursive: true, force: true });
    },
  ];
}
