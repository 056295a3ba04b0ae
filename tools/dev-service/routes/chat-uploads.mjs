// Files the service keeps for the chats, as the administration panel sees them: the uploaded
// chat pictures and the seeded voice messages and smart-attachment files, some on the local
// disk, some in the private object store of routes/storage.mjs (served only to a bearer token).
// Reading is for admin and up, deleting and moving for the owner; failures answer plain text.
import { HttpError } from '../lib/http.mjs';

const READ = { auth: 'admin', textErrors: true };
const OWNER = { auth: 'super-admin', textErrors: true };
const RELOCATABLE = new Set(['chat_voice_relay', 'smart_attachment']);
const ZONES = new Set(['chat', 'voice', 'smart']);
const LABELS = { image: 'Изображения', audio: 'Аудио', video: 'Видео', document: 'Документы', archive: 'Архивы', other: 'Прочее', voice: 'Голосовые сообщения' };

// A 1×1 PNG, a few bytes standing in for a recording, a one-page PDF head.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==', 'base64');
const DEFAULT_UPLOADS = [
  { relative_path: 'chat/harbour.png', mime_type: 'image/png', base64: PNG.toString('base64'), author: 'admin', room_label: 'Общий чат', modified_at: '2026-01-10T09:00:00Z' },
  { relative_path: 'voice/voice-101.webm', source_type: 'chat_voice_relay', mime_type: 'audio/webm', text: 'OggS voice 101', author: 'moderator', room_label: 'Общий чат', modified_at: '2026-02-01T10:00:00Z' },
  { relative_path: 'voice/voice-102.webm', source_type: 'chat_voice_relay', storage_backend: 's3', mime_type: 'audio/webm', text: 'OggS voice 102 in the cloud', author: 'member', room_label: 'Флудилка', modified_at: '2026-02-02T10:00:00Z' },
  { relative_path: 'smart/report.pdf', source_type: 'smart_attachment', mime_type: 'application/pdf', text: '%PDF-1.4 report', author: 'owner', room_label: 'Общий чат', modified_at: '2026-03-01T12:00:00Z' },
  { relative_path: 'smart/plan.txt', source_type: 'smart_attachment', storage_backend: 's3', mime_type: 'text/plain', text: 'План на неделю', author: 'admin', room_label: 'Флудилка', modified_at: '2026-03-02T12:00:00Z' },
  { relative_path: 'smart/maps.zip', source_type: 'smart_attachment', mime_type: 'application/zip', text: 'PK maps', author: 'member', room_label: 'Общий чат', modified_at: '2026-03-03T12:00:00Z' },
];

export function categoryOf(entry) {
  if (entry.source_type === 'chat_voice_relay') return 'voice';
  const mime = String(entry.mime_type ?? '').toLowerCase();
  for (const kind of ['image', 'audio', 'video']) if (mime.startsWith(`${kind}/`)) return kind;
  if (mime === 'application/pdf' || mime.startsWith('text/') || mime.includes('word') || mime.includes('document')) return 'document';
  if (mime.includes('zip') || mime.includes('rar') || mime.includes('7z') || mime.includes('tar')) return 'archive';
  return 'other';
}

function previewKind(entry) {
  const category = categoryOf(entry);
  if (category === 'image' || category === 'video') return category;
  if (category === 'audio' || category === 'voice') return 'audio';
  return entry.mime_type === 'application/pdf' ? 'pdf' : 'file';
}

/** A path under the uploads folder as the client sends it; anything that could leave it is refused. */
export function checkedPath(value) {
  if (typeof value !== 'string' || value === '' || value.includes('..') || value.startsWith('/') || value.includes('\\')) {
    throw new HttpError(400, 'Некорректный путь файла');
  }
  return value;
}

export function register({ router, state }) {
  const chat = state.chat;
  const store = state.objectStore;
  const bucket = () => state.storageSettings.s3_bucket;
  const objectKey = (path) => `${bucket()}/chat/${path}`;
  const entries = new Map(); // relative_path -> {relative_path, file_name, source_type, storage_backend, mime_type, bytes?, size, author, room_label, modified_at}

  const keysOrFail = () => {
    if (!store.keys) throw new HttpError(502, 'Ключи S3 не заданы на сервере');
    return store.keys;
  };

  for (const raw of state.storageSeed.chat_uploads ?? DEFAULT_UPLOADS) {
    const path = checkedPath(raw.relative_path);
    const [zone, name] = path.split('/');
    if (!ZONES.has(zone) || !name) continue;
    const bytes = raw.base64 !== undefined ? Buffer.from(raw.base64, 'base64') : Buffer.from(String(raw.text ?? ''), 'utf8');
    const entry = {
      relative_path: path,
      file_name: raw.file_name ?? name,
      source_type: raw.source_type ?? (zone === 'chat' ? 'chat_image' : 'upload'),
      storage_backend: raw.storage_backend === 's3' ? 's3' : 'local',
      mime_type: raw.mime_type ?? 'application/octet-stream',
      size: bytes.length,
      author: raw.author ?? '',
      room_label: raw.room_label ?? '',
      modified_at: raw.modified_at ?? null,
    };
    if (zone === 'chat') chat.images.set(name, { type: entry.mime_type, bytes });
    else if (entry.storage_backend === 'local') entry.bytes = bytes;
    if (entry.storage_backend === 's3' && store.keys) store.put(store.keys, objectKey(path), bytes);
    entries.set(path, entry);
  }

  /** The catalogue now: seeded files, and every chat picture (also those uploaded since). */
  const catalogue = () => {
    for (const [name, image] of chat.images) {
      const path = `chat/${name}`;
      if (entries.has(path)) continue;
      const message = chat.messages.find((m) => m.image_url === `/uploads/chat/${name}`);
      entries.set(path, {
        relative_path: path, file_name: name, source_type: 'chat_image', storage_backend: 'local', mime_type: image.type, size: image.bytes.length,
        author: message?.username ?? '', room_label: message ? chat.element(message.element_id)?.name ?? '' : '', modified_at: message?.created_at ?? null,
      });
    }
    for (const [path, entry] of entries) {
      if (entry.relative_path.startsWith('chat/') && entry.storage_backend === 'local' && !chat.images.has(path.slice(5))) entries.delete(path);
    }
    return [...entries.values()];
  };

  const publicUrl = (e) => {
    const [zone, name] = e.relative_path.split('/');
    return e.storage_backend === 's3' ? `/api/uploads/s3/${zone}/${encodeURIComponent(name)}` : `/uploads/${zone}/${encodeURIComponent(name)}`;
  };
  const item = (e) => ({
    file_name: e.file_name, size_bytes: e.size, modified_at: e.modified_at, storage_backend: e.storage_backend, relative_path: e.relative_path,
    public_url: publicUrl(e), preview_kind: previewKind(e), author: e.author, room_label: e.room_label, source_type: e.source_type,
  });

  router.get('/api/admin/chat-data/uploads/summary', () => {
    const list = catalogue();
    const categories = new Map();
    for (const e of list) {
      const key = categoryOf(e);
      const c = categories.get(key) ?? { key, label: LABELS[key], size_bytes: 0, file_count: 0 };
      c.size_bytes += e.size;
      c.file_count += 1;
      categories.set(key, c);
    }
    return { total_size_bytes: list.reduce((s, e) => s + e.size, 0), total_files: list.length, categories: [...categories.values()] };
  }, READ);

  router.get('/api/admin/chat-data/uploads/list', ({ query }) => {
    const key = query.get('category') ?? '';
    return catalogue().filter((e) => categoryOf(e) === key).sort((a, b) => String(b.modified_at).localeCompare(String(a.modified_at))).map(item);
  }, READ);

  const targetsOf = (body) => {
    const paths = Array.isArray(body.relative_paths) ? body.relative_paths.map(checkedPath) : [];
    if (paths.length === 0) throw new HttpError(400, 'Не указаны файлы');
    const list = catalogue();
    return paths.map((p) => list.find((e) => e.relative_path === p) ?? (() => { throw new HttpError(404, `Файл не найден: ${p}`); })());
  };

  const localBytes = (e) => (e.relative_path.startsWith('chat/') ? chat.images.get(e.relative_path.slice(5))?.bytes : e.bytes) ?? Buffer.alloc(0);
  const dropLocal = (e) => {
    if (e.relative_path.startsWith('chat/')) chat.images.delete(e.relative_path.slice(5));
    delete e.bytes;
  };

  router.post('/api/admin/chat-data/uploads/delete', ({ body }) => {
    const doomed = targetsOf(body);
    for (const e of doomed) {
      if (e.storage_backend === 's3') store.delete(keysOrFail(), objectKey(e.relative_path));
      else dropLocal(e);
      entries.delete(e.relative_path);
    }
    return { deleted_files: doomed.length, deleted_bytes: doomed.reduce((s, e) => s + e.size, 0) };
  }, OWNER);

  const movable = (e, from) => {
    if (!RELOCATABLE.has(e.source_type)) throw new HttpError(409, 'Перенос доступен только для голосовых сообщений и вложений');
    if (e.storage_backend !== from) throw new HttpError(409, from === 'local' ? 'Файл уже в S3' : 'Файл уже на диске');
  };

  router.post('/api/admin/chat-data/uploads/move-to-s3', ({ body }) => {
    const list = targetsOf(body);
    list.forEach((e) => movable(e, 'local'));
    const keys = keysOrFail();
    for (const e of list) {
      store.put(keys, objectKey(e.relative_path), localBytes(e));
      dropLocal(e);
      e.storage_backend = 's3';
    }
    return { moved_files: list.length, moved_bytes: list.reduce((s, e) => s + e.size, 0) };
  }, OWNER);

  router.post('/api/admin/chat-data/uploads/move-from-s3', ({ body }) => {
    const list = targetsOf(body);
    list.forEach((e) => movable(e, 's3'));
    const keys = keysOrFail();
    for (const e of list) {
      e.bytes = store.get(keys, objectKey(e.relative_path)) ?? Buffer.alloc(0);
      store.delete(keys, objectKey(e.relative_path));
      e.storage_backend = 'local';
    }
    return { restored_files: list.length, restored_bytes: list.reduce((s, e) => s + e.size, 0) };
  }, OWNER);

  const send = (res, e, bytes) => {
    res.writeHead(200, { 'Content-Type': e.mime_type, 'Content-Length': bytes.length, 'Cache-Control': 'no-store' });
    res.end(bytes);
  };
  const find = (zone, name, backend) => {
    const e = entries.get(`${zone}/${name}`);
    if (!e || e.storage_backend !== backend) throw new HttpError(404, 'Нет такого файла');
    return e;
  };

  for (const zone of ['voice', 'smart']) {
    router.get(`/uploads/${zone}/:name`, ({ params, res }) => {
      const e = find(zone, params.name, 'local');
      send(res, e, e.bytes);
    });
  }

  router.get('/api/uploads/s3/:zone/:name', ({ params, res }) => {
    const e = find(params.zone, params.name, 's3');
    send(res, e, store.get(keysOrFail(), objectKey(e.relative_path)) ?? Buffer.alloc(0));
  }, { auth: true, textErrors: true });

  // The files as the double holds them, for tests.
  router.get('/__dev/chat-uploads', () => ({ files: catalogue().map((e) => ({ ...item(e), in_object_store: store.objects.has(objectKey(e.relative_path)) })) }));
}
