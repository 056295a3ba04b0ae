import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatSocketHub, RECOVERY_KEY, readLastRecoveryReload, redactSocketUrl } from './chatSocketHub';
import { FakeSocket, memoryStorage, quietLog } from './testing/fakeSocket';
import { silenceProductionConsole } from '$shell/consoleCapture';

type HubLog = Pick<Console, 'log' | 'warn' | 'error'>;

function setup(opts: { storage?: Storage; opened?: () => unknown; log?: HubLog; onlineUserIds?: () => readonly unknown[] } = {}) {
  const sockets: FakeSocket[] = [];
  const tabStorage = opts.storage ?? memoryStorage();
  const calls = { reload: 0, draft: 0, lost: [] as string[], frames: [] as unknown[], unopened: 0 };
  const hub = new ChatSocketHub({
    url: () => 'ws://127.0.0.1:3000/api/chat/ws?token=secret',
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    dispatch: (frame) => {
      calls.frames.push(frame);
      if (frame.type === 'explode') throw new Error('owner failed');
    },
    opened: opts.opened,
    lost: (kind) => calls.lost.push(kind),
    closedUnopened: () => calls.unopened++,
    saveDraft: () => calls.draft++,
    reload: () => calls.reload++,
    tabStorage,
    now: () => Date.now(),
    onlineUserIds: opts.onlineUserIds,
    log: opts.log ?? quietLog,
  });
  const last = () => sockets[sockets.length - 1];
  return { hub, sockets, last, calls, tabStorage };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('ChatSocketHub connection', () => {
  it('sends a heartbeat every second while open, on the clock\'s whole seconds, the first at the next one', () => {
    const { hub, last } = setup();
    hub.connect();
    last().open();
    expect(last().sent).toEqual([]);
    vi.advanceTimersByTime(999);
    expect(last().types()).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(2000);
    expect(last().types()).toEqual(['heartbeat', 'heartbeat', 'heartbeat']);
  });

  it('opened between two seconds, sends the first heartbeat at the next whole second', () => {
    vi.advanceTimersByTime(400);
    const { hub, last } = setup();
    hub.connect();
    last().open();
    vi.advanceTimersByTime(599);
    expect(last().types()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(last().types()).toEqual(['heartbeat']);
    vi.advanceTimersByTime(1000);
    expect(last().types()).toEqual(['heartbeat', 'heartbeat']);
  });

  it('stops the heartbeat at close and reconnects 3 s after it, once', () => {
    const { hub, sockets, last, calls } = setup();
    hub.connect();
    last().open();
    last().drop();
    expect(hub.connected).toBe(false);
    expect(calls.lost).toEqual(['close']);
    vi.advanceTimersByTime(2999);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    expect(sockets[0].sent).toEqual([]);
  });

  it('asks about its token only for the attempts that closed without opening', () => {
    const { hub, last, calls } = setup();
    hub.connect();
    last().drop();
    vi.advanceTimersByTime(3000);
    last().drop();
    expect(calls.unopened).toBe(2);
    vi.advanceTimersByTime(3000);
    last().open();
    last().drop();
    expect(calls.unopened).toBe(2);
  });

  it('error followed by close: one reconnect, 3 s after the close', () => {
    const { hub, sockets, last } = setup();
    hub.connect();
    last().open();
    last().fail();
    vi.advanceTimersByTime(1500);
    last().drop();
    vi.advanceTimersByTime(2999);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(2);
  });

  it('a first connection that never opens keeps retrying every 3 s without reload', () => {
    const { hub, sockets, calls } = setup();
    hub.connect();
    for (let i = 0; i < 30; i++) {
      sockets[sockets.length - 1].drop();
      vi.advanceTimersByTime(3000);
    }
    expect(sockets).toHaveLength(31);
    expect(hub.disconnectStart).toBeNull();
    expect(calls.reload).toBe(0);
  });

  it('send answers false on a closed socket and queues nothing', () => {
    const { hub, last } = setup();
    hub.connect();
    expect(hub.send({ type: 'typing_start' })).toBe(false);
    last().open();
    expect(hub.send({ content: 'x' })).toBe(true);
    last().drop();
    expect(hub.send({ content: 'y' })).toBe(false);
    expect(last().sent).toEqual([{ content: 'x' }]);
  });

  it('teardown closes without reconnect and without outage bookkeeping', () => {
    const { hub, sockets, last, calls } = setup();
    hub.connect();
    last().open();
    hub.teardown();
    expect(last().closedByPage).toBe(true);
    last().drop(); // handlers were removed
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(1);
    expect(hub.disconnectStart).toBeNull();
    expect(calls.lost).toEqual([]);
    hub.connect();
    expect(sockets).toHaveLength(1);
  });

  it('runs the open work after the heartbeat is set, and survives its failure', async () => {
    const opened = vi.fn(() => Promise.reject(new Error('boom')));
    const { hub, last } = setup({ opened });
    hub.connect();
    last().open();
    await vi.advanceTimersByTimeAsync(1000);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(last().types()).toEqual(['heartbeat']);
  });

  it('a frame that is no JSON, or whose owner throws, is skipped and the socket stays', async () => {
    const { hub, last, calls } = setup();
    hub.connect();
    last().open();
    last().deliver('{not json');
    last().deliver('[1,2]');
    last().deliver({ type: 'explode' });
    last().deliver({ type: 'typing_update' });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.frames).toEqual([{ type: 'explode' }, { type: 'typing_update' }]);
    expect(hub.connected).toBe(true);
  });

  it("writes a frame's lines about its author where the log prints them, and neither builds them nor scans the online list where it drops them", async () => {
    // The production console's own silent function, as the page's console has it.
    const saved = { log: console.log, info: console.info, debug: console.debug, muted: globalThis.__corvaneProductionConsoleMuted };
    delete globalThis.__corvaneProductionConsoleMuted;
    silenceProductionConsole();
    const silentLine = console.log;
    Object.assign(console, { log: saved.log, info: saved.info, debug: saved.debug });
    globalThis.__corvaneProductionConsoleMuted = saved.muted;

    const printed: unknown[][] = [];
    const cases = [
      {
        name: 'printing',
        log: { ...quietLog, log: (...args: unknown[]) => void printed.push(args) },
        lines: [
          ['📩 WebSocket сообщение:', { user_id: 7, content: 'x' }],
          ['🔍 user_id из сообщения:', 7],
          ['🟢 Текущий onlineUsers:', ['3', '7']],
          ['✅ Включает ли user_id:', true],
        ],
        scans: 1,
      },
      { name: 'silent', log: { ...quietLog, log: silentLine }, lines: [], scans: 0 },
    ];
    for (const c of cases) {
      let scans = 0;
      const { hub, last, calls } = setup({ log: c.log, onlineUserIds: () => (scans++, ['3', '7']) });
      hub.connect();
      last().open();
      printed.length = 0;
      last().deliver({ user_id: 7, content: 'x' });
      await vi.advanceTimersByTimeAsync(0);
      expect(calls.frames, c.name).toEqual([{ user_id: 7, content: 'x' }]);
      expect(printed, c.name).toEqual(c.lines);
      expect(scans, c.name).toBe(c.scans);
      hub.teardown();
    }
  });
});

describe('ChatSocketHub outage reload', () => {
  // Each case: outage length (ms), last recovery reload (ms before the reconnect, or null), reload?
  const cases: Array<[string, number, number | null, boolean]> = [
    ['59 s outage', 59_000, null, false],
    ['60 s outage', 60_000, null, true],
    ['long outage, previous recovery 30 s ago', 120_000, 30_000, false],
    ['long outage, previous recovery 61 s ago', 120_000, 61_000, true],
  ];
  it.each(cases)('%s', (_name, outage, lastAgo, reloads) => {
    const storage = memoryStorage();
    const { hub, last, calls, tabStorage } = setup({ storage });
    hub.connect();
    last().open();
    const dropAt = Date.now();
    if (lastAgo !== null) hub.lastRecoveryReload = dropAt + outage - lastAgo;
    last().drop();
    vi.setSystemTime(dropAt + outage - 3000);
    vi.advanceTimersByTime(3000);
    last().open();
    vi.advanceTimersByTime(999);
    expect(calls.reload).toBe(0);
    vi.advanceTimersByTime(1);
    expect(calls.reload).toBe(reloads ? 1 : 0);
    expect(calls.draft).toBe(reloads ? 1 : 0);
    expect(tabStorage.getItem(RECOVERY_KEY)).toBe(reloads ? String(Date.now()) : null);
  });

  it('a close within the second before the reload cancels it; the next open judges the new outage alone', () => {
    const { hub, last, calls } = setup();
    hub.connect();
    last().open();
    last().drop();
    vi.advanceTimersByTime(70_000); // reconnect attempts all fail...
    // the retries are new sockets that close again
    last().open(); // ...until this one opens after a 70 s outage: reload armed
    vi.advanceTimersByTime(500);
    last().drop();
    vi.advanceTimersByTime(3000);
    last().open(); // new outage of 3.5 s: no reload
    vi.advanceTimersByTime(5000);
    expect(calls.reload).toBe(0);
  });

  it('the outage starts at the first error or close, not at later ones', () => {
    const { hub, last } = setup();
    hub.connect();
    last().open();
    const start = Date.now();
    last().fail();
    vi.advanceTimersByTime(500);
    last().drop();
    expect(hub.disconnectStart).toBe(start);
  });

  it('reads the last recovery reload from tab storage; nonsense counts as none', () => {
    expect(readLastRecoveryReload(memoryStorage({ [RECOVERY_KEY]: '1765800000000' }))).toBe(1765800000000);
    for (const bad of ['', 'abc', '0', '-5', 'Infinity']) {
      expect(readLastRecoveryReload(memoryStorage({ [RECOVERY_KEY]: bad }))).toBe(0);
    }
    expect(readLastRecoveryReload(null)).toBe(0);
  });

  it('hides the token in the address it writes to the console', () => {
    expect(redactSocketUrl('wss://a.example/api/chat/ws?token=abc.def')).toBe('wss://a.example/api/chat/ws?token=***');
    expect(redactSocketUrl('ws://h/api/chat/ws')).toBe('ws://h/api/chat/ws');
  });
});
