import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeInternals } from '../../tests/fake-internals';
import { maxEasterAttemptsKey, nextMaxEasterOutcome, openMaxEasterWindow } from './maxEaster';

function memoryStore(init: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(init));
  return {
    get length() { return map.size; },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

const KEY = 'cv:max-easter-attempts:v1:';

describe('MAX easter counter', () => {
  it('none → image, image, video, and the cycle starts again', () => {
    const store = memoryStore({ user_id: '7' });
    const seen = [1, 2, 3, 4, 5, 6].map(() => nextMaxEasterOutcome(store));
    expect(seen).toEqual(['image', 'image', 'video', 'image', 'image', 'video']);
    expect(store.getItem(`${KEY}7`)).toBe('0');
  });

  it.each([
    ['7', 'video', '0'],
    ['2', 'video', '0'],
    [' 1abc', 'image', '2'],
    ['-1', 'image', '1'],
    ['x', 'image', '1'],
    ['', 'image', '1'],
  ])('stored %j → %s, then %j', (stored, outcome, after) => {
    const store = memoryStore({ user_id: '7', [`${KEY}7`]: stored });
    expect(nextMaxEasterOutcome(store)).toBe(outcome);
    expect(store.getItem(`${KEY}7`)).toBe(after);
  });

  it('members count apart; the key falls back to the name, then ":local"', () => {
    const store = memoryStore({ user_id: ' 7 ' });
    nextMaxEasterOutcome(store);
    nextMaxEasterOutcome(store);
    store.setItem('user_id', 'a b/c');
    expect(nextMaxEasterOutcome(store)).toBe('image');
    expect(store.getItem(`${KEY}7`)).toBe('2');
    expect(store.getItem(`${KEY}a%20b%2Fc`)).toBe('1');
    expect(maxEasterAttemptsKey(memoryStore({ username: 'member' }))).toBe(`${KEY}member`);
    expect(maxEasterAttemptsKey(memoryStore({ user_id: '  ' }))).toBe(`${KEY}local`);
  });

  it('without storage every click shows the picture', () => {
    expect([1, 2, 3].map(() => nextMaxEasterOutcome(null))).toEqual(['image', 'image', 'image']);
  });
});

describe('openMaxEasterWindow', () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).__CORVANE_INTERNALS__;
    vi.restoreAllMocks();
  });

  it('creates the window once, then only shows and focuses it', async () => {
    const fake = createFakeInternals({ label: 'settings-v2-window', install: true });
    await openMaxEasterWindow();
    const created = fake.calls.filter((c) => c.cmd === 'plugin:webview|create_webview_window');
    expect(created).toHaveLength(1);
    expect(created[0].args.options).toMatchObject({
      label: 'max-easter-window', url: '/max-easter', title: 'Corvane — MAX',
      width: 900, height: 560, minWidth: 560, minHeight: 360, center: true, resizable: true, focus: true,
    });
    fake.calls.length = 0;
    await openMaxEasterWindow();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:window|get_all_windows', 'plugin:window|show', 'plugin:window|set_focus']);
  });

  it('a refused creation is only written to the console', async () => {
    createFakeInternals({ install: true, handlers: { 'plugin:webview|create_webview_window': () => { throw 'нет'; } } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openMaxEasterWindow();
    expect(error).toHaveBeenCalledWith('Не удалось открыть MAX-пасхалку:', 'нет');
  });
});
