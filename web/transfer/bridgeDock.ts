// The chat page's clockwork for a docked bridge: the dock-surface refresh (one computation per
// animation frame), the automatic positioning, the probe loop and the hard-dock loop, the
// watcher of the main window's state, and the delays scheduled after each window event.
import { computeBridgeAnchorRect, computeDockSurfaceStyle, usableElementRect, type Rect } from './bridgeGeometry';
import type { BridgeElement, BridgeSessionManager } from './bridgeSessions';

export const BRIDGE_PROBE_INTERVAL_MS = 1200;
export const BRIDGE_HARD_DOCK_INTERVAL_MS = 300;
export const BRIDGE_HARD_DOCK_BUSY_RETRY_MS = 110;
export const BRIDGE_WINDOW_STATE_POLL_MS = 280;
const PROBE_BUSY_RETRY_MS = 220;

export type DockEvent = 'moved' | 'focused' | 'blurred' | 'page-resize' | 'watch-focus-changed' | 'watch-focus-same' | 'watch-minimized';

/** Delays (positioning, probe, hard dock) after each kind of event; null: not scheduled. */
export const DOCK_DELAYS: Record<DockEvent, [number | null, number | null, number | null]> = {
  moved: [32, 120, 70],
  focused: [42, 90, 85],
  blurred: [28, 66, 72],
  'page-resize': [180, 220, 150],
  'watch-focus-changed': [22, 18, 26],
  'watch-focus-same': [40, 32, 52],
  'watch-minimized': [null, 40, null],
};

type El = { getBoundingClientRect(): DOMRect } | null;

export interface PanelElements {
  panelElement: El;
  viewportElement: El;
  cardElement: El;
  anchorTopLeft: El;
  anchorTopRight: El;
  anchorBottomLeft: El;
  anchorBottomRight: El;
}

export interface DockTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  requestAnimationFrame(fn: () => void): unknown;
  cancelAnimationFrame(id: unknown): void;
  /** Calls fn whenever the element changes size; answers the way to stop. */
  observeSize?(element: NonNullable<El>, fn: () => void): () => void;
}

export interface DockHost {
  currentElement(): BridgeElement | null;
  windowSize(): { width: number; height: number } | null;
  /** The main window's minimised and focused states (either may fail: the old value stays). */
  windowState(): Promise<{ minimized?: boolean; focused?: boolean }>;
  changed(): void;
  now(): number;
}

const emptyPanel = (): PanelElements => ({
  panelElement: null,
  viewportElement: null,
  cardElement: null,
  anchorTopLeft: null,
  anchorTopRight: null,
  anchorBottomLeft: null,
  anchorBottomRight: null,
});

export class BridgeDock {
  dockSurfaceStyle = '';
  bridgeSessionPulse = 0;
  mainWindowFocused = true;
  mainWindowMinimized = false;
  anchorsEverMounted = false;
  panel: PanelElements = emptyPanel();
  /** Dock-surface computations (the benchmark counts them per frame). */
  surfaceComputations = 0;
  manager!: BridgeSessionManager;

  private autoSyncTimer: unknown = null;
  private probeTimer: unknown = null;
  private hardDockTimer: unknown = null;
  private watcher: unknown = null;
  private frame: unknown = null;
  private watching = false;
  /** The size observer of the panel shown (moved to a new panel element when it changes). */
  private sizeWatch: { element: NonNullable<El>; stop: () => void } | null = null;

  constructor(
    private readonly host: DockHost,
    private readonly timers: DockTimers,
  ) {}

  private isCurrentAttached(): BridgeElement | null {
    const e = this.host.currentElement();
    if (!e || e.element_type !== 'external_bridge') return null;
    return this.manager.isAttached(this.manager.getSession(e.id)) ? e : null;
  }

  // ---- geometry ----------------------------------------------------------------------------

  refreshDockSurfaceNow(): void {
    this.surfaceComputations++;
    const size = this.host.windowSize();
    this.dockSurfaceStyle = size ? computeDockSurfaceStyle(this.panel.panelElement, size.width, size.height) : '';
  }

  scheduleDockSurfaceRefresh(): void {
    if (this.frame !== null) this.timers.cancelAnimationFrame(this.frame);
    this.frame = this.timers.requestAnimationFrame(() => {
      this.frame = null;
      const before = this.dockSurfaceStyle;
      this.refreshDockSurfaceNow();
      if (before !== this.dockSurfaceStyle) this.host.changed();
    });
  }

  getTargetViewportRect(): Rect | null {
    if (this.dockSurfaceStyle === '') this.refreshDockSurfaceNow();
    const p = this.panel;
    const result = computeBridgeAnchorRect({
      dockSurfaceRect: usableElementRect(p.viewportElement?.getBoundingClientRect()),
      cardElement: p.cardElement,
      anchorsEverMounted: this.anchorsEverMounted,
      anchorTopLeft: p.anchorTopLeft,
      anchorTopRight: p.anchorTopRight,
      anchorBottomLeft: p.anchorBottomLeft,
      anchorBottomRight: p.anchorBottomRight,
    });
    this.anchorsEverMounted = result.anchorsEverMounted;
    return result.rect;
  }

  shouldKeepAboveCorvane(): boolean {
    const e = this.host.currentElement();
    return !!e && e.element_type === 'external_bridge' && !this.mainWindowMinimized;
  }

  markSessionUpdated(): void {
    this.bridgeSessionPulse = this.host.now();
    this.host.changed();
    this.scheduleDockSurfaceRefresh();
  }

  setPanelElements(elements: Partial<PanelElements>): void {
    this.panel = { ...this.panel, ...elements };
    this.watchPanelSize();
  }

  /**
   * The content area can change size without the window doing so (a side panel opens, the voice
   * block appears): the dock surface follows on the next frame, and with it the next positioning.
   */
  private watchPanelSize(): void {
    const element = this.panel.panelElement;
    if (this.sizeWatch?.element === element) return;
    this.sizeWatch?.stop();
    this.sizeWatch = null;
    if (element && this.timers.observeSize) this.sizeWatch = { element, stop: this.timers.observeSize(element, () => this.scheduleDockSurfaceRefresh()) };
  }

  // ---- timers ------------------------------------------------------------------------------

  scheduleAutoSync(delay = 120): void {
    this.clearAutoSyncTimer();
    const e = this.isCurrentAttached();
    if (!e) return;
    const pid = this.manager.getSession(e.id)?.processId ?? null;
    this.autoSyncTimer = this.timers.setTimeout(() => {
      this.autoSyncTimer = null;
      void this.manager.positionWindow(e, pid);
    }, delay);
  }

  scheduleProbe(delay = 260): void {
    this.clearProbeTimer();
    this.probeTimer = this.timers.setTimeout(() => {
      this.probeTimer = null;
      void this.runProbePass();
    }, delay);
  }

  scheduleHardDock(delay = BRIDGE_HARD_DOCK_INTERVAL_MS): void {
    this.clearHardDockTimer();
    if (!this.isCurrentAttached()) return;
    this.hardDockTimer = this.timers.setTimeout(() => {
      this.hardDockTimer = null;
      void this.runHardDockPass();
    }, delay);
  }

  clearAutoSyncTimer(): void {
    if (this.autoSyncTimer !== null) this.timers.clearTimeout(this.autoSyncTimer);
    this.autoSyncTimer = null;
  }
  clearProbeTimer(): void {
    if (this.probeTimer !== null) this.timers.clearTimeout(this.probeTimer);
    this.probeTimer = null;
  }
  clearHardDockTimer(): void {
    if (this.hardDockTimer !== null) this.timers.clearTimeout(this.hardDockTimer);
    this.hardDockTimer = null;
  }

  get probePending(): boolean {
    return this.probeTimer !== null;
  }
  get hardDockPending(): boolean {
    return this.hardDockTimer !== null;
  }

  async runProbePass(): Promise<void> {
    const e = this.isCurrentAttached();
    if (!e) return;
    const m = this.manager;
    if (m.openingBridgeId === e.id || m.probingBridgeId === e.id) {
      this.scheduleProbe(PROBE_BUSY_RETRY_MS);
      return;
    }
    const s = m.getSession(e.id);
    await m.inspectWindow(e, s?.processId ?? null, s?.capturedHwnd ?? null, false);
    if (m.getSession(e.id)?.state === 'open' && this.host.currentElement()?.id === e.id) this.scheduleProbe(BRIDGE_PROBE_INTERVAL_MS);
  }

  async runHardDockPass(): Promise<void> {
    const e = this.isCurrentAttached();
    if (!e) return;
    const m = this.manager;
    if (m.openingBridgeId === e.id || m.probingBridgeId === e.id || m.positioningBridgeId === e.id) {
      this.scheduleHardDock(BRIDGE_HARD_DOCK_BUSY_RETRY_MS);
      return;
    }
    await m.positionWindow(e, m.getSession(e.id)?.processId ?? null);
    if (this.host.currentElement()?.id === e.id) this.scheduleHardDock(BRIDGE_HARD_DOCK_INTERVAL_MS);
  }

  /** Schedules the three passes with the delays of an event. */
  onEvent(event: DockEvent): void {
    if (event === 'page-resize') this.scheduleDockSurfaceRefresh();
    const [sync, probe, hard] = DOCK_DELAYS[event];
    if (sync !== null) this.scheduleAutoSync(sync);
    if (probe !== null) this.scheduleProbe(probe);
    if (hard !== null) this.scheduleHardDock(hard);
  }

  focusChanged(focused: boolean): void {
    this.mainWindowFocused = focused;
    this.markSessionUpdated();
    this.onEvent(focused ? 'focused' : 'blurred');
  }

  // ---- the watcher and the page check --------------------------------------------------------

  private startWatcher(): void {
    if (this.watcher !== null) return;
    this.watcher = this.timers.setInterval(() => void this.watchOnce(), BRIDGE_WINDOW_STATE_POLL_MS);
  }

  private stopWatcher(): void {
    if (this.watcher !== null) this.timers.clearInterval(this.watcher);
    this.watcher = null;
  }

  async watchOnce(): Promise<void> {
    const e = this.host.currentElement();
    if (!e || e.element_type !== 'external_bridge') {
      this.mainWindowMinimized = false;
      this.mainWindowFocused = true;
      return;
    }
    if (this.watching) return;
    this.watching = true;
    let state: { minimized?: boolean; focused?: boolean } = {};
    try {
      state = await this.host.windowState();
    } catch {
      state = {};
    } finally {
      this.watching = false;
    }
    const minimized = typeof state.minimized === 'boolean' ? state.minimized : this.mainWindowMinimized;
    const focused = typeof state.focused === 'boolean' ? state.focused : this.mainWindowFocused;
    if (minimized === this.mainWindowMinimized && focused === this.mainWindowFocused) return;
    const focusChanged = focused !== this.mainWindowFocused;
    this.mainWindowMinimized = minimized;
    this.mainWindowFocused = focused;
    this.markSessionUpdated();
    this.onEvent(minimized ? 'watch-minimized' : focusChanged ? 'watch-focus-changed' : 'watch-focus-same');
  }

  /** Runs whenever the element list, the current element or a loop's pending state changes. */
  pageCheck(): void {
    const e = this.host.currentElement();
    if (e && e.element_type === 'external_bridge') {
      void this.manager.ensureSession(e);
      if (this.manager.isAttached(this.manager.getSession(e.id))) {
        if (!this.probePending) this.scheduleProbe(180);
        if (!this.hardDockPending) this.scheduleHardDock(220);
      }
      this.startWatcher();
      this.scheduleDockSurfaceRefresh();
      return;
    }
    this.panel = emptyPanel();
    this.watchPanelSize();
    this.anchorsEverMounted = false;
    this.dockSurfaceStyle = '';
    this.clearAutoSyncTimer();
    this.clearProbeTimer();
    this.clearHardDockTimer();
    this.stopWatcher();
    this.mainWindowMinimized = false;
  }

  dispose(): void {
    this.sizeWatch?.stop();
    this.sizeWatch = null;
    this.clearAutoSyncTimer();
    this.clearProbeTimer();
    this.clearHardDockTimer();
    this.stopWatcher();
    if (this.frame !== null) this.timers.cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
