// Bridge elements: the four settings kept in an element's metadata_json, how they are read and
// checked, and each member's choice of browser per bridge (kept on this computer only).

export type CapturePolicy = 'strict_hwnd' | 'aggressive_domain' | 'manual_attach';
export type LeaveBehavior = 'close_captured_hwnd' | 'close_domain_windows';
export type BridgeBrowserId = 'edge' | 'chrome' | 'yandex' | 'opera' | 'system';

export interface ExternalBridgeMetadata {
  start_url: string;
  allowed_domain: string;
  capture_policy: CapturePolicy;
  leave_behavior: LeaveBehavior;
}

export interface BridgeBrowserEntry {
  id: string;
  label: string;
  available: boolean;
  path: string | null;
}

export const BRIDGE_BROWSER_KEY = 'corvane_external_bridge_browser_v1';
export const BRIDGE_BROWSER_IDS: readonly BridgeBrowserId[] = ['edge', 'chrome', 'yandex', 'opera', 'system'];
export const CAPTURE_POLICIES: readonly CapturePolicy[] = ['strict_hwnd', 'aggressive_domain', 'manual_attach'];
export const LEAVE_BEHAVIORS: readonly LeaveBehavior[] = ['close_captured_hwnd', 'close_domain_windows'];
export const DEFAULT_DOMAIN_HINT = 'Мост откроется только если стартовая ссылка принадлежит этому домену.';
export const INVALID_METADATA_TEXT = 'У моста нет корректной стартовой ссылки.';

const FIXED_LABELS: Record<BridgeBrowserId, string> = {
  edge: 'Microsoft Edge',
  chrome: 'Google Chrome',
  yandex: 'Яндекс Браузер',
  opera: 'Opera',
  system: 'Системный браузер',
};

export const SYSTEM_BROWSER: BridgeBrowserEntry = { id: 'system', label: 'Системный браузер', available: true, path: null };

export const normalizeCapturePolicy = (value: unknown): CapturePolicy =>
  value === 'aggressive_domain' || value === 'manual_attach' ? value : 'strict_hwnd';

export const normalizeLeaveBehavior = (value: unknown): LeaveBehavior => (value === 'close_domain_windows' ? value : 'close_captured_hwnd');

export function isBridgeElement(element: unknown): element is { id: number; name?: string; element_type: 'external_bridge'; metadata_json?: unknown } {
  return !!element && typeof element === 'object' && (element as { element_type?: unknown }).element_type === 'external_bridge';
}

/** The settings of a bridge element, or null (not a bridge, unparsable, a text missing). */
export function readBridgeMetadata(element: unknown): ExternalBridgeMetadata | null {
  if (!isBridgeElement(element)) return null;
  const raw = element.metadata_json;
  const text = typeof raw === 'string' && raw.trim() !== '' ? raw : '{}';
  let parsed: unknown;
  try {
    parsed = typeof raw === 'object' && raw !== null ? raw : JSON.parse(text);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const m = parsed as Record<string, unknown>;
  if (typeof m.start_url !== 'string' || typeof m.allowed_domain !== 'string') return null;
  return {
    start_url: m.start_url,
    allowed_domain: m.allowed_domain,
    capture_policy: normalizeCapturePolicy(m.capture_policy),
    leave_behavior: normalizeLeaveBehavior(m.leave_behavior),
  };
}

const dropTrailingDot = (host: string) => (host.endsWith('.') ? host.slice(0, -1) : host);

/** The domain as typed: a bare name or an https/http link to it; lower case, one trailing dot off. */
export function normalizeBridgeDomain(value: string): string {
  const text = String(value ?? '').trim();
  if (text === '') return '';
  if (text.startsWith('http://') || text.startsWith('https://')) {
    try {
      return dropTrailingDot(new URL(text).hostname.toLowerCase());
    } catch {
      return '';
    }
  }
  return dropTrailingDot(text.toLowerCase());
}

/** The metadata_json of a bridge, or null when the link is not https or the domain does not fit it. */
export function buildBridgeMetadataJson(
  startUrl: string,
  allowedDomain: string,
  capturePolicy: unknown = 'strict_hwnd',
  leaveBehavior: unknown = 'close_captured_hwnd',
): string | null {
  let url: URL;
  try {
    url = new URL(String(startUrl ?? '').trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:') return null;
  const domain = normalizeBridgeDomain(allowedDomain);
  const host = dropTrailingDot(url.hostname.toLowerCase());
  if (domain === '' || !domain.includes('.')) return null;
  if (host !== domain && !host.endsWith(`.${domain}`)) return null;
  return JSON.stringify({
    start_url: url.href,
    allowed_domain: domain,
    capture_policy: normalizeCapturePolicy(capturePolicy),
    leave_behavior: normalizeLeaveBehavior(leaveBehavior),
  });
}

/** A browser id from a stored or typed text, or null. */
export function normalizeBridgeBrowserId(value: unknown): BridgeBrowserId | null {
  if (typeof value !== 'string' || value === '') return null;
  const t = value.trim().toLowerCase();
  if ((BRIDGE_BROWSER_IDS as readonly string[]).includes(t)) return t as BridgeBrowserId;
  if (t.includes('chrome') || t.includes('гугл')) return 'chrome';
  if (t.includes('yandex') || t.includes('яндекс')) return 'yandex';
  if (t.includes('edge') || t.includes('microsoft')) return 'edge';
  if (t.includes('opera')) return 'opera';
  if (t.includes('system') || t.includes('систем')) return 'system';
  return null;
}

/** A browser's label: the native list's, else the fixed one, else the id itself. */
export function bridgeBrowserLabel(browserId: string | null | undefined, options: readonly BridgeBrowserEntry[]): string {
  if (browserId === null || browserId === undefined || browserId === '') return 'Не выбран';
  const id = normalizeBridgeBrowserId(browserId) ?? browserId;
  const listed = options.find((o) => o.id === id);
  if (listed) return listed.label;
  return FIXED_LABELS[id as BridgeBrowserId] ?? browserId;
}

/** The native list read member by member; malformed entries are dropped. */
export function readBrowserEntries(answer: unknown): BridgeBrowserEntry[] {
  if (!Array.isArray(answer)) return [];
  const out: BridgeBrowserEntry[] = [];
  for (const raw of answer) {
    if (!raw || typeof raw !== 'object') continue;
    const e = raw as Record<string, unknown>;
    if (typeof e.id !== 'string' || e.id === '') continue;
    out.push({
      id: e.id,
      label: typeof e.label === 'string' && e.label !== '' ? e.label : bridgeBrowserLabel(e.id, []),
      available: e.available === true,
      path: typeof e.path === 'string' && e.path !== '' ? e.path : null,
    });
  }
  return out;
}

/** The per-bridge browser choices: in memory and in web storage as one JSON object. */
export class BridgeBrowserChoices {
  map: Record<string, string> = {};

  constructor(private readonly storage: () => Storage | null) {}

  private write(): void {
    try {
      this.storage()?.setItem(BRIDGE_BROWSER_KEY, JSON.stringify(this.map));
    } catch {
      /* storage full or gone: the choice lives in memory for this page */
    }
  }

  /** Once at mount: entries that do not read as a browser are dropped and the rest written back. */
  load(): void {
    let s: Storage | null;
    try {
      s = this.storage();
    } catch {
      s = null;
    }
    if (!s) {
      this.map = {};
      return;
    }
    const raw = s.getItem(BRIDGE_BROWSER_KEY);
    if (raw === null) {
      this.map = {};
      this.write();
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      this.map = {};
      return;
    }
    const clean: Record<string, string> = {};
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) {
        const id = typeof v === 'string' ? normalizeBridgeBrowserId(v) : null;
        if (id) clean[k] = id;
      }
    }
    this.map = clean;
    this.write();
  }

  save(elementId: number | string, browserId: string): void {
    const id = normalizeBridgeBrowserId(browserId) ?? String(browserId ?? '').trim().toLowerCase();
    this.map = { ...this.map, [String(elementId)]: id };
    this.write();
  }

  get(elementId: number | string): BridgeBrowserId | null {
    const stored = this.map[String(elementId)];
    if (stored === undefined) return null;
    const id = normalizeBridgeBrowserId(stored);
    if (id === null) return null;
    if (id !== stored) this.save(elementId, id);
    return id;
  }
}
