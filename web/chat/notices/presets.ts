// Broadcast notice presets as the page reads and sends them, the sound library's records and the
// rules of which sound a system line plays.
import { trimmed } from '../ids';

export const PRESET_TITLE_MAX = 64;
export const PRESET_CONTENT_MAX = 132;

export interface BroadcastNoticePreset {
  id: number | string;
  title: string;
  content: string;
  targetElementIds: number[];
  sortOrder: number;
  soundKey: number | string | null;
}

export interface PresetBody {
  title: string;
  content: string;
  target_element_ids: number[];
  sound_key: number | string | null;
}

export interface LibrarySound {
  id: number | string;
  file_name: string;
  original_name: string;
  file_url: string;
  mime_type: string;
}

/** Characters, not UTF-16 units: an emoji is one character and is never cut in half. */
export function charCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function cutChars(text: string, max: number): string {
  if (text.length <= max) return text;
  let out = '';
  let n = 0;
  for (const ch of text) {
    if (n === max) break;
    out += ch;
    n++;
  }
  return out;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function normalizePreset(raw: unknown): BroadcastNoticePreset | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (r.id === undefined || r.id === null) return null;
  return {
    id: r.id as number | string,
    title: typeof r.title === 'string' ? r.title : '',
    content: typeof r.content === 'string' ? r.content : '',
    targetElementIds: Array.isArray(r.target_element_ids) ? r.target_element_ids.filter(finite) : [],
    sortOrder: finite(r.sort_order) ? r.sort_order : 0,
    soundKey: r.sound_key === undefined ? null : (r.sound_key as number | string | null),
  };
}

function compareIds(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a).localeCompare(String(b), 'ru', { numeric: true });
}

export function normalizePresetList(raw: unknown): BroadcastNoticePreset[] {
  const list = (Array.isArray(raw) ? raw : []).map(normalizePreset).filter((p): p is BroadcastNoticePreset => p !== null);
  return list.sort((a, b) => a.sortOrder - b.sortOrder || compareIds(a.id, b.id));
}

export function presetBody(fields: { title: string; content: string; targets: readonly unknown[]; soundKey: number | string | null | undefined }): PresetBody {
  return {
    title: cutChars(fields.title.trim(), PRESET_TITLE_MAX),
    content: cutChars(fields.content.trim(), PRESET_CONTENT_MAX),
    target_element_ids: [...new Set(fields.targets.filter(finite))],
    sound_key: fields.soundKey ?? null,
  };
}

/** Moves one preset a place up (-1) or down (+1) and renumbers the order from 0. */
export function movePreset(list: readonly BroadcastNoticePreset[], id: number | string, step: -1 | 1): BroadcastNoticePreset[] | null {
  const at = list.findIndex((p) => p.id === id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= list.length) return null;
  const next = [...list];
  [next[at], next[to]] = [next[to], next[at]];
  return next.map((p, i) => ({ ...p, sortOrder: i }));
}

export function normalizeSound(raw: unknown, origin: string): LibrarySound | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (r.id === undefined || r.id === null) return null;
  const url = typeof r.file_url === 'string' ? r.file_url : '';
  return {
    id: r.id as number | string,
    file_name: typeof r.file_name === 'string' ? r.file_name : '',
    original_name: typeof r.original_name === 'string' ? r.original_name : '',
    file_url: url.startsWith('/') ? `${origin.replace(/\/+$/, '')}${url}` : url,
    mime_type: typeof r.mime_type === 'string' ? r.mime_type : '',
  };
}

export function soundDisplayName(sound: Pick<LibrarySound, 'original_name' | 'file_name'>): string {
  return sound.original_name.trim() || sound.file_name;
}

/**
 * How a library sound is fetched: only from an http or https address, and with the bearer only
 * when it lies on the service's own origin (a sound hosted elsewhere never sees the token).
 */
export function soundFetchPlan(fileUrl: string, origin: string, token: string): { url: string; headers: Record<string, string> } | null {
  let url: URL;
  let service: URL | null = null;
  try {
    url = new URL(fileUrl, origin || undefined);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  try {
    service = origin ? new URL(origin) : null;
  } catch {
    service = null;
  }
  const headers: Record<string, string> = {};
  if (token && service && service.origin === url.origin) headers.Authorization = `Bearer ${token}`;
  return { url: url.href, headers };
}

/** The birthday fanfare, one of the page's own resources. */
export const BIRTHDAY_FANFARE = Object.freeze({
  id: 'birthday_fanfare_static',
  file_name: 'birthday_fanfare.wav',
  original_name: 'Birthday fanfare',
  file_url: '/sounds/birthday_fanfare.wav',
  mime_type: 'audio/wav',
});

/** A broadcast notice's own sound: the payload's sound_asset when it names a usable file. */
export function broadcastSoundAsset(payload: Record<string, unknown> | null): Record<string, unknown> | undefined {
  const a = payload?.sound_asset;
  if (!a || typeof a !== 'object' || Array.isArray(a)) return undefined;
  const r = a as Record<string, unknown>;
  const id = trimmed(typeof r.id === 'number' ? String(r.id) : r.id);
  const fileName = trimmed(r.file_name);
  const fileUrl = trimmed(r.file_url);
  if (id === '' || fileName === '' || fileUrl === '') return undefined;
  return {
    id: r.id,
    file_name: r.file_name,
    original_name: trimmed(r.original_name) || r.file_name,
    file_url: r.file_url,
    mime_type: r.mime_type ?? null,
    file_size_bytes: r.file_size_bytes ?? null,
    created_at: r.created_at ?? null,
    created_by: r.created_by ?? null,
  };
}

/** A system message's payload: an object or JSON text; anything else is no payload. */
export function systemPayload(value: unknown): Record<string, unknown> | null {
  if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>;
  if (typeof value !== 'string') return null;
  try {
    const parsed = JSON.parse(value);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}
