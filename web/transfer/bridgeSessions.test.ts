import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeBrowserChoices } from './bridgeMetadata';
import { convertViewportToRuntimeRect, type Rect } from './bridgeGeometry';
import { BridgeSessionManager, type BridgeContext, type BridgeElement } from './bridgeSessions';
import { BridgeDock, DOCK_DELAYS, type DockEvent } from './bridgeDock';
import { MemoryStorage } from './testing/fakeHost';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Win = { hwnd: string; bounds: Rect; domainMatched?: boolean; title?: string };
const win = (hwnd: string, width = 301, height = 301, extra: Partial<Win> = {}): Win => ({ hwnd, bounds: { left: 80, top: 80, width, height }, ...extra });

const bridge = (policy = 'strict_hwnd', leave = 'close_captured_hwnd', id = 31): BridgeElement => ({
  id,
  name: 'Мост',
  element_type: 'external_bridge',
  metadata_json: JSON.stringify({ start_url: 'https://chat.example.com/', allowed_domain: 'example.com', capture_policy: policy, leave_behavior: leave }),
});

interface Script {
  /** The windows listed at each call (0 is the baseline of a launch). */
  windows: (call: number) => Win[] | Error;
  position?: (args: Record<string, unknown>) => unknown;
  open?: (args: Record<string, unknown>) => unknown;
  detach?: (args: Record<string, unknown>) => unknown;
}

function harness(script: Script, element = bridge(), browser: string | null = 'chrome') {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const scheduled: Array<[string, number]> = [];
  const confirms: Array<{ message: string; options: unknown }> = [];
  const notices: string[] = [];
  const modal: Array<[number, string]> = [];
  let listCalls = 0;
  let confirmAnswer = true;
  const storage = new MemoryStorage();
  const choices = new BridgeBrowserChoices(() => storage);
  if (browser) choices.save(element.id, browser);
  const ctx: BridgeContext = {
    getRoomElements: () => [element],
    getCurrentElementId: () => element.id,
    markSessionUpdated: () => {},
    getTargetViewportRect: () => ({ left: 300, top: 60, width: 900, height: 600 }),
    convertViewportToRuntimeRect: (r) => convertViewportToRuntimeRect(r, 1),
    scheduleProbe: (d = 260) => void scheduled.push(['probe', d]),
    probePending: () => false,
    scheduleAutoSync: (d = 120) => void scheduled.push(['sync', d]),
    scheduleHardDock: (d = 300) => void scheduled.push(['hard', d]),
    clearAutoSyncTimer: () => void scheduled.push(['clear-sync', 0]),
    clearHardDockTimer: () => void scheduled.push(['clear-hard', 0]),
    shouldKeepAboveCorvane: () => true,
    openBridgeBrowserModal: (e, mode) => void modal.push([e.id, mode]),
    tick: async () => {},
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    confirm: async (message, options) => (confirms.push({ message, options }), confirmAnswer),
    notify: async (_title, body) => (notices.push(body), 'shown'),
    now: () => Date.now(),
    log: { log: () => {}, warn: () => {} },
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      switch (cmd) {
        case 'list_external_bridge_windows': {
          const answer = script.windows(listCalls++);
          if (answer instanceof Error) throw answer.message;
          return answer;
        }
        case 'open_external_bridge':
          return script.open ? script.open(args) : { bridge_id: args.bridgeId, browser_id: args.browserId, process_id: 4242 };
        case 'inspect_external_bridge_window':
          return { found: true, visible: true, candidateCount: 1, hwnd: args.preferredHwnd, note: 'по дескриптору' };
        case 'position_external_bridge_window':
          return script.position ? script.position(args) : { applied: true, topmost: true, hwnd: args.preferredHwnd, appliedMode: 'hard-dock' };
        case 'set_external_bridge_detached':
          return script.detach ? script.detach(args) : { applied: true, hwnd: args.preferredHwnd, note: 'ok' };
        case 'close_external_bridge':
          return { bridgeId: args.bridgeId, strategy: args.closeStrategy, closedCount: 1, note: '' };
        case 'list_external_bridge_browsers':
          throw 'нет списка';
        default:
          throw `unknown ${cmd}`;
      }
    },
  };
  const manager = new BridgeSessionManager(ctx, choices);
  return {
    ctx,
    manager,
    element,
    calls,
    scheduled,
    confirms,
    notices,
    modal,
    ofCmd: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    answerConfirm: (yes: boolean) => (confirmAnswer = yes),
  };
}

/** Runs an operation through the fake clock (capture rounds and the settle pause). */
async function run<T>(p: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(10_000);
  return p;
}

describe('launch and capture', () => {
  it('a new marker window seen twice is captured, docked after the settle pause, and the loops armed', async () => {
    const h = harness({ windows: (n) => (n === 0 ? [win('0xA', 1024, 768)] : [win('0xA', 1024, 768), win('0xB')]) });
    expect(await run(h.manager.openElement(h.element, 'chrome'))).toBe(true);
    expect(h.ofCmd('open_external_bridge')[0].args).toMatchObject({ bridgeId: 31, browserId: 'chrome', startUrl: 'https://chat.example.com/', viewportLeft: 300, viewportTop: 60, viewportWidth: 301, viewportHeight: 301 });
    // Baseline + two rounds.
    expect(h.ofCmd('list_external_bridge_windows')).toHaveLength(3);
    const s = h.manager.getSession(31)!;
    expect(s).toMatchObject({ state: 'open', shellState: 'attached', capturedHwnd: '0xB', processId: 4242, conflictWindows: [] });
    expect(h.ofCmd('position_external_bridge_window')[0].args).toMatchObject({ preferredHwnd: '0xB', alwaysOnTop: true, viewportWidth: 900, allowBrowserFallback: false });
    expect(h.scheduled.slice(-3)).toEqual([['probe', 180], ['sync', 70], ['hard', 40]]);
    expect(h.manager.getStatusLabel(31, s)).toBe('приклеен');
    expect(h.manager.openingBridgeId).toBeNull();
  });

  it.each([
    ['two markers', 'strict_hwnd', (n: number) => (n === 0 ? [] : [win('0xB'), win('0xC', 320, 290)]), 'Найдено несколько окон-кандидатов. Закройте лишние окна и нажмите «Приклеить».', ['0xB', '0xC']],
    ['a window first seen in the last round', 'strict_hwnd', (n: number) => (n === 20 ? [win('0xB')] : []), 'Окно моста не найдено однозначно. Нажмите «Приклеить» для повторного захвата.', ['0xB']],
    ['a new 1024×768 domain window under strict rules', 'strict_hwnd', (n: number) => (n === 0 ? [] : [win('0xD', 1024, 768, { domainMatched: true })]), 'Окно моста не найдено однозначно. Нажмите «Приклеить» для повторного захвата.', []],
    ['two domain windows under aggressive rules', 'aggressive_domain', (n: number) => (n === 0 ? [] : [win('0xD', 1024, 768, { domainMatched: true }), win('0xE', 800, 600, { domainMatched: true })]), 'Найдено несколько доменных окон-кандидатов. Закройте лишние окна и нажмите «Приклеить».', ['0xD', '0xE']],
  ])('%s: conflict', async (_what, policy, windows, error, conflicts) => {
    const h = harness({ windows }, bridge(policy));
    expect(await run(h.manager.openElement(h.element, 'chrome'))).toBe(false);
    expect(h.ofCmd('list_external_bridge_windows')).toHaveLength(21);
    const s = h.manager.getSession(31)!;
    expect(s.shellState).toBe('conflict');
    expect(s.conflictWindows.map((w) => w.hwnd)).toEqual(conflicts);
    expect(h.manager.bridgeError).toBe(error);
    expect(h.ofCmd('position_external_bridge_window')).toHaveLength(0);
  });

  it('a 1024×768 domain window is captured under "aggressive_domain"', async () => {
    const h = harness({ windows: (n) => (n === 0 ? [win('0xA', 1024, 768, { domainMatched: true })] : [win('0xA', 1024, 768, { domainMatched: true }), win('0xD', 1024, 768, { domainMatched: true })]) }, bridge('aggressive_domain'));
    expect(await run(h.manager.openElement(h.element, 'chrome'))).toBe(true);
    expect(h.manager.getSession(31)!.capturedHwnd).toBe('0xD');
  });

  it('"manual_attach" captures and leaves it detached; "Приклеить" positions it, else captures again under strict rules', async () => {
    let applied = false;
    let round = 0;
    const h = harness(
      {
        windows: () => (round++ === 0 ? [] : [win('0xB')]),
        position: (a) => ({ applied, hwnd: applied ? a.preferredHwnd : null }),
      },
      bridge('manual_attach'),
    );
    expect(await run(h.manager.openElement(h.element, 'chrome'))).toBe(true);
    expect(h.manager.getSession(31)).toMatchObject({ shellState: 'detached', capturedHwnd: '0xB' });
    expect(h.ofCmd('position_external_bridge_window')).toHaveLength(0);
    expect(h.manager.getStatusLabel(31, h.manager.getSession(31))).toBe('отклеен');

    // The positioning fails: a new capture follows (the marker rule: 0xB is still the one new window).
    await run(h.manager.attachFromUi(h.element));
    expect(h.ofCmd('position_external_bridge_window')).toHaveLength(2);
    expect(h.manager.getSession(31)!.shellState).toBe('conflict');
    applied = true;
    await run(h.manager.attachFromUi(h.element));
    expect(h.manager.getSession(31)!.shellState).toBe('attached');
    expect(h.manager.openingBridgeId).toBeNull();
  });

  it('"Приклеить" before any launch asks to open first', async () => {
    const h = harness({ windows: () => [] });
    await h.manager.attachFromUi(h.element);
    expect(h.manager.bridgeError).toBe('Сначала откройте мост, затем повторите приклеивание.');
    expect(h.calls).toEqual([]);
  });

  it('a second launch during the capture starts no second browser', async () => {
    const h = harness({ windows: (n) => (n === 0 ? [] : [win('0xB')]) });
    const first = h.manager.openElement(h.element, 'chrome');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.manager.getStatusLabel(31, h.manager.getSession(31))).toBe('открываем...');
    expect(await h.manager.openElement(h.element, 'chrome', true)).toBe(true);
    await run(first);
    expect(h.ofCmd('open_external_bridge')).toHaveLength(1);
  });

  it('a failing launch: state failed, shell state conflict, the error in both places', async () => {
    const h = harness({ windows: () => [], open: () => Promise.reject('Браузер «Google Chrome» не найден') });
    expect(await run(h.manager.openElement(h.element, 'chrome'))).toBe(false);
    const s = h.manager.getSession(31)!;
    expect(s).toMatchObject({ state: 'failed', shellState: 'conflict', error: 'Браузер «Google Chrome» не найден', processId: null });
    expect(h.manager.bridgeError).toBe('Браузер «Google Chrome» не найден');
    expect(h.manager.getStatusLabel(31, s)).toBe('ошибка запуска');
  });

  it('a window list failing during an attach\'s capture ends failed, not capturing', async () => {
    let fail = false;
    const h = harness({ windows: (n) => (fail ? new Error('Не удалось перечислить окна Windows') : n === 0 ? [] : [win('0xB'), win('0xC')]) });
    await run(h.manager.openElement(h.element, 'chrome'));
    expect(h.manager.getSession(31)!.shellState).toBe('conflict');
    fail = true;
    await run(h.manager.attachFromUi(h.element));
    expect(h.manager.getSession(31)).toMatchObject({ state: 'failed', shellState: 'conflict', error: 'Не удалось перечислить окна Windows' });
    expect(h.manager.bridgeError).toBe('Не удалось перечислить окна Windows');
    expect(h.manager.openingBridgeId).toBeNull();
    // Not stuck: a new launch runs.
    fail = false;
    await run(h.manager.openElement(h.element, 'chrome', true));
    expect(h.ofCmd('open_external_bridge')).toHaveLength(2);
  });

  it('without metadata nothing opens; the no-session labels', async () => {
    const h = harness({ windows: () => [] }, { id: 31, element_type: 'external_bridge', metadata_json: '{' });
    expect(await h.manager.openElement(h.element, 'chrome')).toBe(false);
    expect(h.manager.bridgeError).toBe('У моста нет корректной стартовой ссылки.');
    expect([h.manager.getStatusLabel(31, null), h.manager.getShellStateLabel(null)]).toEqual(['ожидает запуска', 'idle']);
  });
});

describe('the automatic open and the browser dialog', () => {
  it('without a saved browser the dialog opens once per visit, with only the system browser when the list fails', async () => {
    const h = harness({ windows: () => [] }, bridge(), null);
    await h.manager.ensureSession(h.element);
    await h.manager.ensureSession(h.element);
    expect(h.modal).toEqual([[31, 'open']]);
    expect(h.manager.browserOptions).toEqual([{ id: 'system', label: 'Системный браузер', available: true, path: null }]);
    expect(h.ofCmd('open_external_bridge')).toHaveLength(0);
  });

  it('with a saved browser one automatic open per visit; the mark cleared on leaving opens again', async () => {
    const h = harness({ windows: () => [] });
    await run(h.manager.ensureSession(h.element));
    await run(h.manager.ensureSession(h.element));
    expect(h.ofCmd('open_external_bridge')).toHaveLength(1);
    h.manager.clearAutoEnsure(31);
    await run(h.manager.ensureSession(h.element));
    expect(h.ofCmd('open_external_bridge')).toHaveLength(2);
  });

  it('the domain warning: a notification every time, the question once per element; a refusal launches nothing', async () => {
    const h = harness({ windows: () => [] }, bridge('aggressive_domain'));
    h.answerConfirm(false);
    expect(await h.manager.openBridgeWithWarning(h.element, 'chrome', true)).toBe(false);
    expect(h.ofCmd('open_external_bridge')).toHaveLength(0);
    h.answerConfirm(true);
    await run(h.manager.openBridgeWithWarning(h.element, 'chrome', true));
    await run(h.manager.openBridgeWithWarning(h.element, 'chrome', true));
    expect(h.confirms).toHaveLength(2);
    expect(h.confirms[0]).toEqual({
      message: 'Если в браузере Google Chrome открыты окна example.com, они будут закрыты.\nОстанется только окно моста.\n\nПродолжить?',
      options: { title: 'Предупреждение моста', kind: 'warning', okLabel: 'Продолжить', cancelLabel: 'Отмена' },
    });
    expect(h.notices).toHaveLength(3);
    expect(h.ofCmd('open_external_bridge')).toHaveLength(2);
    // The system browser is never warned about.
    await run(h.manager.openBridgeWithWarning(h.element, 'system', true));
    expect(h.notices).toHaveLength(3);
  });
});

describe('leaving', () => {
  it('"close_domain_windows" closes the captured window and the new domain windows, each by handle, never older ones', async () => {
    let round = 0;
    const h = harness(
      {
        windows: () => {
          const r = round++;
          if (r === 0) return [win('0xOLD', 1024, 768, { domainMatched: true })];
          if (r <= 2) return [win('0xOLD', 1024, 768, { domainMatched: true }), win('0xB')];
          return [win('0xOLD', 1024, 768, { domainMatched: true }), win('0xB', 900, 600, { domainMatched: true }), win('0xPOPUP', 500, 400, { domainMatched: true }), win('0xOTHER', 500, 400)];
        },
      },
      bridge('strict_hwnd', 'close_domain_windows'),
    );
    await run(h.manager.openElement(h.element, 'chrome'));
    await h.manager.applyLeaveBehavior(h.element);
    expect(h.ofCmd('close_external_bridge').map((c) => [c.args.capturedHwnd, c.args.closeStrategy])).toEqual([
      ['0xB', 'captured_hwnd'],
      ['0xPOPUP', 'captured_hwnd'],
    ]);
    expect(h.manager.getSession(31)).toMatchObject({ state: 'open', shellState: 'detached' });
  });

  it('without a session: "close_domain_windows" closes nothing, the default still asks with no handle; bad metadata closes nothing', async () => {
    const domain = harness({ windows: () => [win('0xOLD', 1024, 768, { domainMatched: true })] }, bridge('strict_hwnd', 'close_domain_windows'));
    await domain.manager.applyLeaveBehavior(domain.element);
    expect(domain.ofCmd('close_external_bridge')).toHaveLength(0);
    const plain = harness({ windows: () => [] });
    await plain.manager.applyLeaveBehavior(plain.element);
    expect(plain.ofCmd('close_external_bridge')[0].args).toMatchObject({ processId: null, capturedHwnd: null, closeStrategy: 'captured_hwnd' });
    const bad = harness({ windows: () => [] }, { id: 31, element_type: 'external_bridge', metadata_json: 'x' });
    await bad.manager.applyLeaveBehavior(bad.element);
    expect(bad.calls).toEqual([]);
  });
});

describe('one bridge\'s window commands in turn', () => {
  // A position held by the host while the member detaches or leaves: the detach or close goes out
  // only after it, and its late answer does not dock the window again.
  it.each([
    ['detach', 'set_external_bridge_detached', (h: ReturnType<typeof harness>) => h.manager.detachFromUi(h.element)],
    ['leave', 'close_external_bridge', (h: ReturnType<typeof harness>) => h.manager.applyLeaveBehavior(h.element)],
  ])('a %s while a position call is held stays detached', async (_what, cmd, act) => {
    let release: (v: unknown) => void = () => {};
    let hold = false;
    const h = harness({
      windows: (n) => (n === 0 ? [] : [win('0xB')]),
      position: (args) => (hold ? new Promise((r) => (release = () => r({ applied: true, topmost: true, hwnd: args.preferredHwnd, appliedMode: 'hard-dock' }))) : { applied: true, topmost: true, hwnd: args.preferredHwnd, appliedMode: 'hard-dock' }),
    });
    await run(h.manager.openElement(h.element, 'chrome'));
    expect(h.manager.getSession(31)?.shellState).toBe('attached');
    hold = true;
    const positions = h.ofCmd('position_external_bridge_window').length;
    const held = h.manager.positionWindow(h.element, 4242);
    await vi.advanceTimersByTimeAsync(0);
    // A second pass while one runs starts no second call.
    await h.manager.positionWindow(h.element, 4242);
    expect(h.ofCmd('position_external_bridge_window')).toHaveLength(positions + 1);
    const acting = act(h);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ofCmd(cmd)).toHaveLength(0);
    release(null);
    await held;
    await acting;
    expect(h.calls.map((c) => c.cmd).slice(-2)).toEqual(['position_external_bridge_window', cmd]);
    expect(h.manager.getSession(31)?.shellState).toBe('detached');
    // Its late answer armed no dock pass after the detach stopped them.
    const stopped = h.scheduled.map(([k]) => k).lastIndexOf('clear-hard');
    expect(h.scheduled.slice(stopped + 1).filter(([k]) => k === 'hard' || k === 'sync')).toEqual([]);
    // The next position after the detach is answered as usual.
    hold = false;
    await h.manager.positionWindow(h.element, 4242);
    expect(h.manager.getSession(31)?.shellState).toBe('attached');
  });
});

describe('docking clockwork', () => {
  function dockHarness(minimized = false, script: Partial<Script> = {}) {
    const h = harness({ windows: (n) => (n === 0 ? [] : [win('0xB')]), ...script });
    const armed: Array<[number, number]> = [];
    const state = { minimized, focused: true, current: h.element as BridgeElement | null };
    const dock = new BridgeDock(
      { currentElement: () => state.current, windowSize: () => ({ width: 1280, height: 720 }), windowState: async () => ({ minimized: state.minimized, focused: state.focused }), changed: () => {}, now: () => Date.now() },
      {
        setTimeout: (fn, ms) => (armed.push([ms, 0]), setTimeout(fn, ms)),
        clearTimeout: (id) => clearTimeout(id as number),
        setInterval: (fn, ms) => setInterval(fn, ms),
        clearInterval: (id) => clearInterval(id as number),
        requestAnimationFrame: (fn) => setTimeout(fn, 16),
        cancelAnimationFrame: (id) => clearTimeout(id as number),
      },
    );
    dock.manager = h.manager;
    return { h, dock, state, armed };
  }

  it.each(Object.entries(DOCK_DELAYS) as Array<[DockEvent, [number | null, number | null, number | null]]>)('%s schedules %o', async (event, delays) => {
    const { h, dock } = dockHarness();
    await run(h.manager.openElement(h.element, 'chrome'));
    const spy = { sync: vi.spyOn(dock, 'scheduleAutoSync'), probe: vi.spyOn(dock, 'scheduleProbe'), hard: vi.spyOn(dock, 'scheduleHardDock') };
    dock.onEvent(event);
    expect([spy.sync.mock.calls[0]?.[0] ?? null, spy.probe.mock.calls[0]?.[0] ?? null, spy.hard.mock.calls[0]?.[0] ?? null]).toEqual(delays);
  });

  it('minimising asks for no keep-above and schedules only a probe; leaving the bridge stops every loop', async () => {
    const { h, dock, state } = dockHarness();
    await run(h.manager.openElement(h.element, 'chrome'));
    dock.pageCheck();
    expect(dock.shouldKeepAboveCorvane()).toBe(true);
    state.minimized = true;
    const sync = vi.spyOn(dock, 'scheduleAutoSync');
    const probe = vi.spyOn(dock, 'scheduleProbe');
    await vi.advanceTimersByTimeAsync(300);
    expect(dock.mainWindowMinimized).toBe(true);
    expect(dock.shouldKeepAboveCorvane()).toBe(false);
    expect(probe).toHaveBeenCalledWith(40);
    expect(sync).not.toHaveBeenCalled();

    state.current = null;
    dock.pageCheck();
    expect([dock.probePending, dock.hardDockPending, dock.mainWindowMinimized, dock.dockSurfaceStyle]).toEqual([false, false, false, '']);
  });

  it('while docked the hard-dock pass runs every 300 ms and the probe keeps its own 1200 ms', async () => {
    const { h, dock } = dockHarness();
    await run(h.manager.openElement(h.element, 'chrome'));
    // The page's wiring: the manager's scheduling reaches this dock.
    Object.assign(h.ctx, {
      scheduleProbe: (d?: number) => dock.scheduleProbe(d),
      scheduleAutoSync: (d?: number) => dock.scheduleAutoSync(d),
      scheduleHardDock: (d?: number) => dock.scheduleHardDock(d),
      probePending: () => dock.probePending,
      getTargetViewportRect: () => ({ left: 300, top: 60, width: 900, height: 600 }),
    });
    dock.pageCheck();
    const count = (cmd: string) => h.ofCmd(cmd).length;
    const [inspected, positioned] = [count('inspect_external_bridge_window'), count('position_external_bridge_window')];
    await vi.advanceTimersByTimeAsync(6000);
    const positions = count('position_external_bridge_window') - positioned;
    const probes = count('inspect_external_bridge_window') - inspected;
    expect(positions).toBeGreaterThanOrEqual(18);
    expect(positions).toBeLessThanOrEqual(21);
    expect(probes).toBeGreaterThanOrEqual(4);
    expect(probes).toBeLessThanOrEqual(6);
    dock.dispose();
  });

  // The main window's focus moving while the host still answers a detach: the passes that event
  // arms must not find the bridge docked and position (dock) its window again after the detach.
  it.each(['watch-focus-changed', 'focused', 'blurred'] as DockEvent[])('a %s event during a detach arms no pass that docks the window again', async (event) => {
    let release: () => void = () => {};
    const detaching = new Promise<unknown>((r) => (release = () => r({ applied: true, hwnd: '0xB', note: 'ok' })));
    const { h, dock } = dockHarness(false, { detach: () => detaching });
    Object.assign(h.ctx, {
      scheduleProbe: (d?: number) => dock.scheduleProbe(d),
      scheduleAutoSync: (d?: number) => dock.scheduleAutoSync(d),
      scheduleHardDock: (d?: number) => dock.scheduleHardDock(d),
      clearAutoSyncTimer: () => dock.clearAutoSyncTimer(),
      clearHardDockTimer: () => dock.clearHardDockTimer(),
      probePending: () => dock.probePending,
    });
    // Opened as the page opens it, once per visit.
    await run(h.manager.ensureSession(h.element));
    expect(h.manager.getSession(31)?.shellState).toBe('attached');
    dock.pageCheck();
    const acting = h.manager.detachFromUi(h.element);
    await vi.advanceTimersByTimeAsync(0);
    dock.onEvent(event);
    dock.pageCheck();
    await vi.advanceTimersByTimeAsync(500);
    release();
    await acting;
    await vi.advanceTimersByTimeAsync(3000);
    const cmds = h.calls.map((c) => c.cmd);
    expect(cmds.slice(cmds.lastIndexOf('set_external_bridge_detached') + 1).filter((c) => c === 'position_external_bridge_window')).toEqual([]);
    expect(h.manager.getSession(31)?.shellState).toBe('detached');
    dock.dispose();
  });

  it('a probe pass that finds an inspection running re-arms in 220 ms instead of inspecting', async () => {
    const { h, dock } = dockHarness();
    await run(h.manager.openElement(h.element, 'chrome'));
    const before = h.ofCmd('inspect_external_bridge_window').length;
    h.manager.probingBridgeId = 31;
    const probe = vi.spyOn(dock, 'scheduleProbe');
    await dock.runProbePass();
    expect(probe).toHaveBeenCalledWith(220);
    expect(h.ofCmd('inspect_external_bridge_window')).toHaveLength(before);
  });
});
