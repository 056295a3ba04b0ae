import { describe, expect, it } from 'vitest';
import { clampPercent, policyBody, policyChanged, readPolicy } from './policy';
import {
  ADMIN_SOUND_EVENTS,
  formatClipTime,
  formatSoundSize,
  normalizeArchive,
  soundCodeFor,
  synthCodeDuration,
  validateUploadNames,
  type SoundUploadCandidate,
} from './soundsModel';

const MIB = 1024 * 1024;

function memoryStore(values: Record<string, string>): Storage {
  const map = new Map(Object.entries(values));
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    clear: () => map.clear(),
    key: () => null,
    get length() {
      return map.size;
    },
  } as Storage;
}

describe('sizes and times', () => {
  it.each([
    [0, '0 МБ'],
    [-5, '0 МБ'],
    [Number.NaN, '0 МБ'],
    [1, '1 КБ'],
    [1536, '2 КБ'],
    [1.5 * MIB, '1.5 МБ'],
    [2 * MIB, '2 МБ'],
    [150 * MIB, '150 МБ'],
    [2 * 1024 * MIB, '2 ГБ'],
    [1.5 * 1024 * MIB, '1.50 ГБ'],
  ])('formatSoundSize(%s) is %s', (bytes, text) => expect(formatSoundSize(bytes)).toBe(text));

  it.each([
    [0, '00:00'],
    [Number.POSITIVE_INFINITY, '00:00'],
    [65.9, '01:05'],
    [6000, '100:00'],
  ])('formatClipTime(%s) is %s', (s, text) => expect(formatClipTime(s)).toBe(text));
});

describe('validateUploadNames', () => {
  const file = (name: string) => new File(['x'], name);
  const cands = (...names: string[]): SoundUploadCandidate[] => names.map((n) => ({ file: file(n), desiredName: n, error: '' }));
  const archive = [{ file_name: ' Gong.mp3 ' }, { file_name: '' }];

  it.each([
    [['A.mp3', 'a.mp3'], ['Одинаковые имена использовать нельзя.', 'Одинаковые имена использовать нельзя.']],
    [['gong.MP3'], ['Файл с таким именем уже существует.']],
    [['  '], ['Укажите имя файла.']],
    [['x'.repeat(100)], ['']],
    [['x'.repeat(101)], ['Имя файла не должно превышать 100 символов.']],
    [['new.mp3', ' other.mp3 '], ['', '']],
  ])('%j gives %j', (names, errors) => {
    expect(validateUploadNames(cands(...names), archive).map((c) => c.error)).toEqual(errors);
  });

  it('an archive name wins over a duplicate among the candidates', () => {
    expect(validateUploadNames(cands('gong.mp3', 'GONG.mp3'), archive).map((c) => c.error)).toEqual(['Файл с таким именем уже существует.', 'Файл с таким именем уже существует.']);
  });
});

describe('synthesized sounds', () => {
  it.each([
    [{ type: 'simple', notes: [{ duration: 0.2 }, { duration: -1 }, {}, { duration: 0.3 }] }, 0.5],
    [{ type: 'nes', square1: { notes: [{ duration: 0.1 }, { duration: 0.2 }] }, triangle: { notes: [{ duration: 0.4 }] }, noise: { duration: 0.35 } }, 0.4],
    [{ type: 'nes', noise: { duration: 0.6 } }, 0.6],
    [{ type: 'nes' }, 0],
    [{ type: 'rustle', duration: 0.7 }, 0.7],
    [{ type: 'explosion', duration: -2 }, 0],
    [{ type: 'noise' }, 0],
    [{ type: 'chime', duration: 3 }, 0],
  ])('synthCodeDuration(%j) is %s', (code, seconds) => expect(synthCodeDuration(code)).toBeCloseTo(seconds, 6));

  it('soundCodeFor takes the stored code of its direction, the built-in one for a blank or broken text', () => {
    const stored = memoryStore({ 'sounds.send_code': '{"type":"explosion","duration":1}', 'sounds.receive_code': '{broken' });
    expect(soundCodeFor({ id: 'experimental_message_send' }, stored)).toEqual({ type: 'explosion', duration: 1 });
    const receive = soundCodeFor({ id: 'experimental_message_receive' }, stored);
    expect(receive.type).toBe('nes');
    expect(synthCodeDuration(receive)).toBeCloseTo(0.5, 6);
    expect(soundCodeFor(null, memoryStore({ 'sounds.send_code': '   ' })).type).toBe('noise');
    expect(soundCodeFor({ id: 'x' }, memoryStore({ 'sounds.send_code': '[1,2]' })).type).toBe('noise');
  });
});

describe('the archive list', () => {
  it('resolves paths against the service, keeps synthesized addresses and reads anything else as empty', () => {
    const list = normalizeArchive(
      [
        { id: 1, file_name: 'a.wav', file_url: '/api/sounds/files/a.wav', file_size_bytes: 10 },
        { id: 'experimental_message_receive', file_name: 'x', file_url: 'experimental://message_receive' },
        null,
      ],
      'http://svc:3000/',
    );
    expect(list.map((s) => [s.id, s.file_url, s.local_path])).toEqual([
      ['1', 'http://svc:3000/api/sounds/files/a.wav', null],
      ['experimental_message_receive', 'experimental://message_receive', null],
    ]);
    expect(normalizeArchive({ sounds: [] }, 'http://svc')).toEqual([]);
  });
});

describe('the policy', () => {
  it.each([
    [150, 100],
    [-5, 0],
    [42.6, 43],
    [Number.NaN, 0],
    ['50', 0],
    [null, 0],
  ])('clampPercent(%j) is %s', (v, n) => expect(clampPercent(v)).toBe(n));

  it('reading skips keys outside the 19, trims keys, and a later entry replaces an earlier one', () => {
    const read = readPolicy(
      { interrupt_threshold: 55.4, event_priorities: [{ event_key: ' wake_alarm ', priority: 90 }, { event_key: 'wake_alarm', priority: 120 }, { event_key: 'other', priority: 5 }, { event_key: 'boss_sees_you' }] },
      30,
    );
    expect(read).toEqual({ threshold: 55, priorities: { wake_alarm: 100, boss_sees_you: 0 } });
    expect(readPolicy({}, 12).threshold).toBe(12);
  });

  it('changed only when a threshold or an effective value differs; the body has all 19 events in order', () => {
    const saved = { message_send: 10 };
    expect(policyChanged(30, 30, {}, saved)).toBe(false);
    expect(policyChanged(30, 30, { message_send: 10, room_enter: 0 }, saved)).toBe(false);
    expect(policyChanged(31, 30, {}, saved)).toBe(true);
    expect(policyChanged(30, 30, { room_enter: 5 }, saved)).toBe(true);
    const body = policyBody(30, { room_enter: 5 }, saved);
    expect(body.event_priorities.map((e) => e.event_key)).toEqual(ADMIN_SOUND_EVENTS.map((e) => e.soundKey));
    expect(body.event_priorities.length).toBe(19);
    expect(body.event_priorities.slice(0, 5).map((e) => e.priority)).toEqual([10, 0, 0, 0, 5]);
  });
});
