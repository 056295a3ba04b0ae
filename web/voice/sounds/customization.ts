// The member's own choice of event sounds: "user_sound_customization.json" in the sound folder.
import { fs, invoke, path as nativePath } from '$lib/native';
import { CATALOGUE_KEYS } from './catalogue';

export type SoundBindingMode = 'system' | 'local' | 'mute';
export type PresetScope = 'local' | 'server' | 'mute';

export interface SoundBinding {
  eventKey: string;
  mode: SoundBindingMode;
  localSoundId: string | null;
  systemSoundId: string | null;
}

export interface SoundPreset {
  id: string;
  name: string;
  description: string;
  bindings: SoundBinding[];
  eventVolumes: Record<string, number>;
  createdAt: string;
  updatedAt: string;
}

export interface LocalSound {
  id: string;
  name: string;
  fileName: string;
  localPath: string;
  mimeType: string;
  sizeBytes: number;
  createdAt: string;
}

export interface SoundCustomization {
  schemaVersion: 3;
  activePresetId: string;
  activePresetScope: PresetScope;
  activeServerPresetId: string | null;
  serverEventVolumes: Record<string, number>;
  presets: SoundPreset[];
  localSounds: LocalSound[];
  updatedAt: string;
}

export interface UserSoundChoice {
  mode: SoundBindingMode;
  presetScope: PresetScope;
  systemPresetId: string | null;
  systemSoundId: string | null;
  localSound: LocalSound | null;
  volumePercent: number;
}

export const CUSTOMIZATION_FILE_NAME = 'user_sound_customization.json';
export const DEFAULT_PRESET_ID = 'preset-default';

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const nowIso = () => new Date().toISOString();

/** A volume: rounded and clamped to 0..100; missing or not numeric gives 100 (null counts as 0). */
export function normalizeVolume(v: unknown): number {
  let n: number;
  if (v === null) n = 0;
  else if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
  else return 100;
  if (!Number.isFinite(n)) return 100;
  return Math.min(100, Math.max(0, Math.round(n)));
}

function volumesOf(v: unknown): Record<string, number> {
  const source = obj(v) ?? {};
  const out: Record<string, number> = {};
  for (const key of CATALOGUE_KEYS) out[key] = Object.prototype.hasOwnProperty.call(source, key) ? normalizeVolume(source[key]) : 100;
  return out;
}

const MODES: ReadonlySet<string> = new Set(['system', 'local', 'mute']);

function normalizeBinding(raw: Record<string, unknown>, eventKey: string): SoundBinding {
  const lowered = text(raw.mode).toLowerCase();
  const mode = (MODES.has(lowered) ? lowered : 'system') as SoundBindingMode;
  return {
    eventKey,
    mode,
    localSoundId: mode === 'local' ? text(raw.localSoundId) || null : null,
    systemSoundId: mode === 'system' ? text(raw.systemSoundId) || null : null,
  };
}

const systemBinding = (eventKey: string, systemSoundId: string | null = null): SoundBinding => ({ eventKey, mode: 'system', localSoundId: null, systemSoundId });

function bindingsOf(v: unknown): SoundBinding[] {
  const byKey = new Map<string, SoundBinding>();
  for (const item of Array.isArray(v) ? v : []) {
    const raw = obj(item);
    const key = raw ? text(raw.eventKey) : '';
    if (!raw || !CATALOGUE_KEYS.includes(key)) continue;
    byKey.set(key, normalizeBinding(raw, key)); // the later of two counts
  }
  return CATALOGUE_KEYS.map((key) => byKey.get(key) ?? systemBinding(key));
}

export function randomSuffix(): string {
  return `${Date.now()}-${Math.floor(Math.random() * 1000)}`;
}

function normalizePreset(raw: Record<string, unknown>, index: number): SoundPreset {
  const createdAt = text(raw.createdAt) || nowIso();
  return {
    id: text(raw.id) || `preset-${randomSuffix()}`,
    name: text(raw.name) || `Персональный пресет ${index + 1}`,
    description: text(raw.description),
    bindings: bindingsOf(raw.bindings),
    eventVolumes: volumesOf(raw.eventVolumes),
    createdAt,
    updatedAt: text(raw.updatedAt) || createdAt,
  };
}

export function defaultPreset(at: string = nowIso()): SoundPreset {
  return {
    id: DEFAULT_PRESET_ID,
    name: 'По умолчанию',
    description: 'Локальный профиль по умолчанию',
    bindings: CATALOGUE_KEYS.map((key) => systemBinding(key)),
    eventVolumes: volumesOf({}),
    createdAt: at,
    updatedAt: at,
  };
}

function normalizeLocalSound(raw: Record<string, unknown>): LocalSound | null {
  const id = text(raw.id);
  const fileName = text(raw.fileName);
  const localPath = text(raw.localPath);
  if (!id || !fileName || !localPath) return null;
  const size = Number(raw.sizeBytes);
  return {
    id,
    name: text(raw.name) || fileName,
    fileName,
    localPath,
    mimeType: text(raw.mimeType) || 'audio/mpeg',
    sizeBytes: Number.isFinite(size) ? Math.max(0, Math.round(size)) : 0,
    createdAt: text(raw.createdAt) || nowIso(),
  };
}

export function freshSoundCustomization(): SoundCustomization {
  const at = nowIso();
  return {
    schemaVersion: 3,
    activePresetId: DEFAULT_PRESET_ID,
    activePresetScope: 'server',
    activeServerPresetId: null,
    serverEventVolumes: volumesOf({}),
    presets: [defaultPreset(at)],
    localSounds: [],
    updatedAt: at,
  };
}

/** Any parsed value brought to schema 3, member by member; nothing is rejected. */
export function normalizeSoundCustomization(value: unknown): SoundCustomization {
  const raw = obj(value);
  if (!raw) return freshSoundCustomization();
  const presetsIn = (Array.isArray(raw.presets) ? raw.presets : []).map(obj).filter((p): p is Record<string, unknown> => p !== null);
  const presets = presetsIn.length ? presetsIn.map(normalizePreset) : [defaultPreset()];
  const wanted = text(raw.activePresetId);
  const scope = text(raw.activePresetScope).toLowerCase();
  return {
    schemaVersion: 3,
    activePresetId: presets.some((p) => p.id === wanted) ? wanted : presets[0].id,
    activePresetScope: scope === 'server' || scope === 'mute' || scope === 'local' ? scope : 'local',
    activeServerPresetId: text(raw.activeServerPresetId) || null,
    serverEventVolumes: volumesOf(raw.serverEventVolumes),
    presets,
    localSounds: (Array.isArray(raw.localSounds) ? raw.localSounds : [])
      .map(obj)
      .filter((s): s is Record<string, unknown> => s !== null)
      .map(normalizeLocalSound)
      .filter((s): s is LocalSound => s !== null),
    updatedAt: text(raw.updatedAt) || nowIso(),
  };
}

// ---- the file -----------------------------------------------------------------------------

/** What the customization file needs of the machine; the desktop host by default. */
export interface SoundFolderPort {
  folder(): Promise<string>;
  join(folder: string, name: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, data: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
}

export const hostSoundFolder: SoundFolderPort = {
  folder: () => invoke<string>('get_or_create_sound_library_dir'),
  join: (folder, name) => (folder ? nativePath.join(folder, name) : Promise.resolve(name)),
  exists: (p) => fs.exists(p),
  readText: (p) => fs.readTextFile(p),
  writeText: (p, data) => fs.writeTextFile(p, data),
  rename: (from, to) => fs.rename(from, to),
};

let port: SoundFolderPort = hostSoundFolder;
let cached: SoundCustomization | null = null;
let loading: Promise<SoundCustomization> | null = null;

/** Tests point the file at a folder of their own; also drops the window's cache. */
export function useSoundFolder(next: SoundFolderPort): void {
  port = next;
  cached = null;
  loading = null;
  saveChain = Promise.resolve();
  waiting = null;
}

async function customizationPath(): Promise<string> {
  const folder = String(await port.folder());
  return port.join(folder, CUSTOMIZATION_FILE_NAME);
}

async function writeRecord(record: SoundCustomization): Promise<void> {
  const target = await customizationPath();
  // A whole new file replaces the old one, so no reader in another window sees half a record.
  const temporary = `${target}.tmp-${randomSuffix()}`;
  await port.writeText(temporary, JSON.stringify(record, null, 2));
  await port.rename(temporary, target);
}

let saveChain: Promise<void> = Promise.resolve();
let waiting: { record: SoundCustomization; done: Promise<SoundCustomization> } | null = null;

/**
 * Normalises and writes the record. Saves of one window run one after another; records waiting
 * behind a running save collapse into the newest, which every waiting caller then gets.
 */
export function saveSoundCustomization(record: unknown): Promise<SoundCustomization> {
  const normalized = normalizeSoundCustomization({ ...(obj(record) ?? {}), updatedAt: nowIso() });
  if (waiting) {
    waiting.record = normalized;
    return waiting.done;
  }
  const slot: { record: SoundCustomization; done: Promise<SoundCustomization> } = { record: normalized, done: Promise.resolve(normalized) };
  slot.done = saveChain.then(async () => {
    if (waiting === slot) waiting = null;
    await writeRecord(slot.record);
    cached = slot.record;
    return slot.record;
  });
  waiting = slot;
  saveChain = slot.done.then(
    () => undefined,
    () => undefined,
  );
  return slot.done;
}

async function readRecord(): Promise<SoundCustomization> {
  const target = await customizationPath();
  if (!(await port.exists(target))) return saveSoundCustomization(freshSoundCustomization());
  let content: string;
  try {
    content = await port.readText(target);
  } catch (error) {
    // A file there that cannot be read just now (locked, a passing failure) is never replaced.
    console.warn('⚠️ Не удалось прочитать файл звуковых настроек:', error);
    return freshSoundCustomization();
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(content.replace(/^\uFEFF/, ''));
  } catch {
    await port.rename(target, `${target}.broken-${Date.now()}`);
    return saveSoundCustomization(freshSoundCustomization());
  }
  return normalizeSoundCustomization(parsed);
}

/** The normalised record; an unforced load answers the window's cached record. */
export function loadSoundCustomization(force = false): Promise<SoundCustomization> {
  if (!force) {
    if (cached) return Promise.resolve(cached);
    if (loading) return loading;
  }
  const run = readRecord().then((record) => {
    cached = record;
    return record;
  });
  if (!force) {
    loading = run;
    const forget = () => {
      if (loading === run) loading = null;
    };
    run.then(forget, forget);
  }
  return run;
}

const volumeOf = (volumes: Record<string, number> | undefined, key: string): number =>
  volumes && Object.prototype.hasOwnProperty.call(volumes, key) ? normalizeVolume(volumes[key]) : 100;

/** The choice for one event as the record says it; none for an empty key. */
export function choiceFromRecord(record: SoundCustomization, rawKey: string): UserSoundChoice | null {
  const key = rawKey.trim();
  if (!key) return null;
  const scope = record.activePresetScope || 'local';
  if (scope === 'mute' || scope === 'server') {
    return {
      mode: scope === 'mute' ? 'mute' : 'system',
      presetScope: scope,
      systemPresetId: scope === 'server' ? text(record.activeServerPresetId) || null : null,
      systemSoundId: null,
      localSound: null,
      volumePercent: volumeOf(record.serverEventVolumes, key),
    };
  }
  const preset = record.presets.find((p) => p.id === record.activePresetId) ?? record.presets[0];
  const binding = preset?.bindings.find((b) => b.eventKey === key);
  const mode = binding?.mode ?? 'system';
  const localId = text(binding?.localSoundId);
  return {
    mode,
    presetScope: 'local',
    systemPresetId: null,
    systemSoundId: mode === 'system' ? text(binding?.systemSoundId) || null : null,
    localSound: localId ? (record.localSounds.find((s) => s.id === localId) ?? null) : null,
    volumePercent: volumeOf(preset?.eventVolumes, key),
  };
}

/** The member's choice for one event, from the file read afresh. */
export async function resolveUserSoundChoice(key: string): Promise<UserSoundChoice | null> {
  if (!key.trim()) return null;
  return choiceFromRecord(await loadSoundCustomization(true), key);
}
