import { describe, expect, it } from 'vitest';
import { bindingsOf, eventChoices, pickComparePreset, validatePresetForm, type PresetBindingRow } from './presetForm';
import type { ServerSoundPreset } from './soundsModel';

const preset = (id: string, name: string): ServerSoundPreset => ({ id, name, bindings: [], created_at: '' });
const presets = [preset('p1', 'Классика'), preset('p2', 'Тихий')];
let n = 0;
const row = (eventKey = '', soundId = ''): PresetBindingRow => ({ rowId: `r${n++}`, eventKey, soundId });

describe('validatePresetForm', () => {
  const good = [row('message_send', 's1')];
  it.each([
    ['  ', good, null, 'Укажите название пресета.'],
    ['я'.repeat(101), good, null, 'Название пресета не должно превышать 100 символов.'],
    [' КЛАССИКА ', good, null, 'Пресет с таким названием уже существует.'],
    [' КЛАССИКА ', good, 'p1', ''],
    ['Новый', [row(), row()], null, 'Добавьте хотя бы одно сопоставление.'],
    ['Новый', [row('message_send', 's1'), row('room_enter', '')], null, 'Заполните событие и звук в каждой добавленной строке.'],
    ['Новый', [row('message_send', 's1'), row('', 's2')], null, 'Заполните событие и звук в каждой добавленной строке.'],
    ['Новый', [row('message_send', 's1'), row('message_send', 's2')], null, 'Повтор одного и того же события внутри одного пресета не допускается.'],
    ['Новый', [row('message_send', 's1'), row()], null, ''],
    ['я'.repeat(100), good, null, ''],
  ])('%j with %j (editing %s) gives %j', (name, rows, edited, error) => {
    expect(validatePresetForm(name, rows, presets, edited)).toBe(error);
  });

  it('sends only the complete rows, in order', () => {
    expect(bindingsOf([row('wake_alarm', 'a'), row(), row('boss_sees_you', 'b')])).toEqual([
      { event_key: 'wake_alarm', sound_id: 'a' },
      { event_key: 'boss_sees_you', sound_id: 'b' },
    ]);
  });
});

describe('event choices', () => {
  it('leave out what other rows chose, and keep a row its own odd key', () => {
    const a = row('message_receive', '');
    const b = row('', '');
    const c = row('legacy_key', '');
    const d = row('message_receive', '');
    const rows = [a, b, c, d];
    const values = (r: PresetBindingRow) => eventChoices(r, rows).map((x) => x.value);
    expect(values(b)).not.toContain('message_receive');
    expect(values(b)).toHaveLength(19 - 1);
    expect(values(c).at(-1)).toBe('legacy_key');
    // a key another row has chosen too stays offered to this row, as its own entry
    expect(values(a).filter((v) => v === 'message_receive')).toEqual(['message_receive']);
    expect(eventChoices(a, rows).at(-1)).toEqual({ value: 'message_receive', label: 'message_receive' });
  });
});

describe('pickComparePreset', () => {
  it.each([
    ['', [], 'p1', ''],
    ['', presets, 'p1', 'p2'],
    ['gone', presets, 'p2', 'p1'],
    ['p1', presets, 'p1', 'p1'],
    ['', [preset('p1', 'x')], 'p1', 'p1'],
    ['', presets, '', 'p1'],
  ])('current %j among %j with default %j gives %j', (current, list, def, id) => {
    expect(pickComparePreset(current, list as ServerSoundPreset[], def)).toBe(id);
  });
});
