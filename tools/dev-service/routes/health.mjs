import { sendText } from '../lib/http.mjs';

export function register({ router }) {
  router.get('/health', ({ res }) => sendText(res, 200, 'OK'));
}
