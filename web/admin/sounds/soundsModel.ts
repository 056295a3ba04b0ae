// The sound tab's data and its pure rules: archive entries, upload names, sizes and times, the
// codes of synthesized sounds, preset forms, the event list and the policy's numbers.
import { SOUND_EVENT_CATALOGUE } from '$voice/sounds/catalogue';
import { experimentalSoundDescription } from '$voice/sounds/synth';
import { resolveServiceUrl } from '../adminApi';

export interface SoundArchiveEntry {
  id: string;
  file_name: string;
  original_name: string;
  file_url: string;
  mime_type?: string | null;
  file_size_bytes: number;
  created_at: string;
  local_path: string | null;
}

export interface SoundUploadCandidate {
  file: File;
  desiredName: string;
  error: string;
}

export interface SoundPresetBinding {
  event_key: string;
  sound_id: string;
}

export interface ServerSoundPreset {
  id: string;
  name: string;
  description?: string;
  bindings: SoundPresetBinding[];
  created_at: string;
}

export interface SoundDeleteImpact {
  presetId: string;
  presetName: string;
  replacementSoundId: string;
}

export type SoundDialogMode = 'none' | 'upload' | 'preset-create' | 'event-mapping' | 'sound-delete' | 'preset-delete';

export interface AdminSoundEvent {
  id: string;
  title: string;
  soundKey: string;
}

/** The catalogue's 17 events in its order, then the two of the panel's own. */
export const ADMIN_SOUND_EVENTS: readonly AdminSoundEvent[] = Object.freeze([
  ...SOUND_EVENT_CATALOGUE.map((e) => ({ id: e.id, title: e.title, soundKey: e.eventKey })),
  { id: 'boss_sees_you', title: 'БОСС тебя видит', soundKey: 'boss_sees_you' },
  { id: 'wake_alarm', title: 'Будильник', soundKey: 'wake_alarm' },
]);
export const ADMIN_SOUND_KEYS: ReadonlySet<string> = new Set(ADMIN_SOUND_EVENTS.map((e) => e.soundKey));

const SYNTH_PREFIX = 'experimental://';

export const isSynthesized = (sound: Pick<SoundArchiveEntry, 'file_url'>): boolean => sound.file_url.startsWith(SYNTH_PREFIX);
/** The name a sound is shown by: original_name, else file_name. */
export const soundTitle = (sound: Pick<SoundArchiveEntry, 'original_name' | 'file_name'>): string => sound.original_name || sound.file_name;

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

/** The service's list as the section keeps it: addresses resolved (synthesized ones kept), no local copy yet. */
export function normalizeArchive(raw: unknown, origin: string): SoundArchiveEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object')
    .map((e) => {
      const url = text(e.file_url);
      return {
        id: text(e.id),
        file_name: text(e.file_name),
        original_name: text(e.original_name),
        file_url: url.startsWith(SYNTH_PREFIX) ? url : resolveServiceUrl(origin, url),
        mime_type: typeof e.mime_type === 'string' ? e.mime_type : null,
        file_size_bytes: Number(e.file_size_bytes) || 0,
        created_at: text(e.created_at),
        local_path: null,
      };
    });
}

export function archiveTotalBytes(archive: readonly SoundArchiveEntry[]): number {
  return archive.reduce((sum, s) => sum + (Number.isFinite(s.file_size_bytes) && s.file_size_bytes > 0 ? Math.round(s.file_size_bytes) : 0), 0);
}

const UPLOAD_NAME_MAX = 100;
const fold = (name: string) => name.trim().toLowerCase();

/** Each candidate's first name error against the archive and the other candidates. */
export function validateUploadNames(candidates: readonly SoundUploadCandidate[], archive: readonly Pick<SoundArchiveEntry, 'file_name'>[]): SoundUploadCandidate[] {
  const taken = new Set(archive.map((s) => fold(s.file_name)).filter((n) => n !== ''));
  const counts = new Map<string, number>();
  for (const c of candidates) counts.set(fold(c.desiredName), (counts.get(fold(c.desiredName)) ?? 0) + 1);
  return candidates.map((c) => {
    const name = c.desiredName.trim();
    let error = '';
    if (name === '') error = 'Укажите имя файла.';
    else if ([...name].length > UPLOAD_NAME_MAX) error = 'Имя файла не должно превышать 100 символов.';
    else if (taken.has(fold(name))) error = 'Файл с таким именем уже существует.';
    else if ((counts.get(fold(name)) ?? 0) > 1) error = 'Одинаковые имена использовать нельзя.';
    return { ...c, desiredName: name, error };
  });
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatSoundSize(bytes: unknown): string {
  const n = typeof bytes === 'number' ? bytes : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '0 МБ';
  if (n >= GIB) return `${(n / GIB).toFixed(2).replace(/\.00$/, '')} ГБ`;
  if (n >= MIB) {
    const mib = n / MIB;
    return `${mib >= 100 ? Math.round(mib).toString() : mib.toFixed(1).replace(/\.0$/, '')} МБ`;
  }
  return `${Math.max(1, Math.round(n / KIB))} КБ`;
}

export function formatClipTime(seconds: unknown): string {
  const n = typeof seconds === 'number' ? seconds : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '00:00';
  const whole = Math.floor(n);
  return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
}

export type SoundCode = Record<string, unknown> & { type?: unknown };

/** The code a synthesized sound plays: the stored receive or send code, else the built-in one. */
export function soundCodeFor(sound: Pick<SoundArchiveEntry, 'id'> | null | undefined, store?: Storage | null): SoundCode {
  return experimentalSoundDescription(sound?.id ?? '', store) as SoundCode;
}

const nonNegative = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const noteSum = (part: unknown): number => {
  const notes = (part as { notes?: unknown } | null)?.notes;
  return Array.isArray(notes) ? notes.reduce((sum: number, n) => sum + nonNegative((n as { duration?: unknown } | null)?.duration), 0) : 0;
};

/** How long a code plays, in seconds. */
export function synthCodeDuration(code: SoundCode | null | undefined): number {
  if (!code || typeof code !== 'object') return 0;
  switch (code.type) {
    case 'simple':
      return noteSum(code);
    case 'nes':
      return Math.max(noteSum(code.square1), noteSum(code.square2), noteSum(code.triangle), nonNegative((code.noise as { duration?: unknown } | null)?.duration));
    case 'noise':
    case 'rustle':
    case 'explosion':
      return nonNegative(code.duration);
    default:
      return 0;
  }
}

/** The presets that use a sound, each without a replacement yet. */
export function deleteImpactsOf(soundId: string, presets: readonly ServerSoundPreset[]): SoundDeleteImpact[] {
  return presets
    .filter((p) => p.bindings.some((b) => b.sound_id === soundId))
    .map((p) => ({ presetId: p.id, presetName: p.name, replacementSoundId: '' }));
}

export function normalizePresets(raw: unknown): { presets: ServerSoundPreset[]; defaultId: string } {
  const r = (raw ?? {}) as { presets?: unknown; default_preset_id?: unknown };
  const list = Array.isArray(r.presets) ? r.presets : [];
  const presets = list
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({
      id: text(p.id),
      name: text(p.name),
      description: typeof p.description === 'string' ? p.description : '',
      created_at: text(p.created_at),
      bindings: (Array.isArray(p.bindings) ? p.bindings : [])
        .filter((b): b is Record<string, unknown> => !!b && typeof b === 'object')
        .map((b) => ({ event_key: text(b.event_key), sound_id: text(b.sound_id) })),
    }));
  return { presets, defaultId: text(r.default_preset_id) };
}
