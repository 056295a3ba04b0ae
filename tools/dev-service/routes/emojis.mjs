// The custom emoji catalogue: GET /api/emojis (no token) and the pictures it names.
import { HttpError } from '../lib/http.mjs';

const view = (e) => ({
  id: e.id,
  name: e.name,
  file_url: `/uploads/emojis/${encodeURIComponent(e.file)}`,
  size_with_text: e.size_with_text ?? 28,
  size_only: e.size_only ?? 64,
});

export function register({ router, state, hub }) {
  const entries = () => (Array.isArray(state.emojis) ? state.emojis : []);
  // {action: "added" | "removed", emoji} or {action: "settings", emoji_id, size_with_text?, size_only?}:
  // changes the catalogue and pushes the frame the pages follow.
  router.post('/__dev/emojis', ({ body }) => {
    if (body.action === 'settings') {
      const entry = entries().find((e) => e.id === Number(body.emoji_id));
      if (!entry) throw new HttpError(404, 'Смайлик не найден');
      const frame = { type: 'emoji_settings_update', emoji_id: entry.id };
      for (const key of ['size_with_text', 'size_only']) if (Number.isFinite(body[key])) entry[key] = frame[key] = body[key];
      hub.broadcast(frame);
      return view(entry);
    }
    const emoji = body.emoji ?? {};
    if (body.action === 'added') {
      const entry = { id: Math.max(0, ...entries().map((e) => e.id)) + 1, type: 'image/svg+xml', ...emoji };
      state.emojis.push(entry);
      hub.broadcast({ type: 'emoji_update', action: 'added', emoji: view(entry) });
      return view(entry);
    }
    if (body.action === 'removed') {
      const at = entries().findIndex((e) => e.id === Number(emoji.id));
      if (at < 0) throw new HttpError(404, 'Смайлик не найден');
      const [entry] = state.emojis.splice(at, 1);
      hub.broadcast({ type: 'emoji_update', action: 'removed', emoji: view(entry) });
      return view(entry);
    }
    throw new HttpError(422, 'action: added, removed or settings');
  });
  router.get('/api/emojis', () => entries().map(view));
  router.get('/uploads/emojis/:name', ({ params, res }) => {
    const entry = entries().find((e) => e.file === params.name);
    if (!entry) throw new HttpError(404, 'Смайлик не найден');
    const bytes = entry.base64 ? Buffer.from(entry.base64, 'base64') : Buffer.from(String(entry.text ?? ''), 'utf8');
    res.writeHead(200, { 'Content-Type': entry.type ?? 'application/octet-stream', 'Content-Length': bytes.length });
    res.end(bytes);
  });
}
