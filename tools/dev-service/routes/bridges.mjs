// A bridge element's settings as the service checks them again on create and edit: https, a
// dotted domain that the start link's host equals or ends with after a dot.
import { HttpError } from '../lib/http.mjs';

const POLICIES = new Set(['strict_hwnd', 'aggressive_domain', 'manual_attach']);
const LEAVES = new Set(['close_captured_hwnd', 'close_domain_windows']);
const BAD_SETTINGS = 'Проверьте ссылку и домен моста: нужна https-ссылка, домен должен совпадать со ссылкой.';

const dropDot = (h) => (h.endsWith('.') ? h.slice(0, -1) : h);

/** The stored metadata_json of a bridge, or a 400. */
export function checkBridgeMetadata(text) {
  let m;
  try {
    m = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    m = null;
  }
  if (!m || typeof m !== 'object' || typeof m.start_url !== 'string' || typeof m.allowed_domain !== 'string') throw new HttpError(400, BAD_SETTINGS);
  let url;
  try {
    url = new URL(m.start_url.trim());
  } catch {
    throw new HttpError(400, BAD_SETTINGS);
  }
  const domain = dropDot(m.allowed_domain.trim().toLowerCase());
  const host = dropDot(url.hostname.toLowerCase());
  if (url.protocol !== 'https:' || !domain.includes('.') || (host !== domain && !host.endsWith(`.${domain}`))) throw new HttpError(400, BAD_SETTINGS);
  return JSON.stringify({
    start_url: url.href,
    allowed_domain: domain,
    capture_policy: POLICIES.has(m.capture_policy) ? m.capture_policy : 'strict_hwnd',
    leave_behavior: LEAVES.has(m.leave_behavior) ? m.leave_behavior : 'close_captured_hwnd',
  });
}
