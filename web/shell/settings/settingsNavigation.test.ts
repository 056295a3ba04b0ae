import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage, type MemoryStorage } from '../testing/memoryStorage';
import {
  SETTINGS_HISTORY_KEY,
  findVisibleSection,
  generalSections,
  loadSettingsHistory,
  normalizeSettingsRoute,
  pushSettingsRoute,
  reconcileSettingsHistory,
  settingsHistoryBack,
  settingsHistoryControls,
  settingsHistoryForward,
  statusSections,
} from './settingsNavigation';

let tab: MemoryStorage;
beforeEach(() => {
  ({ tab } = installStorage());
});

const home = '/settings-v2';
const r = (id: string) => `${home}/${id}`;
const store = (value: unknown) => tab.setItem(SETTINGS_HISTORY_KEY, typeof value === 'string' ? value : JSON.stringify(value));
const stored = () => JSON.parse(tab.getItem(SETTINGS_HISTORY_KEY) ?? 'null');

describe('sections per role', () => {
  it.each([
    ['novice', []],
    ['moderator', []],
    ['Admin', []],
    ['admin', ['admin']],
    ['super-admin', ['admin']],
  ])('%s sees status sections %j and all seven general ones', (role, status) => {
    expect(statusSections(role).map((s) => s.id)).toEqual(status);
    expect(generalSections(role).map((s) => s.id)).toEqual(['profile', 'display', 'hotkeys', 'sounds', 'notifications', 'game-library', 'local-data']);
    expect(findVisibleSection('admin', role)?.id ?? null).toBe(status.length ? 'admin' : null);
  });

  it('finds nothing for an unknown id', () => {
    expect(findVisibleSection('nope', 'super-admin')).toBeNull();
    expect(findVisibleSection('display', 'novice')?.title).toBe('Отображение');
  });
});

describe('route normalisation', () => {
  it.each([
    [undefined, home],
    ['', home],
    ['   ', home],
    ['/', home],
    ['///', home],
    ['settings-v2/display/', r('display')],
    [' /settings-v2/Display// ', '/settings-v2/Display'],
    ['/settings-v2/display?x=1', '/settings-v2/display?x=1'],
  ])('%j → %s', (input, expected) => {
    expect(normalizeSettingsRoute(input)).toBe(expected);
  });
});

describe('loading the stored history', () => {
  it.each([
    ['no key', null, [home], 0],
    ['not JSON', '{', [home], 0],
    ['not an object', '[1,2]', [home], 0],
    ['no settings routes', { stack: ['/chat', 5], index: 0 }, [home], 0],
    ['index 7.9 of three', { stack: [home, r('display'), r('hotkeys')], index: 7.9 }, [home, r('display'), r('hotkeys')], 2],
    ['index -3', { stack: [home, r('display')], index: -3 }, [home, r('display')], 0],
    ['index not a number', { stack: [home, r('display')], index: '1' }, [home, r('display')], 0],
    ['foreign entries dropped, the rest normalised', { stack: ['settings-v2/display/', null, '/chat', home], index: 1 }, [r('display'), home], 1],
  ])('%s', (_name, value, stack, index) => {
    if (value !== null) store(value);
    expect(loadSettingsHistory()).toEqual({ stack, index });
  });

  it('works on a fresh history and writes nothing without per-tab storage', () => {
    Object.defineProperty(globalThis, 'sessionStorage', { value: undefined, configurable: true, writable: true });
    expect(pushSettingsRoute(home, r('display'))).toMatchObject({ canGoBack: false, canGoForward: false });
    expect(settingsHistoryBack(r('display'))).toBeNull();
    expect(tab.length).toBe(0);
  });
});

describe('reconciling and moving', () => {
  it('jumps to the last occurrence of the route and keeps the stack', () => {
    const stack = [home, r('display'), r('hotkeys'), r('display')];
    store({ stack, index: 0 });
    expect(reconcileSettingsHistory(r('display'))).toEqual({ stack, index: 3 });
    expect(stored()).toEqual({ stack, index: 3 });
  });

  it('replaces the history by a route it does not hold, and leaves it for a foreign route', () => {
    store({ stack: [home, r('display')], index: 1 });
    reconcileSettingsHistory('/chat');
    expect(stored()).toEqual({ stack: [home, r('display')], index: 1 });
    expect(settingsHistoryControls(r('admin'))).toEqual({ canGoBack: false, canGoForward: false, currentRoute: r('admin'), backRoute: null, forwardRoute: null });
    expect(stored()).toEqual({ stack: [r('admin')], index: 0 });
  });

  it('writes nothing when the home page merely opens', () => {
    settingsHistoryControls(home);
    expect(tab.getItem(SETTINGS_HISTORY_KEY)).toBeNull();
  });

  it('drops the forward entries on a push after two backs', () => {
    pushSettingsRoute(home, r('display'));
    pushSettingsRoute(r('display'), r('hotkeys'));
    expect(stored()).toEqual({ stack: [home, r('display'), r('hotkeys')], index: 2 });
    const first = settingsHistoryBack(r('hotkeys'));
    expect(first).toEqual({ targetRoute: r('display'), controls: { canGoBack: true, canGoForward: true, currentRoute: r('display'), backRoute: home, forwardRoute: r('hotkeys') } });
    expect(settingsHistoryBack(r('display'))?.targetRoute).toBe(home);
    expect(settingsHistoryBack(home)).toBeNull();
    const controls = pushSettingsRoute(home, r('profile'));
    expect(stored()).toEqual({ stack: [home, r('profile')], index: 1 });
    expect(controls).toMatchObject({ canGoBack: true, canGoForward: false, currentRoute: r('profile'), backRoute: home });
    expect(settingsHistoryForward(r('profile'))).toBeNull();
  });

  it('ignores a move to the shown route or out of the window', () => {
    pushSettingsRoute(home, r('display'));
    const before = tab.getItem(SETTINGS_HISTORY_KEY);
    expect(pushSettingsRoute(r('display'), 'settings-v2/display/').currentRoute).toBe(r('display'));
    pushSettingsRoute(r('display'), '/chat');
    expect(tab.getItem(SETTINGS_HISTORY_KEY)).toBe(before);
  });

  it('goes forward again after a back', () => {
    pushSettingsRoute(home, r('display'));
    settingsHistoryBack(r('display'));
    expect(settingsHistoryForward(home)).toMatchObject({ targetRoute: r('display'), controls: { canGoForward: false, canGoBack: true } });
  });
});
