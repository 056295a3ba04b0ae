// The chat page's bridge elements: the session manager and its docking clockwork, the browser
// dialog and the edit dialog, the window events and Ctrl+0. One instance lives with the page;
// the components read it through `bridgeRevision` and call back into it.
import { writable } from 'svelte/store';
import type { RoomElement } from '$chat/rooms';
import { registerPopup } from '$chat/windowListeners';
import { invoke } from '$lib/native/core';
import { listen, type UnlistenFn } from '$lib/native/event';
import { confirm as nativeConfirm, message as nativeMessage } from '$lib/native/plugins/dialog';
import { getCurrentWindow } from '$lib/native/window';
import { apiPath, jsonHeaders } from '$shell/rest';
import { localStore } from '$shell/storage';
import { convertViewportToRuntimeRect } from './bridgeGeometry';
import { BridgeBrowserChoices, buildBridgeMetadataJson, normalizeCapturePolicy, normalizeLeaveBehavior, readBridgeMetadata, type CapturePolicy, type LeaveBehavior } from './bridgeMetadata';
import { BridgeDock, type DockTimers } from './bridgeDock';
import { BridgeSessionManager, type BridgeContext, type BridgeElement } from './bridgeSessions';

export interface BridgeHost {
  apiUrl(): string;
  token(): string;
  role(): string;
  elements(): readonly RoomElement[];
  currentElementId(): number | null;
  /** The page's element list gets the saved name and settings. */
  updateElement(id: number, change: { name: string; metadata_json: string }): void;
}

export interface BrowserModalState {
  element: BridgeElement;
  mode: 'open' | 'settings';
  selectedBrowserId: string;
}

export interface EditDialogState {
  element: BridgeElement;
  name: string;
  startUrl: string;
  allowedDomain: string;
  capturePolicy: CapturePolicy;
  leaveBehavior: LeaveBehavior;
}

/** Moves on with every change the bridge components draw. */
export const bridgeRevision = writable(0);

const browserTimers: DockTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  requestAnimationFrame: (fn) => requestAnimationFrame(() => fn()),
  cancelAnimationFrame: (id) => cancelAnimationFrame(id as number),
  observeSize: (element, fn) => {
    if (typeof ResizeObserver === 'undefined') return () => {};
    const observer = new ResizeObserver(() => fn());
    observer.observe(element as Element);
    return () => observer.disconnect();
  },
};

async function webNotify(title: string, body: string): Promise<'shown' | 'fallback' | 'no-notify'> {
  const N = typeof window !== 'undefined' ? (window as { Notification?: typeof Notification }).Notification : undefined;
  if (!N) return 'fallback';
  let permission = N.permission;
  if (permission === 'default') permission = await N.requestPermission();
  if (permission !== 'granted') return 'no-notify';
  new N(title, { body });
  return 'shown';
}

export class BridgePage {
  readonly manager: BridgeSessionManager;
  readonly dock: BridgeDock;
  browserModal: BrowserModalState | null = null;
  edit: EditDialogState | null = null;
  private stops: Array<() => void> = [];
  private popup: (() => void) | null = null;
  private mounted = false;

  constructor(
    private readonly host: BridgeHost,
    private readonly log: Pick<Console, 'log' | 'warn'> = console,
    deps: { timers?: DockTimers; invoke?: BridgeContext['invoke'] } = {},
  ) {
    this.dock = new BridgeDock(
      {
        currentElement: () => this.currentElement(),
        windowSize: () => (typeof window === 'undefined' ? null : { width: window.innerWidth, height: window.innerHeight }),
        windowState: () => this.windowState(),
        changed: () => this.changed(),
        now: () => Date.now(),
      },
      deps.timers ?? browserTimers,
    );
    const dock = this.dock;
    const ctx: BridgeContext = {
      getRoomElements: () => host.elements(),
      getCurrentElementId: () => host.currentElementId(),
      markSessionUpdated: () => dock.markSessionUpdated(),
      getTargetViewportRect: () => dock.getTargetViewportRect(),
      convertViewportToRuntimeRect: (r) => convertViewportToRuntimeRect(r),
      scheduleProbe: (d) => dock.scheduleProbe(d),
      probePending: () => dock.probePending,
      scheduleAutoSync: (d) => dock.scheduleAutoSync(d),
      scheduleHardDock: (d) => dock.scheduleHardDock(d),
      clearAutoSyncTimer: () => dock.clearAutoSyncTimer(),
      clearHardDockTimer: () => dock.clearHardDockTimer(),
      shouldKeepAboveCorvane: () => dock.shouldKeepAboveCorvane(),
      openBridgeBrowserModal: (e, mode) => this.openBridgeBrowserModal(e, mode),
      tick: () => new Promise((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0))),
      invoke: deps.invoke ?? ((cmd, args) => invoke(cmd, args)),
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      confirm: (message, options) => nativeConfirm(message, options),
      notify: webNotify,
      now: () => Date.now(),
      log,
    };
    this.manager = new BridgeSessionManager(ctx, new BridgeBrowserChoices(() => localStore()));
    dock.manager = this.manager;
  }

  changed(): void {
    bridgeRevision.update((n) => n + 1);
  }

  currentElement(): BridgeElement | null {
    const id = this.host.currentElementId();
    return this.host.elements().find((e) => e.id === id) ?? null;
  }

  private async windowState(): Promise<{ minimized?: boolean; focused?: boolean }> {
    const w = getCurrentWindow();
    const [minimized, focused] = await Promise.allSettled([w.isMinimized(), w.isFocused()]);
    return {
      minimized: minimized.status === 'fulfilled' ? minimized.value : undefined,
      focused: focused.status === 'fulfilled' ? focused.value : undefined,
    };
  }

  // ---- life with the page --------------------------------------------------------------------

  async mount(): Promise<void> {
    this.mounted = true;
    this.manager.loadBrowserChoices();
    void this.manager.ensureBrowserOptions();
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && (e.code === 'Digit0' || e.code === 'Numpad0')) {
        e.preventDefault();
        void this.manager.triggerManualWindowProbe('local-hotkey');
      }
    };
    const onScroll = () => this.dock.scheduleDockSurfaceRefresh();
    const onResize = () => this.dock.onEvent('page-resize');
    window.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    this.stops.push(() => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    });
    const events: Array<[string, string, (payload: unknown) => void]> = [
      ['cv://window-moved', 'move', () => this.dock.onEvent('moved')],
      ['cv://window-resized', 'resize', () => this.dock.onEvent('moved')],
      ['cv://window-scale-changed', 'scale-change', () => this.dock.onEvent('moved')],
      ['cv://window-focused', 'focus', () => this.dock.focusChanged(true)],
      ['cv://window-blurred', 'blur', () => this.dock.focusChanged(false)],
      ['corvane://bridge-hotkey-ctrl0', 'bridge-hotkey-ctrl0', (payload) => this.globalHotkey(payload)],
    ];
    for (const [event, short, handler] of events) {
      let stop: UnlistenFn;
      try {
        const label = event.startsWith('cv://') ? getCurrentWindow().label : null;
        stop = await listen(event, (e) => handler(e.payload), label ? { target: { kind: 'WebviewWindow', label } } : {});
      } catch (error) {
        this.log.warn(`🌉 [bridge] не удалось подписаться на ${short}:`, error);
        continue;
      }
      if (!this.mounted) stop();
      else this.stops.push(stop);
    }
  }

  private globalHotkey(payload: unknown): void {
    const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
    const orNull = (v: unknown) => (v === undefined ? null : v);
    const b = p.bounds && typeof p.bounds === 'object' ? (p.bounds as Record<string, unknown>) : null;
    this.log.log('🌉 [bridge] global hotkey Ctrl+0 received:', {
      triggeredAt: typeof p.triggeredAt === 'number' ? p.triggeredAt : 0,
      hwnd: orNull(p.hwnd),
      processId: orNull(p.processId),
      processExecutable: orNull(p.processExecutable),
      title: orNull(p.title),
      className: orNull(p.className),
      bounds: b ? { left: Number(b.left) || 0, top: Number(b.top) || 0, width: Number(b.width) || 0, height: Number(b.height) || 0 } : null,
    });
    void this.manager.triggerManualWindowProbe('global-hotkey');
  }

  dispose(): void {
    this.mounted = false;
    for (const stop of this.stops.splice(0)) stop();
    this.popup?.();
    this.popup = null;
    this.dock.dispose();
  }

  // ---- the element switch --------------------------------------------------------------------

  async releaseOnLeave(element: BridgeElement): Promise<void> {
    await this.manager.applyLeaveBehavior(element);
  }

  clearAutoOpen(element: BridgeElement): void {
    this.manager.clearAutoEnsure(element.id);
  }

  /** The context menu's two bridge entries. */
  menuItems(element: BridgeElement, role: string): Array<{ label: string; enabled: boolean; run(): void }> {
    return [
      { label: 'Локальный браузер моста', enabled: true, run: () => this.openBridgeBrowserModal(element, 'settings') },
      { label: 'Редактировать мост', enabled: role === 'super-admin', run: () => this.openBridgeEditDialog(element) },
    ];
  }

  // ---- dialogs -------------------------------------------------------------------------------

  private syncPopup(): void {
    const open = this.browserModal !== null || this.edit !== null;
    if (open && !this.popup) {
      this.popup = registerPopup({
        onEscape: () => {
          this.closeBrowserModal();
          this.closeEditDialog();
        },
      });
    } else if (!open && this.popup) {
      this.popup();
      this.popup = null;
    }
    this.changed();
  }

  openBridgeBrowserModal(element: BridgeElement, mode: 'open' | 'settings' = 'open'): void {
    this.browserModal = { element, mode, selectedBrowserId: this.manager.getBrowserChoice(element.id) ?? 'system' };
    this.syncPopup();
    void this.manager.ensureBrowserOptions().then(() => this.changed());
  }

  selectBrowser(id: string): void {
    if (!this.browserModal) return;
    this.browserModal = { ...this.browserModal, selectedBrowserId: id };
    this.changed();
  }

  closeBrowserModal(): void {
    if (!this.browserModal) return;
    this.browserModal = null;
    this.syncPopup();
  }

  async confirmBridgeBrowserChoice(): Promise<void> {
    const m = this.browserModal;
    if (!m) return;
    this.manager.saveBrowserChoice(m.element.id, m.selectedBrowserId);
    this.closeBrowserModal();
    if (m.mode === 'open') await this.manager.openBridgeWithWarning(m.element, m.selectedBrowserId, true);
  }

  openBridgeEditDialog(element: BridgeElement): void {
    const meta = readBridgeMetadata(element);
    this.edit = {
      element,
      name: typeof element.name === 'string' ? element.name : '',
      startUrl: meta?.start_url ?? '',
      allowedDomain: meta?.allowed_domain ?? '',
      capturePolicy: meta?.capture_policy ?? 'strict_hwnd',
      leaveBehavior: meta?.leave_behavior ?? 'close_captured_hwnd',
    };
    this.syncPopup();
  }

  setEditFields(fields: Partial<Omit<EditDialogState, 'element'>>): void {
    if (!this.edit) return;
    this.edit = {
      ...this.edit,
      ...fields,
      capturePolicy: normalizeCapturePolicy(fields.capturePolicy ?? this.edit.capturePolicy),
      leaveBehavior: normalizeLeaveBehavior(fields.leaveBehavior ?? this.edit.leaveBehavior),
    };
    this.changed();
  }

  closeEditDialog(): void {
    if (!this.edit) return;
    this.edit = null;
    this.syncPopup();
  }

  async saveBridgeElement(): Promise<void> {
    const e = this.edit;
    if (!e) return;
    const name = e.name.trim();
    const metadata = buildBridgeMetadataJson(e.startUrl, e.allowedDomain, e.capturePolicy, e.leaveBehavior);
    if (name === '' || metadata === null) {
      await nativeMessage('Проверьте название, ссылку и домен моста.', { kind: 'warning' });
      return;
    }
    try {
      const res = await fetch(apiPath(this.host.apiUrl(), `/api/elements/${e.element.id}`), {
        method: 'PUT',
        headers: jsonHeaders(this.host.token()),
        body: JSON.stringify({ name, metadata_json: metadata }),
      });
      if (!res.ok) {
        await nativeMessage(`Ошибка сохранения моста: ${res.status}`, { kind: 'error' });
        return;
      }
    } catch (error) {
      await nativeMessage(`Ошибка сохранения моста: ${error instanceof Error ? error.message : String(error)}`, { kind: 'error' });
      return;
    }
    this.host.updateElement(e.element.id, { name, metadata_json: metadata });
    this.closeEditDialog();
  }
}
