// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { frameFeatures, gateDecision, levelPercentOfRms, type VoiceFrameFeatures } from './detector';
import { VOICE_INPUT_MODE_EVENT, VOICE_INPUT_MODE_KEY, loadVoiceInputMode, normalizeVoiceInputMode, saveVoiceCalibration, saveVoiceInputMode, subscribeVoiceInputMode } from './modeSettings';
import { displayShortcut, isValidShortcut, keyNameOf, mouseButtonOf, normalizeShortcut, shortcutFromKeyEvent, shortcutFromMouseEvent } from './shortcut';

describe('push-to-talk shortcut text', () => {
  it.each([
    [' CommandOrControl + K ', 'CommandOrControl+K', true],
    ['Shift++MouseMiddle', 'Shift+MouseMiddle', true],
    ['CommandOrControl+Shift', 'CommandOrControl+Shift', false],
    ['Alt+Super+Meta', 'Alt+Super+Meta', false],
    ['', '', false],
    ['F5', 'F5', true],
  ])('%j normalises to %j (valid %s)', (text, normal, valid) => {
    expect(normalizeShortcut(text)).toBe(normal);
    expect(isValidShortcut(text)).toBe(valid);
  });

  it('finds the mouse button and reads page mouse presses', () => {
    expect(mouseButtonOf('CommandOrControl+MouseBack')).toBe('MouseBack');
    expect(mouseButtonOf('CommandOrControl+K')).toBeNull();
    expect(shortcutFromMouseEvent({ button: 3, ctrlKey: true })).toBe('CommandOrControl+MouseBack');
    expect(shortcutFromMouseEvent({ button: 1, shiftKey: true, metaKey: true })).toBe('CommandOrControl+Shift+MouseMiddle');
    expect(shortcutFromMouseEvent({ button: 4 })).toBe('MouseForward');
    expect(shortcutFromMouseEvent({ button: 0 })).toBe('');
    expect(shortcutFromMouseEvent({ button: 2, ctrlKey: true })).toBe('');
  });

  it.each([
    [{ key: 'F5', code: 'F5' }, 'F5'],
    [{ key: 'f12', code: 'F12' }, 'F12'],
    [{ key: 'й', code: 'KeyQ' }, 'Q'],
    [{ key: '5', code: 'Numpad5' }, 'Num5'],
    [{ key: '7', code: 'Digit7' }, '7'],
    [{ key: 'ArrowUp', code: 'ArrowUp' }, 'Up'],
    [{ key: ' ', code: 'Space' }, 'Space'],
    [{ key: 'Escape', code: 'Escape' }, 'Esc'],
    [{ key: '-', code: 'Minus' }, '-'],
    [{ key: 'CapsLock', code: 'CapsLock' }, 'CapsLock'],
  ])('key %j is named %s', (event, name) => {
    expect(keyNameOf(event)).toBe(name);
  });

  it('builds key shortcuts step by step and shows them', () => {
    expect(shortcutFromKeyEvent({ key: 'Control', code: 'ControlLeft', ctrlKey: true })).toBe('CommandOrControl');
    expect(shortcutFromKeyEvent({ key: 'k', code: 'KeyK', ctrlKey: true })).toBe('CommandOrControl+K');
    expect(shortcutFromKeyEvent({ key: 'Л', code: 'KeyK', altKey: true, shiftKey: true })).toBe('Alt+Shift+K');
    expect(displayShortcut('CommandOrControl+K')).toBe('Ctrl + K');
    expect(displayShortcut(' Shift + MouseMiddle ')).toBe('Shift + Колёсико мыши');
    expect(displayShortcut('Meta+MouseBack')).toBe('Win + Боковая назад');
    expect(displayShortcut('Alt+MouseForward')).toBe('Alt + Боковая вперёд');
  });
});

describe('voice detector', () => {
  it.each([
    [0.01, 11],
    [0.05, 27],
    [0.1, 40],
    [0.5, 98],
  ])('rms %f is level %i %%', (rms, level) => {
    expect(levelPercentOfRms(rms)).toBe(level);
  });

  it('measures a 1 kHz tone: level, peak, speech band and zero crossings', () => {
    const time = Array.from({ length: 512 }, (_, i) => Math.round(128 + 64 * Math.sin((2 * Math.PI * 1000 * i) / 48000)));
    const freq = new Array(256).fill(0);
    freq[5] = 200; // 1 kHz bin in the speech band
    freq[100] = 100; // ~9.4 kHz, outside
    const f = frameFeatures(time, freq, 48000);
    expect(f.levelPercent).toBe(levelPercentOfRms(Math.SQRT1_2 / 2));
    expect(f.peakPercent).toBe(50);
    expect(f.speechBandRatio).toBeCloseTo(40000 / 50000, 5);
    expect(f.zeroCrossingRate).toBeGreaterThan(0.035);
    expect(f.zeroCrossingRate).toBeLessThan(0.05);
    expect(frameFeatures(new Array(512).fill(128), new Array(256).fill(0))).toEqual({ levelPercent: 0, peakPercent: 0, speechBandRatio: 0, zeroCrossingRate: 0 });
  });

  const frame = (levelPercent: number, speechBandRatio = 0, zeroCrossingRate = 0): VoiceFrameFeatures => ({ levelPercent, peakPercent: 0, speechBandRatio, zeroCrossingRate });

  it.each([
    ['medium', null, 0, frame(19), true, 3, 18],
    ['medium', null, 0, frame(18), false, 2, 18],
    ['medium', null, 0, frame(18, 0.42), true, 3, 18],
    ['medium', null, 0, frame(18, 0, 0.05), true, 3, 18],
    ['medium', null, 0, frame(17, 0.9, 0.05), false, 2, 18],
    ['low', null, 0, frame(11), true, 2, 11],
    ['low', null, 0, frame(8, 0.28, 0.05), true, 2, 11],
    ['low', null, 0, frame(8, 0.28), false, 1, 11],
    ['high', null, 0, frame(26), false, 3, 26],
    ['high', null, 0, frame(26, 0.56), true, 4, 26],
    ['high', null, 0, frame(25, 0.9, 0.05), false, 2, 26],
    ['medium', { silence: { levelPercent: 2 }, noise: { levelPercent: 12 }, voiceNoise: { levelPercent: 50 } }, 0, frame(28), false, 2, 22],
    ['medium', { silence: { levelPercent: 2 }, noise: { levelPercent: 12 }, voiceNoise: { levelPercent: 50 } }, 0, frame(29), true, 3, 22],
    ['medium', null, 30, frame(5, 0.3), true, 3, 5],
    ['medium', null, 30, frame(4, 0.29), false, 0, 5],
    ['high', { noise: { levelPercent: 80 } }, -30, frame(84, 1, 0.05), false, 2, 85],
    ['medium', null, Number.NaN, frame(19), true, 3, 18],
  ] as const)('%s %j boost %d, %j: %s score %i threshold %i', (smartness, calibration, boost, f, open, score, threshold) => {
    expect(gateDecision(f, calibration, smartness, boost)).toEqual({ shouldTransmit: open, score, threshold });
  });
});

describe('voice input settings record', () => {
  beforeEach(() => localStorage.clear());

  it('normalises stored values', () => {
    const s = normalizeVoiceInputMode(
      {
        mode: 'PTT',
        pttShortcut: '  F5 ',
        pttBehavior: 'toggle',
        voiceSmartness: 'x',
        voiceSensitivityBoostBySmartness: { low: '12.6', medium: null, high: 99 },
        calibrationByInputKey: { n: 5, a: { inputKey: ' b ', inputLabel: '' }, c: { inputLabel: ' USB ', noise: { levelPercent: 9 }, updatedAt: 'T' } },
        updatedAt: '',
      },
      () => 'NOW',
    );
    expect(s).toEqual({
      version: 1,
      mode: 'always',
      pttShortcut: 'F5',
      pttBehavior: 'toggle',
      voiceSmartness: 'medium',
      voiceSensitivityBoostBySmartness: { low: 13, medium: 0, high: 30 },
      calibrationByInputKey: { b: { inputKey: 'b', inputLabel: 'Микрофон', updatedAt: 'NOW' }, c: { inputKey: 'c', inputLabel: 'USB', noise: { levelPercent: 9 }, updatedAt: 'T' } },
      updatedAt: 'NOW',
    });
    expect(normalizeVoiceInputMode(null).voiceSensitivityBoostBySmartness).toEqual({ low: 0, medium: 0, high: 0 });
  });

  it('loads the defaults from a broken value with a warning, and a save writes over it', () => {
    localStorage.setItem(VOICE_INPUT_MODE_KEY, '{not json');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(loadVoiceInputMode().mode).toBe('always');
    expect(warn).toHaveBeenCalledWith('[voice-input-mode] load failed', expect.anything());
    saveVoiceInputMode({ mode: 'voice' });
    expect(JSON.parse(localStorage.getItem(VOICE_INPUT_MODE_KEY)!).mode).toBe('voice');
    warn.mockRestore();
  });

  it('saves over the stored record, not a cached copy, and announces it', () => {
    saveVoiceInputMode({ mode: 'ptt', pttShortcut: 'F5' });
    // Another window changes the behaviour meanwhile.
    const stored = JSON.parse(localStorage.getItem(VOICE_INPUT_MODE_KEY)!);
    localStorage.setItem(VOICE_INPUT_MODE_KEY, JSON.stringify({ ...stored, pttBehavior: 'toggle' }));
    const seen: string[] = [];
    const stop = subscribeVoiceInputMode((s) => seen.push(`${s.mode}/${s.pttBehavior}`));
    saveVoiceInputMode({ mode: 'voice' });
    stop();
    expect(loadVoiceInputMode()).toMatchObject({ mode: 'voice', pttShortcut: 'F5', pttBehavior: 'toggle' });
    expect(seen[0]).toBe('voice/toggle');
    window.dispatchEvent(new CustomEvent(VOICE_INPUT_MODE_EVENT, { detail: { mode: 'ptt' } }));
    expect(seen).toHaveLength(1);
  });

  it('keeps other inputs when a calibration is saved', () => {
    saveVoiceCalibration({ inputKey: 'usb', inputLabel: 'USB', silence: { levelPercent: 2, peakPercent: 3, speechBandRatio: 0.1, zeroCrossingRate: 0.01, capturedAt: 'x' }, updatedAt: 'old' });
    saveVoiceCalibration({ inputKey: 'default-input', inputLabel: 'Микрофон', updatedAt: 'old' });
    const s = loadVoiceInputMode();
    expect(Object.keys(s.calibrationByInputKey).sort()).toEqual(['default-input', 'usb']);
    expect(s.calibrationByInputKey.usb.silence?.levelPercent).toBe(2);
    expect(s.calibrationByInputKey.usb.updatedAt).not.toBe('old');
  });

  it('a failing write stops before announcing', () => {
    const store = { getItem: () => null, setItem: () => { throw new Error('quota'); } } as unknown as Storage;
    const seen: unknown[] = [];
    const stop = subscribeVoiceInputMode((s) => seen.push(s));
    expect(() => saveVoiceInputMode({ mode: 'ptt' }, store)).toThrow('quota');
    stop();
    expect(seen).toEqual([]);
  });
});
