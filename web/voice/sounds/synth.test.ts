import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '$shell/testing/memoryStorage';
import { BUILTIN_RECEIVE_SOUND, BUILTIN_SEND_SOUND, builtinSoundCode, experimentalSoundDescription, scaleSynthDescription } from './synth';

describe('volume scaling', () => {
  it.each([
    ['nes with every volume given', { type: 'nes', square1: { volume: 0.4 }, noise: { volume: 0.2 }, masterVolume: 0.8 }, 0.5, { square1: 0.2, noise: 0.1, masterVolume: 0.4 }],
    ['nes defaults follow the factor too', { type: 'nes', square2: {}, triangle: {} }, 0.5, { square2: 0.25, triangle: 0.2, masterVolume: 0.25 }],
    ['nes at 0 is silent everywhere', { type: 'nes', square1: {}, noise: {} }, 0, { square1: 0, noise: 0, masterVolume: 0 }],
    ['noise without a volume', { type: 'noise' }, 0.3, { volume: 0.3 }],
    ['simple at 0', { type: 'simple', volume: 0.7 }, 0, { volume: 0 }],
  ])('%s', (_name, description, f, expected) => {
    const scaled = scaleSynthDescription(description, f) as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) {
      const got = key === 'masterVolume' || key === 'volume' ? scaled[key] : (scaled[key] as { volume: number }).volume;
      expect(got).toBeCloseTo(value, 10);
    }
    expect(description).not.toBe(scaled);
  });
});

describe('experimental sounds', () => {
  const store = (entries: Record<string, string>) => {
    const s = new MemoryStorage();
    for (const [k, v] of Object.entries(entries)) s.setItem(k, v);
    return s;
  };
  it.each([
    ['the receive id without a legacy text plays the built-in receive sound', 'experimental_message_receive', {}, BUILTIN_RECEIVE_SOUND],
    ['any other id plays the send sound', 'experimental_x', { 'sounds.receive_code': '{"type":"simple"}' }, BUILTIN_SEND_SOUND],
    ['a legacy text that is not JSON falls back to the built-in one', 'experimental_message_receive', { 'sounds.receive_code': 'beep(' }, BUILTIN_RECEIVE_SOUND],
    ['a blank legacy text counts as absent', 'experimental_send', { 'sounds.send_code': '   ' }, BUILTIN_SEND_SOUND],
    ['a legacy text replaces the built-in one', 'experimental_send', { 'sounds.send_code': '{"type":"explosion","duration":1}' }, { type: 'explosion', duration: 1 }],
  ])('%s', (_name, id, entries, expected) => {
    expect(experimentalSoundDescription(id, store(entries))).toEqual(expected);
  });

  it('the built-in texts are the descriptions indented by two spaces', () => {
    expect(builtinSoundCode('receive')).toBe(JSON.stringify(BUILTIN_RECEIVE_SOUND, null, 2));
    expect(JSON.parse(builtinSoundCode('send'))).toEqual(BUILTIN_SEND_SOUND);
  });
});
