import { HttpError } from '../lib/http.mjs';

export function register({ router, state }) {
  router.get('/api/ui-assets/manifest', () => structuredClone(state.uiAssets));
  router.get('/api/ui-assets/files/:name', ({ params, res }) => {
    const file = state.uiAssetFiles.get(params.name);
    if (!file) throw new HttpError(404, 'Картинка не найдена');
    const bytes = file.base64 ? Buffer.from(file.base64, 'base64') : Buffer.from(String(file.text ?? ''), 'utf8');
    res.writeHead(200, { 'Content-Type': file.type ?? 'application/octet-stream', 'Content-Length': bytes.length });
    res.end(bytes);
  });
}
