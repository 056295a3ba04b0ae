// A bridge element's window session as the page sees it, and what the session manager needs of the page.
import type { CapturePolicy, LeaveBehavior } from './bridgeMetadata';
import type { BridgeRuntimeRect, Rect } from './bridgeGeometry';
import type { BridgePositionSync, BridgeWindowCandidateView, BridgeWindowProbe } from './bridgeWindows';

export type ShellState = 'idle' | 'launching-marker' | 'capturing-window' | 'attached' | 'conflict' | 'detached';

export interface BridgeSession {
  bridgeId: number;
  browserId: string;
  processId: number | null;
  state: 'open' | 'failed';
  shellState: ShellState;
  lastOpenedAt: number;
  capturedHwnd: string | null;
  baselineWindows: BridgeWindowCandidateView[];
  conflictWindows: BridgeWindowCandidateView[];
  captureAttemptAt: number | null;
  lastAnchorRect: Rect | null;
  capturePolicy: CapturePolicy;
  leaveBehavior: LeaveBehavior;
  windowProbe: BridgeWindowProbe | null;
  positionSync: BridgePositionSync | null;
  error: string | null;
}

export interface BridgeElement {
  id: number;
  name?: string;
  element_type?: string;
  metadata_json?: unknown;
}

/** What the manager needs of the page: layout, timers, the browser dialog and the host. */
export interface BridgeContext {
  getRoomElements(): readonly BridgeElement[];
  getCurrentElementId(): number | null;
  markSessionUpdated(): void;
  getTargetViewportRect(): Rect | null;
  convertViewportToRuntimeRect(rect: Rect): BridgeRuntimeRect;
  scheduleProbe(delay?: number): void;
  /** Whether a probe pass is armed. */
  probePending(): boolean;
  scheduleAutoSync(delay?: number): void;
  scheduleHardDock(delay?: number): void;
  clearAutoSyncTimer(): void;
  clearHardDockTimer(): void;
  shouldKeepAboveCorvane(): boolean;
  openBridgeBrowserModal(element: BridgeElement, mode: 'open' | 'settings'): void;
  /** Resolves after the page's next render. */
  tick(): Promise<void>;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  sleep(ms: number): Promise<void>;
  confirm(message: string, options: { title: string; kind: 'warning'; okLabel: string; cancelLabel: string }): Promise<boolean>;
  notify(title: string, body: string): Promise<'shown' | 'fallback' | 'no-notify'>;
  now(): number;
  log: Pick<Console, 'log' | 'warn'>;
}
