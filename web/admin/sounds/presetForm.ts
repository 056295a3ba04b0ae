// The preset editor's rows and checks, and the choice of the preset the comparison shows.
import { ADMIN_SOUND_EVENTS, type AdminSoundEvent, type ServerSoundPreset } from './soundsModel';

export interface PresetBindingRow {
  rowId: string;
  eventKey: string;
  soundId: string;
}

export function newRowId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

export const emptyRow = (): PresetBindingRow => ({ rowId: newRowId(), eventKey: '', soundId: '' });

const PRESET_NAME_MAX = 100;
const fold = (text: string) => text.trim().toLowerCase();

/** The editor's first error, or '' when the form can be saved. */
export function validatePresetForm(name: string, rows: readonly PresetBindingRow[], presets: readonly ServerSoundPreset[], editedId: string | null): string {
  const trimmed = name.trim();
  if (trimmed === '') return 'Укажите название пресета.';
  if ([...trimmed].length > PRESET_NAME_MAX) return 'Название пресета не должно превышать 100 символов.';
  if (presets.some((p) => p.id !== editedId && fold(p.name) === fold(trimmed))) return 'Пресет с таким названием уже существует.';
  const used = rows.filter((r) => r.eventKey || r.soundId);
  const complete = used.filter((r) => r.eventKey && r.soundId);
  if (complete.length === 0) return 'Добавьте хотя бы одно сопоставление.';
  if (used.length !== complete.length) return 'Заполните событие и звук в каждой добавленной строке.';
  if (new Set(complete.map((r) => r.eventKey)).size !== complete.length) return 'Повтор одного и того же события внутри одного пресета не допускается.';
  return '';
}

/** The complete rows in their order, as the service takes them. */
export const bindingsOf = (rows: readonly PresetBindingRow[]) => rows.filter((r) => r.eventKey && r.soundId).map((r) => ({ event_key: r.eventKey, sound_id: r.soundId }));

/**
 * The "Событие" entries of a row: the events no other row has chosen, then the row's own key when
 * it is set but not among them (outside the list, or chosen by another row as well).
 */
export function eventChoices(row: PresetBindingRow, rows: readonly PresetBindingRow[]): Array<{ value: string; label: string }> {
  const taken = new Set(rows.filter((r) => r.rowId !== row.rowId && r.eventKey).map((r) => r.eventKey));
  const free: AdminSoundEvent[] = ADMIN_SOUND_EVENTS.filter((e) => !taken.has(e.soundKey));
  const out = free.map((e) => ({ value: e.soundKey, label: e.title }));
  if (row.eventKey && !free.some((e) => e.soundKey === row.eventKey)) out.push({ value: row.eventKey, label: row.eventKey });
  return out;
}

/** The compared preset: kept while it exists, else the first that is not the default, else the default, else the first. */
export function pickComparePreset(current: string, presets: readonly ServerSoundPreset[], defaultId: string): string {
  if (presets.length === 0) return '';
  if (presets.some((p) => p.id === current)) return current;
  return (presets.find((p) => p.id !== defaultId) ?? presets.find((p) => p.id === defaultId) ?? presets[0]).id;
}
