// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, installStorage, removeInternals, type FakeInternals, type MemoryStorage } from './testing/memoryStorage';
import {
  DISPLAY_CHANNEL,
  normalizeDisplaySettings,
  readDisplaySettings,
  resetDisplaySettings,
  resetDisplaySettingsForTests,
  saveDisplaySettings,
  scaledDisplayPixels,
  scaledEmojiOnlyPixels,
  subscribeDisplaySettings,
  type DisplaySettings,
} from './displaySettings';

let local: MemoryStorage;
let host: FakeInternals;
const flush = () => new Promise((r) => setTimeout(r, 0));
const hostCalls = () => host.calls.map((c) => [c.cmd, c.args]);

beforeEach(() => {
  ({ local } = installStorage());
  host = installInternals({ set_windows_idle_power_behavior: null, set_windows_always_on_top: null });
  resetDisplaySettingsForTests();
});
afterEach(() => {
  resetDisplaySettingsForTests();
  removeInternals();
});

describe('normalising', () => {
  it.each([
    ['12.6', 13],
    ['12.5', 13],
    ['350', 300],
    ['5', 10],
    ['abc', 100],
    ['', 100],
    [undefined, 100],
    [150.4, 150],
    [Number.NaN, 100],
    ['1e2', 100],
  ])('scale %j reads %d', (value, expected) => {
    expect(normalizeDisplaySettings({ chat_scale: value }).chat_scale).toBe(expected);
  });

  it.each([
    ['display_required', true, 'display_required', true],
    ['DISPLAY_REQUIRED', 'true', 'disabled', true],
    ['display_and_system_required', '1', 'display_and_system_required', false],
    [42, 'false', 'disabled', false],
  ])('idle %j and on-top %j read %j, %j', (idle, top, idleOut, topOut) => {
    const s = normalizeDisplaySettings({ windows_idle_behavior: idle, windows_always_on_top: top });
    expect([s.windows_idle_behavior, s.windows_always_on_top]).toEqual([idleOut, topOut]);
  });

  it('reads the defaults from a fresh profile and repairs stored texts without writing them', () => {
    expect(readDisplaySettings()).toEqual(normalizeDisplaySettings());
    local.setItem('display.emoji_scale', '350');
    expect(readDisplaySettings().emoji_scale).toBe(300);
    expect(local.getItem('display.emoji_scale')).toBe('350');
  });
});

describe('scaled pixels', () => {
  it.each([
    [14, 100, 14],
    [8, 100, 10],
    [14, 10, 10],
    [10, 105, 11],
    [64, 300, 100],
    [16, 150, 24],
  ])('%d px at %d %% is %d px', (base, scale, px) => {
    expect(scaledDisplayPixels(base, scale)).toBe(px);
  });

  it('falls back to the emoji-alone base', () => {
    expect(scaledEmojiOnlyPixels(100)).toBe(64);
    expect(scaledEmojiOnlyPixels(100, 0)).toBe(64);
  });
});

describe('saving and subscribing', () => {
  it('writes all seven keys, tells the listeners and sends idle before on-top', async () => {
    const seen: DisplaySettings[] = [];
    subscribeDisplaySettings((s) => seen.push(s));
    await flush();
    host.calls.length = 0;
    const saved = saveDisplaySettings({ chat_scale: 120, windows_always_on_top: true });
    expect(saved.chat_scale).toBe(120);
    expect(local.getItem('display.chat_scale')).toBe('120');
    expect(local.getItem('display.windows_always_on_top')).toBe('true');
    expect(local.getItem('display.windows_idle_behavior')).toBe('disabled');
    expect(local.length).toBe(7);
    expect(seen.map((s) => s.chat_scale)).toEqual([100, 120]);
    await flush();
    expect(hostCalls()).toEqual([
      ['set_windows_idle_power_behavior', { behavior: 'disabled' }],
      ['set_windows_always_on_top', { enabled: true }],
    ]);
  });

  it('sends on-top also when the idle choice fails', async () => {
    host.answers.set_windows_idle_power_behavior = () => Promise.reject('no idle inhibitor');
    saveDisplaySettings({ windows_always_on_top: true, windows_idle_behavior: 'display_required' });
    await flush();
    expect(host.calls.map((c) => c.cmd)).toEqual(['set_windows_idle_power_behavior', 'set_windows_always_on_top']);
  });

  it('sends nothing to the host and writes nothing without web storage, but still tells listeners', async () => {
    Object.defineProperty(globalThis, 'localStorage', { value: undefined, configurable: true, writable: true });
    const seen: number[] = [];
    const stop = subscribeDisplaySettings((s) => seen.push(s.emoji_scale));
    await flush();
    host.calls.length = 0;
    saveDisplaySettings({ emoji_scale: 200 });
    await flush();
    expect(seen).toEqual([100, 200]);
    expect(host.calls).toEqual([]);
    stop();
  });

  it('follows storage events of its keys only, and channel messages without posting them again', async () => {
    const seen: DisplaySettings[] = [];
    subscribeDisplaySettings((s) => seen.push(s));
    local.setItem('display.input_scale', '130');
    window.dispatchEvent(new StorageEvent('storage', { key: 'display.input_scale' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'token' }));
    window.dispatchEvent(new StorageEvent('storage', { key: null }));
    expect(seen.map((s) => s.input_scale)).toEqual([100, 130]);

    const peer = new BroadcastChannel(DISPLAY_CHANNEL);
    const echoes: unknown[] = [];
    const listener = new BroadcastChannel(DISPLAY_CHANNEL);
    listener.onmessage = (e) => echoes.push(e.data);
    peer.postMessage({ emoji_scale: '250', windows_always_on_top: true });
    await new Promise((r) => setTimeout(r, 50));
    expect(seen.at(-1)).toMatchObject({ emoji_scale: 250, windows_always_on_top: true, input_scale: 100 });
    expect(local.getItem('display.emoji_scale')).toBe('250');
    expect(echoes).toHaveLength(1);
    peer.close();
    listener.close();
  });

  it('keeps a save going past a listener that throws: the other listeners and windows still hear it', async () => {
    const seen: number[] = [];
    subscribeDisplaySettings((s) => {
      if (s.chat_scale !== 100) throw new Error('broken listener');
    });
    subscribeDisplaySettings((s) => seen.push(s.chat_scale));
    const other = new BroadcastChannel(DISPLAY_CHANNEL);
    const heard: unknown[] = [];
    other.onmessage = (e) => heard.push(e.data);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(saveDisplaySettings({ chat_scale: 140 }).chat_scale).toBe(140);
    await new Promise((r) => setTimeout(r, 50));
    expect(seen).toEqual([100, 140]);
    expect(heard).toMatchObject([{ chat_scale: 140 }]);
    expect(errors).toHaveBeenCalledTimes(1);
    errors.mockRestore();
    other.close();
  });

  it('resets to the defaults and stops calling a removed listener', () => {
    saveDisplaySettings({ chat_scale: 200, windows_idle_behavior: 'display_required' });
    const seen: number[] = [];
    const stop = subscribeDisplaySettings((s) => seen.push(s.chat_scale));
    expect(resetDisplaySettings()).toEqual(normalizeDisplaySettings());
    stop();
    saveDisplaySettings({ chat_scale: 50 });
    expect(seen).toEqual([200, 100]);
  });
});
