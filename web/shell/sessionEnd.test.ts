// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, installStorage, removeInternals, type MemoryStorage } from './testing/memoryStorage';
import {
  SESSION_EXPIRED_TEXT,
  endSession,
  followSessionEnd,
  noteRefusedToken,
  onSessionEnded,
  takeSessionNotice,
  type SessionEnd,
} from './sessionEnd';

let local: MemoryStorage;
const flush = () => new Promise((r) => setTimeout(r, 10));
const stops: Array<() => void> = [];
function listen(): SessionEnd[] {
  const heard: SessionEnd[] = [];
  stops.push(onSessionEnded((end) => heard.push(end)));
  return heard;
}

beforeEach(() => {
  ({ local } = installStorage());
  local.setItem('token', 'tok-a');
  local.setItem('username', 'member');
  local.setItem('user_id', '4');
});
afterEach(() => {
  while (stops.length) stops.pop()?.();
});

describe('a refused token ends its session once', () => {
  const cases: Array<{ name: string; calls: Array<[number, string | null]>; ends: number; tokenLeft: string | null }> = [
    { name: 'many 401s for the stored token', calls: [[401, 'tok-a'], [401, 'tok-a'], [401, null], [401, 'tok-a']], ends: 1, tokenLeft: null },
    { name: 'refusals that are not about the token', calls: [[403, 'tok-a'], [500, 'tok-a'], [404, null], [200, 'tok-a']], ends: 0, tokenLeft: 'tok-a' },
    { name: "a late 401 of an earlier member's token", calls: [[401, 'tok-old']], ends: 0, tokenLeft: 'tok-a' },
    { name: 'a 401 whose request carried no token name', calls: [[401, null]], ends: 1, tokenLeft: null },
  ];
  it.each(cases)('$name', async ({ calls, ends, tokenLeft }) => {
    const heard = listen();
    const answers = calls.map(([status, token]) => noteRefusedToken(status, token));
    await flush();
    expect(heard).toHaveLength(ends);
    expect(heard.every((e) => e.reason === 'expired' && e.memberId === '4')).toBe(true);
    expect(local.getItem('token')).toBe(tokenLeft);
    // Every 401 is taken as the token's refusal, so no caller shows an error of its own for it.
    expect(answers).toEqual(calls.map(([status]) => status === 401));
  });

  it('after signing in again, the new session ends on its own first 401', async () => {
    const heard = listen();
    noteRefusedToken(401, 'tok-a');
    local.setItem('token', 'tok-b');
    noteRefusedToken(401, 'tok-a');
    noteRefusedToken(401, 'tok-b');
    noteRefusedToken(401, 'tok-b');
    await flush();
    expect(heard.map((e) => e.reason)).toEqual(['expired', 'expired']);
  });
});

describe('every window hears an end once', () => {
  it('an end announced by another window reaches this one by its channel and by the storage change, once', async () => {
    const heard = listen();
    // Another window: its own channel object, and the storage event the browser raises here.
    const other = new BroadcastChannel('cv-session-end');
    const end = { id: 'e1', reason: 'sign-out', memberId: '4', at: Date.now() + 1 };
    other.postMessage(end);
    local.setItem('session_end', JSON.stringify(end));
    window.dispatchEvent(new StorageEvent('storage', { key: 'session_end' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'token' }));
    await flush();
    other.close();
    expect(heard).toEqual([end]);
  });

  it("inside the host, the end also goes out as the host's event, and one heard that way counts once", async () => {
    const host = installInternals({ 'plugin:event|listen': 7, 'plugin:event|unlisten': null, 'plugin:event|emit': null });
    let sink: (event: string, payload: unknown) => void = () => {};
    host.addEventSink = (s) => void (sink = s);
    try {
      const heard = listen();
      await flush();
      const end = endSession('sign-out');
      await flush();
      expect(host.calls.filter((c) => c.cmd === 'plugin:event|emit').map((c) => c.args)).toEqual([{ event: 'cv:session-end', payload: end }]);
      // The host echoes it back, and another window's end arrives by the host alone.
      sink('cv:session-end', end);
      const other = { id: 'from-dm', reason: 'expired', memberId: '4', at: Date.now() + 1 };
      sink('cv:session-end', other);
      expect(heard.map((e) => e.id)).toEqual([end.id, 'from-dm']);
    } finally {
      while (stops.length) stops.pop()?.();
      removeInternals();
    }
  });

  it('sign-out takes the token and the login; another member signing in keeps the new token', () => {
    endSession('sign-out');
    expect([local.getItem('token'), local.getItem('username'), local.getItem('user_id')]).toEqual([null, null, '4']);
    local.setItem('token', 'tok-b');
    const end = endSession('other-member', '4');
    expect(local.getItem('token')).toBe('tok-b');
    expect(end.memberId).toBe('4');
  });

  it('an end announced before the listener began is not its session (still on its way through the channel)', async () => {
    const other = new BroadcastChannel('cv-session-end');
    const before = { id: 'old', reason: 'other-member', memberId: '4', at: Date.now() - 50 };
    const heard = listen();
    other.postMessage(before);
    other.postMessage({ ...before, id: 'new', at: Date.now() + 1 });
    await flush();
    other.close();
    expect(heard.map((e) => e.id)).toEqual(['new']);
  });

  it('ignores a stored record that is not an end', async () => {
    const heard = listen();
    for (const text of ['{', '{"id":"x","reason":"holiday"}', '"sign-out"']) {
      local.setItem('session_end', text);
      window.dispatchEvent(new StorageEvent('storage', { key: 'session_end' }));
    }
    await flush();
    expect(heard).toEqual([]);
  });
});

describe('how each window follows the end', () => {
  function follower(windowLabel: string, closeWindow: () => Promise<void> = async () => {}) {
    const steps: string[] = [];
    const warn = vi.fn();
    stops.push(
      followSessionEnd({
        windowLabel,
        toSignIn: () => steps.push('sign-in'),
        hide: () => steps.push('hide'),
        closeWindow: async () => {
          steps.push('close');
          await closeWindow();
        },
        log: { warn },
      }),
    );
    return { steps, warn };
  }

  const cases: Array<{ label: string; reason: 'sign-out' | 'other-member' | 'expired'; steps: string[]; notice: string }> = [
    { label: 'main', reason: 'expired', steps: ['sign-in'], notice: SESSION_EXPIRED_TEXT },
    { label: 'main', reason: 'sign-out', steps: [], notice: '' },
    { label: 'main', reason: 'other-member', steps: [], notice: '' },
    { label: 'dm-window', reason: 'sign-out', steps: ['hide', 'close'], notice: '' },
    { label: 'settings-v2-window', reason: 'other-member', steps: ['hide', 'close'], notice: '' },
    { label: 'infrastructure-window', reason: 'expired', steps: ['hide', 'close'], notice: '' },
  ];
  it.each(cases)('$label on $reason', async ({ label, reason, steps, notice }) => {
    const f = follower(label);
    endSession(reason);
    await flush();
    expect(f.steps).toEqual(steps);
    expect(takeSessionNotice()).toBe(notice);
    // The notice is shown once.
    expect(takeSessionNotice()).toBe('');
  });

  it('a window the host cannot close stays hidden and says why in the log', async () => {
    const f = follower('dm-window', async () => {
      throw new Error('refused');
    });
    endSession('sign-out');
    await flush();
    expect(f.steps).toEqual(['hide', 'close']);
    expect(f.warn).toHaveBeenCalledTimes(1);
  });
});
