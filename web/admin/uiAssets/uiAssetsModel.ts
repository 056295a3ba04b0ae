// The picture tab's data: the library, the manifest as the tab reads it, sizes and slot facts.
import type { UiAssetSlot } from '$shell/uiAssets';
import { resolveServiceUrl } from '../adminApi';

export interface UiAssetLibraryItem {
  id: string;
  display_name: string;
  original_name: string;
  file_url: string;
  file_size_bytes: number;
  created_at: string;
}

export interface UiAssetEntry {
  slot_id: string;
  asset_id: string;
  file_url: string;
  revision: number;
}

export interface AdminUiAssetManifest {
  revision: number;
  assets: UiAssetLibraryItem[];
  assignments: UiAssetEntry[];
  defaults: UiAssetEntry[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const records = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((e): e is Record<string, unknown> => !!e && typeof e === 'object') : []);

export function normalizeLibrary(raw: unknown, origin: string): UiAssetLibraryItem[] {
  return records(raw).map((e) => ({
    id: text(e.id),
    display_name: text(e.display_name),
    original_name: text(e.original_name),
    file_url: resolveServiceUrl(origin, text(e.file_url)),
    file_size_bytes: Number(e.file_size_bytes) || 0,
    created_at: text(e.created_at),
  }));
}

const entries = (raw: unknown): UiAssetEntry[] =>
  records(raw).map((e) => ({ slot_id: text(e.slot_id), asset_id: text(e.asset_id), file_url: text(e.file_url), revision: Number(e.revision) || 0 }));

export function normalizeManifest(raw: unknown, origin: string): AdminUiAssetManifest {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return { revision: Number(r.revision) || 0, assets: normalizeLibrary(r.assets, origin), assignments: entries(r.assignments), defaults: entries(r.defaults) };
}

export const emptyManifest = (): AdminUiAssetManifest => ({ revision: 0, assets: [], assignments: [], defaults: [] });

export function formatAssetSize(bytes: unknown): string {
  const n = typeof bytes === 'number' ? bytes : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '0 Б';
  if (n < 1024 * 1024) return `${Math.ceil(n / 1024)} КБ`;
  return `${(n / (1024 * 1024)).toFixed(1)} МБ`;
}

/** The file's name without its last extension. */
export const withoutExtension = (name: string): string => name.replace(/\.[^.]*$/, '');

/** A picture by id: first in the library, then in the manifest's pictures. */
export function findPicture(id: string, library: readonly UiAssetLibraryItem[], manifest: AdminUiAssetManifest): UiAssetLibraryItem | null {
  if (!id) return null;
  return library.find((a) => a.id === id) ?? manifest.assets.find((a) => a.id === id) ?? null;
}

export interface SlotFacts {
  state: 'замена' | 'новый стандарт' | 'стандарт';
  onServer: string;
  standard: string;
  revision: number;
  assignment: UiAssetEntry | null;
  byDefault: UiAssetEntry | null;
}

export function slotFacts(slot: UiAssetSlot, library: readonly UiAssetLibraryItem[], manifest: AdminUiAssetManifest): SlotFacts {
  const assignment = manifest.assignments.find((e) => e.slot_id === slot.id) ?? null;
  const byDefault = manifest.defaults.find((e) => e.slot_id === slot.id) ?? null;
  const assigned = assignment ? findPicture(assignment.asset_id, library, manifest) : null;
  const standard = byDefault ? findPicture(byDefault.asset_id, library, manifest) : null;
  return {
    state: assignment ? 'замена' : byDefault ? 'новый стандарт' : 'стандарт',
    onServer: assigned?.display_name || standard?.display_name || 'Стандартный вариант',
    standard: standard?.display_name || 'Встроенный вариант',
    revision: assignment?.revision || byDefault?.revision || manifest.revision || 0,
    assignment,
    byDefault,
  };
}
