// Preset references ("local:…", "server:…", the silence one), the labels of presets and sounds,
// and what the page keeps of the service's runtime profile of sounds.
import { mapSoundEventKey, SOUND_EVENT_CATALOGUE } from '../catalogue';
import type { SoundCustomization } from '../customization';
import type { SoundAsset } from '../soundEvents';

export const PRESET_REF_MUTE = 'mute:all';
export const SOUND_READ_LIMIT = 104857600;
export type PresetKind = 'local' | 'server' | 'mute';

export function presetRefKind(ref: string): PresetKind {
  if (ref === PRESET_REF_MUTE) return 'mute';
  return ref.startsWith('server:') ? 'server' : 'local';
}

export function presetRefId(ref: string): string {
  for (const prefix of ['server:', 'local:']) if (ref.startsWith(prefix)) return ref.slice(prefix.length).trim();
  return '';
}

export const toLocalPresetRef = (id: string) => `local:${id.trim()}`;
export const toServerPresetRef = (id: string) => `server:${id.trim()}`;

export function soundAssetLabel(asset: SoundAsset | null | undefined): string {
  if (!asset) return 'Не назначен';
  return String(asset.original_name ?? '').trim() || String(asset.file_name ?? '').trim() || 'Системный звук';
}

export const modeLabel = (mode: string) => (mode === 'local' ? 'Мой звук' : mode === 'mute' ? 'Без звука' : 'Системное');
export const presetKindLabel = (kind: string) => (kind === 'server' ? 'Системный' : kind === 'mute' ? 'Тишина' : 'Персональный');

/** A file's display name: "Гонг.wav" reads "Гонг", ".wav" stays ".wav". */
export function displayNameOfFile(name: string): string {
  const trimmed = name.trim();
  if (!trimmed) return 'Локальный звук';
  const dot = trimmed.lastIndexOf('.');
  if (dot > 0) {
    const base = trimmed.slice(0, dot).trim();
    if (base) return base;
  }
  return trimmed;
}

interface RuntimePreset {
  id: string;
  name: string;
  is_default: boolean;
  bindings: unknown[];
}

export interface RuntimeView {
  defaultPresetId: string;
  defaultPresetName: string;
  assets: SoundAsset[];
  presets: RuntimePreset[];
  presetMaps: Map<string, Map<string, SoundAsset | null>>;
  defaultMap: Map<string, SoundAsset | null>;
}

export const str = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');
export const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export const emptyRuntimeView = (): RuntimeView => ({
  defaultPresetId: '',
  defaultPresetName: 'Системный пресет',
  assets: [],
  presets: [],
  presetMaps: new Map(),
  defaultMap: new Map(SOUND_EVENT_CATALOGUE.map((r) => [r.eventKey, null])),
});

function trimAsset(v: unknown): SoundAsset | null {
  const a = obj(v);
  if (!a) return null;
  const asset = { ...a, id: str(a.id), file_name: str(a.file_name), original_name: str(a.original_name), file_url: str(a.file_url) } as SoundAsset;
  return asset.id && asset.file_name ? asset : null;
}

function bindingMap(bindings: unknown): Map<string, SoundAsset | null> {
  const map = new Map<string, SoundAsset | null>(SOUND_EVENT_CATALOGUE.map((r) => [r.eventKey, null]));
  for (const b of Array.isArray(bindings) ? bindings : []) {
    const key = mapSoundEventKey(obj(b)?.event_key);
    const sound = trimAsset(obj(b)?.sound);
    if (key && sound) map.set(key, sound);
  }
  return map;
}

/** What the page keeps of the service's runtime profile. */
export function buildRuntimeView(answer: unknown): RuntimeView {
  const a = obj(answer) ?? {};
  let assets = (Array.isArray(a.sound_assets) ? a.sound_assets : []).map(trimAsset).filter((x): x is SoundAsset => x !== null);
  const presetsIn = Array.isArray(a.presets) ? a.presets : [];
  if (assets.length === 0) {
    const seen = new Map<string, SoundAsset>();
    const gather = (bindings: unknown) => {
      for (const b of Array.isArray(bindings) ? bindings : []) {
        const s = trimAsset(obj(b)?.sound);
        if (s && !seen.has(s.id)) seen.set(s.id, s);
      }
    };
    gather(a.bindings);
    for (const p of presetsIn) gather(obj(p)?.bindings);
    assets = [...seen.values()].sort((x, y) => soundAssetLabel(x).localeCompare(soundAssetLabel(y), 'ru'));
  }
  const presets: RuntimePreset[] = presetsIn
    .map((p) => obj(p))
    .filter((p): p is Record<string, unknown> => p !== null && str(p.id) !== '')
    .map((p) => ({ id: str(p.id), name: str(p.name) || 'Системный пресет', is_default: Boolean(p.is_default), bindings: Array.isArray(p.bindings) ? p.bindings : [] }));
  return {
    defaultPresetId: str(a.default_preset_id),
    defaultPresetName: str(a.default_preset_name) || 'Системный пресет',
    assets,
    presets,
    presetMaps: new Map(presets.map((p) => [p.id, bindingMap(p.bindings)])),
    defaultMap: bindingMap(a.bindings),
  };
}

/** Rule A: the reference the record's scope and ids name against the runtime view. */
export function activeRefOf(record: SoundCustomization | null, view: RuntimeView): string {
  if (!record) return '';
  const scope = record.activePresetScope || 'local';
  if (scope === 'mute') return PRESET_REF_MUTE;
  if (scope === 'server') {
    const id = serverPresetIdOf(record, view);
    return id ? toServerPresetRef(id) : PRESET_REF_MUTE;
  }
  const id = str(record.activePresetId) || record.presets[0]?.id || '';
  return id ? toLocalPresetRef(id) : '';
}

export function fallbackServerPresetId(view: RuntimeView): string {
  if (view.defaultPresetId && view.presets.some((p) => p.id === view.defaultPresetId)) return view.defaultPresetId;
  return view.presets[0]?.id ?? '';
}

export function serverPresetIdOf(record: SoundCustomization, view: RuntimeView): string {
  const wanted = str(record.activeServerPresetId);
  return wanted && view.presets.some((p) => p.id === wanted) ? wanted : fallbackServerPresetId(view);
}
