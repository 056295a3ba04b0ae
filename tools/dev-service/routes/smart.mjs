// Smart attachments of the service double: one chat message listing the files (the limits by
// category and role, the retention rules), each file's bytes uploaded by its creator and
// streamed to disk, downloads of ready files, and the automatic-download receipts per
// attachment and client instance.
import { createReadStream, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageFieldsOf } from '../chat/state.mjs';
import { HttpError, receiveToFile, roleRank } from '../lib/http.mjs';

const MIB = 1024 * 1024;
const CATEGORIES = new Set(['image', 'audio', 'video', 'text', 'document', 'archive', 'other']);

export function smartLimit(category, role) {
  if (role === 'admin' || role === 'super-admin') return 200 * MIB;
  if (category === 'image') return 5 * MIB;
  if (category === 'audio' || category === 'text') return 10 * MIB;
  return 20 * MIB;
}

export function register({ router, hub, state }) {
  const chat = state.chat;
  const attachments = new Map(); // id -> {record, message_id, creator_id, path}
  const receipts = new Map(); // id -> Set(client instance id)
  const downloads = new Map(); // id -> Map(token user -> count)
  let nextId = 1;
  let dir = null;

  const entry = (id, user) => {
    const a = attachments.get(Number(id));
    if (!a) throw new HttpError(404, 'Вложение не найдено');
    const message = chat.messages.find((m) => m.id === a.message_id);
    if (!message) throw new HttpError(404, 'Вложение не найдено');
    if (!chat.canEnter(chat.element(message.element_id), user)) throw new HttpError(403, 'Нет доступа к комнате');
    return { a, message };
  };

  /** The message's list follows the records; a change reaches the members as the named frame. */
  const sync = (message, a) => {
    const list = JSON.parse(message.smart_attachments_json ?? '[]').map((r) => (r.id === a.record.id ? a.record : r));
    message.smart_attachments_json = JSON.stringify(list);
    const element = chat.element(message.element_id);
    hub.broadcast({ type: 'smart_attachment_payload_ready', message_id: message.id, attachment: a.record }, (c) => chat.canEnter(element, c.user));
  };

  router.post('/api/chat/smart-attachments/create', ({ body, user }) => {
    const element = chat.element(body.element_id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    if (!chat.canEnter(element, user)) throw new HttpError(403, 'Нет доступа к комнате');
    const list = Array.isArray(body.attachments) ? body.attachments : [];
    if (list.length === 0) throw new HttpError(400, 'Нет вложений');
    const role = user.profile.role;
    const files = list.map((f) => {
      const size = Number(f?.file_size_bytes);
      const category = CATEGORIES.has(f?.category) ? f.category : 'other';
      if (!Number.isSafeInteger(size) || size <= 0) throw new HttpError(400, 'Некорректный размер файла');
      if (size > smartLimit(category, role)) throw new HttpError(413, 'Файл больше допустимого размера для вашей роли');
      const name = typeof f.file_name === 'string' && f.file_name.trim() !== '' ? f.file_name.trim() : 'Файл';
      return { file_name: name, file_size_bytes: size, category, mime_type: typeof f.mime_type === 'string' ? f.mime_type : null };
    });
    const permanent = body.is_permanent === true;
    if (permanent) {
      if (role !== 'super-admin' && !files.some((f) => f.category === 'text')) throw new HttpError(403, 'Бессрочное хранение недоступно');
    } else {
      const days = Number(body.retention_days);
      const max = roleRank(role) >= 3 ? 365 : 31;
      if (!Number.isInteger(days) || days < 1 || days > max) throw new HttpError(400, `Срок хранения: от 1 до ${max} дней`);
    }
    const records = files.map((f) => ({
      id: nextId++,
      ...f,
      storage_state: 'pending',
      retention_days: permanent ? null : Number(body.retention_days),
      is_permanent: permanent,
    }));
    const message = chat.addMessage(user, messageFieldsOf(body, element.id));
    message.smart_attachments_json = JSON.stringify(records);
    for (const record of records) attachments.set(record.id, { record, message_id: message.id, creator_id: user.id, path: null });
    chat.relay(message);
    return { message_id: message.id, attachments: records };
  }, { auth: true });

  router.post('/api/chat/smart-attachments/:id/payload', async ({ params, req, user }) => {
    const { a, message } = entry(params.id, user);
    if (a.creator_id !== user.id) throw new HttpError(403, 'Содержимое загружает только отправитель');
    dir ??= mkdtempSync(join(tmpdir(), 'dev-service-smart-'));
    const path = join(dir, `smart-${a.record.id}.part`);
    const limit = a.record.file_size_bytes;
    const size = await receiveToFile(req, path, limit, new HttpError(400, 'Размер содержимого не совпадает с заявленным'), { drain: true });
    if (size !== limit) throw new HttpError(400, 'Размер содержимого не совпадает с заявленным');
    a.path = path;
    a.record = { ...a.record, storage_state: 'ready' };
    sync(message, a);
    return { ok: true, attachment: a.record };
  }, { auth: true, raw: true });

  router.get('/api/chat/smart-attachments/:id/download', ({ params, user, res }) => {
    const { a } = entry(params.id, user);
    if (a.record.storage_state !== 'ready' || !a.path) throw new HttpError(404, 'Файл ещё не готов');
    const per = downloads.get(a.record.id) ?? new Map();
    per.set(user.profile.username, (per.get(user.profile.username) ?? 0) + 1);
    downloads.set(a.record.id, per);
    const size = statSync(a.path).size;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size, 'x-corvane-file-size': String(size) });
    createReadStream(a.path).pipe(res);
  }, { auth: true });

  const instanceOf = (body) => {
    const id = typeof body.client_instance_id === 'string' ? body.client_instance_id.trim() : '';
    if (id === '') throw new HttpError(400, 'client_instance_id обязателен');
    return id;
  };

  router.post('/api/chat/smart-attachments/auto-download-receipts/query', ({ body, user }) => {
    const instance = instanceOf(body);
    const ids = (Array.isArray(body.attachment_ids) ? body.attachment_ids : []).map(Number).filter((n) => Number.isInteger(n) && n > 0);
    const known = ids.filter((id) => {
      try {
        entry(id, user);
      } catch {
        return false;
      }
      return receipts.get(id)?.has(instance) === true;
    });
    return { downloaded_attachment_ids: known };
  }, { auth: true });

  router.post('/api/chat/smart-attachments/:id/auto-download-receipt', ({ params, body, user }) => {
    const { a } = entry(params.id, user);
    const instance = instanceOf(body);
    const set = receipts.get(a.record.id) ?? new Set();
    set.add(instance);
    receipts.set(a.record.id, set);
    return { ok: true };
  }, { auth: true });

  // ---- control paths for tests -------------------------------------------------------------

  router.post('/__dev/smart/:id/deleted', ({ params }) => {
    const a = attachments.get(Number(params.id));
    if (!a) throw new HttpError(404, 'Вложение не найдено');
    const message = chat.messages.find((m) => m.id === a.message_id);
    a.record = { ...a.record, storage_state: 'deleted' };
    if (message) sync(message, a);
    return { ok: true };
  });

  router.get('/__dev/smart', () => ({
    attachments: [...attachments.values()].map((a) => ({ ...a.record, message_id: a.message_id, creator_id: a.creator_id, has_payload: !!a.path, size_on_disk: a.path ? statSync(a.path).size : 0, path: a.path })),
    receipts: Object.fromEntries([...receipts].map(([id, set]) => [id, [...set]])),
    downloads: Object.fromEntries([...downloads].map(([id, per]) => [id, Object.fromEntries(per)])),
  }));
}
