import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from './testing/memoryStorage';
import { answerSessionRequests, followLiveSession, requestLiveSession, requestTarget, type ShellEvents } from './handover';
import { buildClientSession } from './session';
import { saveOrigin } from './serverOrigin';

/** Windows on one bus: each emitTo reaches only the listeners of that label. */
function bus(open: string[]) {
  const listeners = new Map<string, Map<string, Set<(p: unknown) => void>>>();
  const emitted: Array<{ label: string; event: string }> = [];
  const windowFor = (label: string): ShellEvents => ({
    async listen(event, handler) {
      const byEvent = listeners.get(label) ?? new Map();
      listeners.set(label, byEvent);
      const set = byEvent.get(event) ?? new Set();
      byEvent.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    async emitTo(target, event, payload) {
      emitted.push({ label: target, event });
      for (const h of listeners.get(target)?.get(event) ?? []) setTimeout(() => h(payload), 0);
    },
    async windowLabels() {
      return open;
    },
  });
  return { windowFor, emitted };
}

beforeEach(() => {
  const { local } = installStorage();
  saveOrigin('http://127.0.0.1:3000', 'custom');
  Object.entries({ token: 'T', role: 'member', user_id: '4', username: 'member' }).forEach(([k, v]) => local.setItem(k, v));
});

describe('session hand-over', () => {
  it.each([
    [{ targetLabel: ' dm-window ' }, 'dm-window'],
    [{ targetLabel: '' }, 'settings-v2-window'],
    [{}, 'settings-v2-window'],
    [null, 'settings-v2-window'],
    [{ targetLabel: 7 }, 'settings-v2-window'],
  ])('request %j is answered to %s', (payload, label) => {
    expect(requestTarget(payload)).toBe(label);
  });

  it('a secondary window gets the main window session within the time-out', async () => {
    const { windowFor } = bus(['main', 'dm-window']);
    await answerSessionRequests(windowFor('main'), () => buildClientSession({ token: 'LIVE' }));
    const session = await requestLiveSession(windowFor('dm-window'), 'dm-window', 'dm-window');
    expect(session).toMatchObject({ token: 'LIVE', role: 'member', user_id: '4', server_base_url: 'http://127.0.0.1:3000', server_port: '3000', server_profile: 'custom' });
  });

  it.each([
    ['a label outside the application', 'evil-window', ['main', 'evil-window']],
    ['a label of no open window', 'guild-games-window', ['main']],
    ['the main window itself', 'main', ['main']],
  ])('%s gets nothing', async (_name, label, open) => {
    vi.useFakeTimers();
    try {
      const { windowFor, emitted } = bus(open);
      await answerSessionRequests(windowFor('main'), () => buildClientSession());
      const pending = requestLiveSession(windowFor(label), label, label);
      await vi.advanceTimersByTimeAsync(1800);
      expect(await pending).toBeNull();
      expect(emitted.filter((e) => e.event.startsWith('cv:secondary-window:session:'))).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('without a responder the request gives up after 1800 ms and stops listening', async () => {
    vi.useFakeTimers();
    try {
      const { windowFor } = bus(['main', 'dm-window']);
      const pending = requestLiveSession(windowFor('dm-window'), 'dm-window', 'dm-window');
      await vi.advanceTimersByTimeAsync(1799);
      let settled = false;
      void pending.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await pending).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('standing subscription', () => {
  it('hands the stored session at once, then applies and hands every reply with its origin', async () => {
    const { windowFor, emitted } = bus(['main', 'infrastructure-window']);
    const seen: Array<[string, string]> = [];
    const stop = await followLiveSession(windowFor('infrastructure-window'), 'infrastructure-window', (session, origin) => {
      seen.push([session.token, origin]);
    });
    expect(seen).toEqual([['T', 'http://127.0.0.1:3000']]);
    expect(emitted).toEqual([{ label: 'main', event: 'cv:secondary-window:request-session' }]);
    await windowFor('main').emitTo('infrastructure-window', 'cv:secondary-window:session:infrastructure-window', {
      token: 'NEW', role: '', user_id: 9, username: 'u', server_ip: 'box', server_port: '', server_base_url: '',
    });
    await new Promise((r) => setTimeout(r, 5));
    expect(seen.at(-1)).toEqual(['NEW', 'http://box:3000']);
    expect(localStorage.getItem('token')).toBe('NEW');
    expect(localStorage.getItem('role')).toBe('novice');
    expect(localStorage.getItem('user_id')).toBe('9');
    expect(localStorage.getItem('server_base_url')).toBe('http://box:3000');
    stop();
  });
});
