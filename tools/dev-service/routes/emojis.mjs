// The custom emoji catalogue: GET /api/emojis (no token) and the pictures it names.
import { HttpError } from '../lib/http.mjs';

export function register({ router, state }) {
  const entries = () => (Array.isArray(state.emojis) ? state.emojis : []);
  router.get('/api/emojis', () =>
    entries().map((e) => ({
      name: e.name,
      file_url: `/uploads/emojis/${encodeURIComponent(e.file)}`,
      size_with_text: e.size_with_text ?? 28,
      size_only: e.size_only ?? 64,
    })),
  );
  router.get('/uploads/emojis/:name', ({ params, res }) => {
    const entry = entries().find((e) => e.file === params.name);
    if (!entry) throw new HttpError(404, 'Смайлик не найден');
    const bytes = entry.base64 ? Buffer.from(entry.base64, 'base64') : Buffer.from(String(entry.text ?? ''), 'utf8');
    res.writeHead(200, { 'Content-Type': entry.type ?? 'application/octet-stream', 'Content-Length': bytes.length });
    res.end(bytes);
  });
}
