// The panel's emoji management: the list for admins and up, uploads, renames and deletions for
// the owner; the chat follows through "emoji_update" (a rename is "removed" then "added").
import { HttpError, readBody } from '../lib/http.mjs';
import { filePart } from '../chat/multipart.mjs';

const TEXT = { textErrors: true };
const TYPES = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif']);
const EXT = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif' };

export function register({ router, state, hub }) {
  const entries = () => state.emojis;
  const chatView = (e) => ({ id: e.id, name: e.name, file_url: `/uploads/emojis/${encodeURIComponent(e.file)}`, size_with_text: e.size_with_text ?? 28, size_only: e.size_only ?? 64 });
  const adminView = (e) => ({ ...chatView(e), file_name: e.original_name ?? e.file, created_at: e.created_at ?? '2026-01-01T00:00:00Z' });
  const find = (id) => {
    const e = entries().find((x) => String(x.id) === String(id));
    if (!e) throw new HttpError(404, 'Смайлик не найден');
    return e;
  };
  const taken = (name, exceptId) => entries().some((e) => e.name.toLowerCase() === name.toLowerCase() && e.id !== exceptId);

  router.get('/api/admin/emojis', () => entries().map(adminView), { auth: 'admin', ...TEXT });

  router.post('/api/admin/emojis', async ({ req }) => {
    const raw = await readBody(req, 4 * 1024 * 1024);
    const name = filePart(req.headers['content-type'], raw, 'name')?.bytes.toString('utf8').trim() ?? '';
    const file = filePart(req.headers['content-type'], raw, 'file');
    if (!name) throw new HttpError(422, 'Укажите название смайлика');
    if (!file) throw new HttpError(400, 'Нет файла в поле file');
    if (!TYPES.has(file.type)) throw new HttpError(415, 'Допустимы PNG, JPEG, WEBP и GIF');
    if (taken(name)) throw new HttpError(409, `Название «${name}» уже занято`);
    const id = Math.max(0, ...entries().map((e) => e.id)) + 1;
    const entry = { id, name, file: `emoji-${id}.${EXT[file.type]}`, original_name: file.filename, type: file.type, base64: Buffer.from(file.bytes).toString('base64'), created_at: new Date(state.now()).toISOString() };
    entries().push(entry);
    hub.broadcast({ type: 'emoji_update', action: 'added', emoji: chatView(entry) });
    return adminView(entry);
  }, { auth: 'super-admin', raw: true, ...TEXT });

  router.put('/api/admin/emojis/:id', ({ params, body }) => {
    const entry = find(params.id);
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!name) throw new HttpError(422, 'Укажите название смайлика');
    if (taken(name, entry.id)) throw new HttpError(409, `Название «${name}» уже занято`);
    hub.broadcast({ type: 'emoji_update', action: 'removed', emoji: chatView(entry) });
    entry.name = name;
    hub.broadcast({ type: 'emoji_update', action: 'added', emoji: chatView(entry) });
    return adminView(entry);
  }, { auth: 'super-admin', ...TEXT });

  router.delete('/api/admin/emojis/:id', ({ params }) => {
    const entry = find(params.id);
    entries().splice(entries().indexOf(entry), 1);
    hub.broadcast({ type: 'emoji_update', action: 'removed', emoji: chatView(entry) });
  }, { auth: 'super-admin', ...TEXT });
}
