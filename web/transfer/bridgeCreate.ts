// The bridge part of the element-creation dialog: the four values kept for the page's life, and
// the create step after the dialog's common checks (a folder chosen).
import { apiPath, jsonHeaders } from '$shell/rest';
import { buildBridgeMetadataJson, type CapturePolicy, type LeaveBehavior } from './bridgeMetadata';

export const BRIDGE_TAB_HINT = 'Настройте стартовую ссылку и политику моста только в этой вкладке.';

export interface BridgeCreateFields {
  startUrl: string;
  allowedDomain: string;
  capturePolicy: CapturePolicy;
  leaveBehavior: LeaveBehavior;
}

/** What was typed in the tab; the dialog does not reset it. */
export const bridgeCreateFields: BridgeCreateFields = { startUrl: '', allowedDomain: '', capturePolicy: 'strict_hwnd', leaveBehavior: 'close_captured_hwnd' };

/** The tab is usable by the owner only. */
export const bridgeTabEnabled = (role: string) => role === 'super-admin';

export interface BridgeCreateDeps {
  apiUrl: string;
  token: string;
  fetch?: typeof fetch;
  alert(text: string): Promise<void> | void;
}

/** Posts a bridge element; answers its id, or null after the alert that says what to check. */
export async function createBridgeElement(roomId: number, name: string, fields: BridgeCreateFields, d: BridgeCreateDeps): Promise<number | null> {
  const trimmed = name.trim();
  if (trimmed === '') {
    await d.alert('Введите название элемента.');
    return null;
  }
  const metadata = buildBridgeMetadataJson(fields.startUrl, fields.allowedDomain, fields.capturePolicy, fields.leaveBehavior);
  if (metadata === null) {
    await d.alert('Проверьте ссылку и домен моста. Ссылка должна быть https, а домен должен совпадать со ссылкой.');
    return null;
  }
  const res = await (d.fetch ?? fetch)(apiPath(d.apiUrl, `/api/rooms/${roomId}/elements`), {
    method: 'POST',
    headers: jsonHeaders(d.token),
    body: JSON.stringify({ name: trimmed, element_type: 'external_bridge', metadata_json: metadata, max_users: null }),
  });
  const body = (await res.json().catch(() => ({}))) as { element?: { id?: unknown }; message?: unknown };
  if (!res.ok) {
    await d.alert(typeof body.message === 'string' && body.message ? body.message : `Ошибка создания элемента: ${res.status}`);
    return null;
  }
  const id = Number(body.element?.id);
  return Number.isFinite(id) && id > 0 ? id : null;
}
