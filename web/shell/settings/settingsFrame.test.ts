import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage, type MemoryStorage } from '../testing/memoryStorage';

const goto = vi.fn(async (_url: string, _opts?: unknown) => {});
vi.mock('$app/navigation', () => ({ goto: (url: string, opts?: unknown) => goto(url, opts) }));
const { SettingsFrame } = await import('./settingsFrame.svelte');

let local: MemoryStorage;
let tab: MemoryStorage;
beforeEach(() => {
  ({ local, tab } = installStorage());
  goto.mockClear();
});

const history = () => JSON.parse(tab.getItem('cv:settings-v2:navigation') ?? 'null');

describe('the frame of a settings page', () => {
  it('goes to sign-in with a new entry and no service call when there is no token', async () => {
    const fetcher = vi.spyOn(globalThis, 'fetch');
    const frame = new SettingsFrame({ route: '/settings-v2/display', sectionId: 'display', failureText: 'x' });
    expect(await frame.start()).toBe(false);
    expect(goto).toHaveBeenCalledWith('/', undefined);
    expect(fetcher).not.toHaveBeenCalled();
    fetcher.mockRestore();
  });

  it('asks the leave question before a move and stays on a no', async () => {
    local.setItem('token', 't');
    local.setItem('role', 'member');
    let answer = false;
    const mayLeave = vi.fn(async () => answer);
    const frame = new SettingsFrame({ route: '/settings-v2/game-library', sectionId: 'game-library', mayLeave });
    await frame.start();
    await frame.openSection('display');
    expect(goto).not.toHaveBeenCalled();
    expect(history()).toEqual({ stack: ['/settings-v2/game-library'], index: 0 });
    // The shown section and a missing step ask nothing.
    await frame.openSection('game-library');
    await frame.back();
    expect(mayLeave).toHaveBeenCalledTimes(1);
    answer = true;
    await frame.openSection('display');
    expect(goto).toHaveBeenCalledWith('/settings-v2/display', { replaceState: true });
    expect(history()).toEqual({ stack: ['/settings-v2/game-library', '/settings-v2/display'], index: 1 });
  });

  it('adds browser entries in push mode and hides the admin section from a moderator', async () => {
    local.setItem('token', 't');
    local.setItem('role', 'moderator');
    const frame = new SettingsFrame({ route: '/settings-v2/admin', sectionId: 'admin', push: true });
    await frame.start();
    expect(frame.section).toBeNull();
    expect(frame.status).toEqual([]);
    await frame.openSection('hotkeys');
    expect(goto).toHaveBeenCalledWith('/settings-v2/hotkeys', { replaceState: false });
  });
});
