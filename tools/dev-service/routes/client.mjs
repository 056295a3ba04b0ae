import { HttpError } from '../lib/http.mjs';

export function register({ router, state }) {
  router.get('/api/client/version', () => ({ version: state.client.version, build: state.client.build }));
  router.get('/api/client/download', () => {
    throw new HttpError(404, 'Установщик в локальном сервисе не хранится');
  });
}
