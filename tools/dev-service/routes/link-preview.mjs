// Link previews: the service answers what it knows of a page (the seed's "linkPreviews" and what
// tests add); this double never fetches anything.
import { HttpError } from '../lib/http.mjs';

function absoluteHttp(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  try {
    const url = new URL(text.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export function register({ router, state }) {
  const previews = new Map();
  for (const [url, preview] of Object.entries(state.linkPreviewSeed ?? {})) {
    const key = absoluteHttp(url);
    if (key && preview && typeof preview === 'object') previews.set(key, preview);
  }
  state.linkPreviews = previews;
  state.linkPreviewRequests = [];

  router.get('/api/chat/link-preview', ({ query, user }) => {
    const url = absoluteHttp(query.get('url') ?? '');
    if (!url) throw new HttpError(400, 'Нужна абсолютная ссылка http или https');
    state.linkPreviewRequests.push({ url, user_id: user.id });
    const preview = previews.get(url);
    return preview ? { url, ...preview } : undefined;
  }, { auth: true });

  // {url, preview | null}: sets or removes what the service answers for that address.
  router.post('/__dev/link-previews', ({ body }) => {
    const url = absoluteHttp(body.url);
    if (!url) throw new HttpError(400, 'url required');
    if (body.preview && typeof body.preview === 'object' && !Array.isArray(body.preview)) previews.set(url, body.preview);
    else previews.delete(url);
    return { urls: [...previews.keys()] };
  });

  router.get('/__dev/link-previews/requests', () => ({ requests: state.linkPreviewRequests }));
}
