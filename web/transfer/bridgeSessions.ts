// The life of every bridge element's browser window: launched as a small square marker window,
// found again among the desktop's windows, docked over the element's area, inspected, detached,
// and closed when the member leaves. Windows are only ever touched through the host's bridge
// commands; the page's layout and timers come in through the context.
import {
  INVALID_METADATA_TEXT,
  SYSTEM_BROWSER,
  BridgeBrowserChoices,
  bridgeBrowserLabel,
  readBridgeMetadata,
  readBrowserEntries,
  type BridgeBrowserEntry,
  type CapturePolicy,
  type LeaveBehavior,
} from './bridgeMetadata';
import { bridgeLaunchRect, type BridgeRuntimeRect, type Rect } from './bridgeGeometry';
import { BridgeWindowTurns } from './bridgeTurns';
import {
  filterCaptureCandidates,
  handleKey,
  readPosition,
  readProbe,
  readWindowCandidates,
  windowQuery,
  type BridgeWindowCandidateView,
} from './bridgeWindows';
import { bridgeShellStateLabel, bridgeStatusLabel, dash, rectText } from './bridgeLabels';
import { BridgeDomainWarning } from './bridgeWarning';
import type { BridgeContext, BridgeElement, BridgeSession } from './bridgeSessionTypes';

export type { BridgeContext, BridgeElement, BridgeSession, ShellState } from './bridgeSessionTypes';

export const BRIDGE_CAPTURE_WINDOW_MS = 4000;
export const BRIDGE_CAPTURE_POLL_MS = 200;
export const BRIDGE_CAPTURE_STABLE_HITS = 2;
export const BRIDGE_CAPTURE_SETTLE_MS = 2000;

const TAG = '🌉 [bridge]';
const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));

export class BridgeSessionManager {
  sessions = new Map<number, BridgeSession>();
  bridgeError = '';
  openingBridgeId: number | null = null;
  probingBridgeId: number | null = null;
  positioningBridgeId: number | null = null;
  /** Each bridge's window commands in call order; its positions one at a time. */
  readonly turns = new BridgeWindowTurns();
  browserOptions: BridgeBrowserEntry[] = [];
  private readonly autoEnsureAttempted = new Set<number>();
  private readonly warning: BridgeDomainWarning;

  constructor(
    private readonly ctx: BridgeContext,
    readonly choices: BridgeBrowserChoices,
  ) {
    this.warning = new BridgeDomainWarning({ ctx, getBrowserLabel: (id) => this.getBrowserLabel(id), log: (line) => this.log(line), warn: (line) => this.warn(line) });
  }

  private log(line: string): void {
    this.ctx.log.log(`${TAG} ${line}`);
  }
  private warn(line: string, error?: unknown): void {
    if (error === undefined) this.ctx.log.warn(`${TAG} ${line}`);
    else this.ctx.log.warn(`${TAG} ${line}`, error);
  }

  private setError(text: string): void {
    this.bridgeError = text;
    this.ctx.markSessionUpdated();
  }

  // ---- sessions ----------------------------------------------------------------------------

  getSession(elementId: number): BridgeSession | null {
    return this.sessions.get(elementId) ?? null;
  }

  /** A new record from the old one (or a fresh one) and the change; stored, then the page told. */
  private update(elementId: number, change: Partial<BridgeSession>): BridgeSession {
    const old = this.sessions.get(elementId) ?? {
      bridgeId: elementId,
      browserId: 'system',
      processId: null,
      state: 'open' as const,
      shellState: 'idle' as const,
      lastOpenedAt: this.ctx.now(),
      capturedHwnd: null,
      baselineWindows: [],
      conflictWindows: [],
      captureAttemptAt: null,
      lastAnchorRect: null,
      capturePolicy: 'strict_hwnd' as const,
      leaveBehavior: 'close_captured_hwnd' as const,
      windowProbe: null,
      positionSync: null,
      error: null,
    };
    const next = { ...old, ...change };
    const map = new Map(this.sessions);
    map.set(elementId, next);
    this.sessions = map;
    this.ctx.markSessionUpdated();
    return next;
  }

  isAttached(s: BridgeSession | null | undefined): boolean {
    return !!s && s.state === 'open' && s.shellState === 'attached' && !!s.capturedHwnd;
  }

  clearAutoEnsure(elementId: number): void {
    this.autoEnsureAttempted.delete(elementId);
  }

  // ---- browser choice ----------------------------------------------------------------------

  loadBrowserChoices(): void {
    this.choices.load();
  }
  saveBrowserChoice(elementId: number, browserId: string): void {
    this.choices.save(elementId, browserId);
  }
  getBrowserChoice(elementId: number): string | null {
    return this.choices.get(elementId);
  }
  getBrowserLabel(browserId: string | null | undefined): string {
    return bridgeBrowserLabel(browserId, this.browserOptions);
  }

  async ensureBrowserOptions(): Promise<void> {
    if (this.browserOptions.length > 0) return;
    try {
      this.browserOptions = readBrowserEntries(await this.ctx.invoke('list_external_bridge_browsers', {}));
      if (this.browserOptions.length === 0) throw new Error('пустой список браузеров');
    } catch (error) {
      this.ctx.log.warn('Не удалось получить список браузеров для мостов:', error);
      this.browserOptions = [{ ...SYSTEM_BROWSER }];
    }
    this.ctx.markSessionUpdated();
  }

  private browserFor(element: BridgeElement): string {
    return this.getBrowserChoice(element.id) ?? this.sessions.get(element.id)?.browserId ?? 'system';
  }

  // ---- opening -----------------------------------------------------------------------------

  /** The automatic open while the member is on a bridge: once per visit. */
  async ensureSession(element: BridgeElement): Promise<void> {
    if (element.element_type !== 'external_bridge' || this.openingBridgeId === element.id) return;
    const s = this.sessions.get(element.id);
    if (s?.state === 'open' && ['attached', 'capturing-window', 'launching-marker'].includes(s.shellState)) return;
    const browser = this.getBrowserChoice(element.id);
    if (!browser) {
      if (this.autoEnsureAttempted.has(element.id)) return;
      this.autoEnsureAttempted.add(element.id);
      this.log(`no saved browser for #${element.id}, opening browser choice modal`);
      await this.ensureBrowserOptions();
      this.ctx.openBridgeBrowserModal(element, 'open');
      return;
    }
    if (this.autoEnsureAttempted.has(element.id)) return;
    this.autoEnsureAttempted.add(element.id);
    this.log(`auto-ensure start for #${element.id}, browser=${browser}`);
    await this.openElement(element, browser, true);
  }

  private async listWindows(browserId: string, domain: string | null): Promise<BridgeWindowCandidateView[]> {
    return readWindowCandidates(await this.ctx.invoke('list_external_bridge_windows', { browserId, domainHint: domain }));
  }

  async openElement(element: BridgeElement, browserId: string, force = false): Promise<boolean> {
    const meta = readBridgeMetadata(element);
    this.log(`open start for #${element.id}: browser=${browserId}, force=${force}`);
    if (!meta) {
      this.warn(`open aborted for #${element.id}: invalid metadata`);
      this.setError(INVALID_METADATA_TEXT);
      return false;
    }
    const s = this.sessions.get(element.id);
    const skip =
      this.openingBridgeId === element.id
        ? 'open already in progress'
        : s?.state === 'open' && (s.shellState === 'launching-marker' || s.shellState === 'capturing-window')
          ? 'marker capture already in progress'
          : !force && this.isAttached(s)
            ? 'already attached'
            : null;
    if (skip) {
      this.log(`open skipped for #${element.id}: ${skip}`);
      return true;
    }
    // The launch mark is set before the first wait, so a second request meanwhile starts nothing.
    this.openingBridgeId = element.id;
    this.bridgeError = '';
    try {
      await this.ctx.tick();
      const target = this.ctx.getTargetViewportRect();
      const runtime = target ? this.ctx.convertViewportToRuntimeRect(target) : null;
      const launch = bridgeLaunchRect(runtime);
      const domain = meta.allowed_domain || null;
      const baseline = await this.listWindows(browserId, domain);
      this.update(element.id, {
        browserId,
        processId: s?.processId ?? null,
        state: 'open',
        shellState: 'launching-marker',
        capturedHwnd: null,
        baselineWindows: baseline,
        conflictWindows: [],
        captureAttemptAt: this.ctx.now(),
        lastAnchorRect: target,
        capturePolicy: meta.capture_policy,
        leaveBehavior: meta.leave_behavior,
        error: null,
      });
      const answer = (await this.ctx.invoke('open_external_bridge', {
        bridgeId: element.id,
        browserId,
        startUrl: meta.start_url,
        viewportLeft: launch.left,
        viewportTop: launch.top,
        viewportWidth: launch.width,
        viewportHeight: launch.height,
      })) as Record<string, unknown> | null;
      const launchedBrowser = typeof answer?.browser_id === 'string' && answer.browser_id !== '' ? answer.browser_id : browserId;
      const pid = typeof answer?.process_id === 'number' ? answer.process_id : null;
      this.log(`open success for #${element.id}: pid=${dash(pid)}, browser=${launchedBrowser}`);
      this.update(element.id, {
        browserId: launchedBrowser,
        processId: pid,
        state: 'open',
        shellState: 'launching-marker',
        capturedHwnd: null,
        windowProbe: null,
        positionSync: null,
        baselineWindows: baseline,
        conflictWindows: [],
      });
      return await this.captureBridgeWindow(element, launchedBrowser, pid, baseline, domain, meta.capture_policy, meta.leave_behavior);
    } catch (error) {
      this.failSession(element.id, error, 'open failed');
      return false;
    } finally {
      this.openingBridgeId = null;
      this.ctx.markSessionUpdated();
    }
  }

  private failSession(elementId: number, error: unknown, what: string): void {
    const message = errorText(error);
    this.warn(`${what} for #${elementId}:`, message);
    this.bridgeError = message;
    this.update(elementId, { processId: null, state: 'failed', shellState: 'conflict', error: message, capturedHwnd: null, windowProbe: null, positionSync: null });
  }

  /** Finds the launched window: one new candidate seen in two rounds in a row. Throws when a listing fails. */
  async captureBridgeWindow(
    element: BridgeElement,
    browserId: string,
    processId: number | null,
    baseline: readonly BridgeWindowCandidateView[],
    domain: string | null,
    policy: CapturePolicy,
    leave: LeaveBehavior,
  ): Promise<boolean> {
    const baselineSet = new Set(baseline.map((w) => handleKey(w.hwnd)).filter((k) => k !== ''));
    const target = this.ctx.getTargetViewportRect();
    this.update(element.id, {
      state: 'open',
      shellState: 'capturing-window',
      capturedHwnd: null,
      conflictWindows: [],
      captureAttemptAt: this.ctx.now(),
      lastAnchorRect: target,
      baselineWindows: [...baseline],
      capturePolicy: policy,
      leaveBehavior: leave,
    });
    const rounds = Math.max(1, Math.floor(BRIDGE_CAPTURE_WINDOW_MS / BRIDGE_CAPTURE_POLL_MS));
    const sightings = new Map<string, number>();
    let last: BridgeWindowCandidateView[] = [];
    let captured: BridgeWindowCandidateView | null = null;
    for (let round = 0; round < rounds; round++) {
      const candidates = filterCaptureCandidates(await this.listWindows(browserId, domain), baselineSet, policy);
      last = candidates;
      const keys = new Set(candidates.map((c) => handleKey(c.hwnd)));
      for (const k of [...sightings.keys()]) if (!keys.has(k)) sightings.delete(k);
      for (const k of keys) sightings.set(k, (sightings.get(k) ?? 0) + 1);
      const stable = candidates.filter((c) => (sightings.get(handleKey(c.hwnd)) ?? 0) >= BRIDGE_CAPTURE_STABLE_HITS);
      this.update(element.id, { shellState: 'capturing-window', captureAttemptAt: this.ctx.now(), conflictWindows: stable.length >= 2 ? stable : candidates });
      if (stable.length === 1) {
        captured = stable[0];
        break;
      }
      if (round < rounds - 1) await this.ctx.sleep(BRIDGE_CAPTURE_POLL_MS);
    }
    if (!captured) {
      const many = last.length >= 2;
      this.update(element.id, { shellState: 'conflict', capturedHwnd: null, conflictWindows: last });
      this.setError(
        policy === 'aggressive_domain'
          ? many
            ? 'Найдено несколько доменных окон-кандидатов. Закройте лишние окна и нажмите «Приклеить».'
            : 'Не удалось однозначно захватить доменное окно. Нажмите «Приклеить» для повторной попытки.'
          : many
            ? 'Найдено несколько окон-кандидатов. Закройте лишние окна и нажмите «Приклеить».'
            : 'Окно моста не найдено однозначно. Нажмите «Приклеить» для повторного захвата.',
      );
      return false;
    }
    const hwnd = captured.hwnd;
    this.update(element.id, { shellState: 'capturing-window', capturedHwnd: hwnd, conflictWindows: [captured] });
    if (policy === 'manual_attach') {
      await this.inspectWindow(element, processId, hwnd, false);
      this.update(element.id, { shellState: 'detached' });
      this.setError('');
      return true;
    }
    await this.ctx.sleep(BRIDGE_CAPTURE_SETTLE_MS);
    await this.inspectWindow(element, processId, hwnd, false);
    await this.positionWindow(element, processId, hwnd, false);
    const sync = this.sessions.get(element.id)?.positionSync;
    if (sync?.applied && sync.hwnd) {
      this.update(element.id, { shellState: 'attached', capturedHwnd: sync.hwnd || hwnd, conflictWindows: [] });
      this.setError('');
      this.ctx.scheduleProbe(180);
      this.ctx.scheduleAutoSync(70);
      this.ctx.scheduleHardDock(40);
      return true;
    }
    this.update(element.id, { shellState: 'conflict', conflictWindows: [captured] });
    if (this.bridgeError === '') this.setError('Окно найдено, но приклеить его не удалось. Нажмите «Приклеить» ещё раз.');
    return false;
  }

  // ---- inspection and positioning ------------------------------------------------------------

  async inspectWindow(element: BridgeElement, processId: number | null, preferredHwnd: string | null = null, allowBrowserFallback = false): Promise<void> {
    const meta = readBridgeMetadata(element);
    const s = this.sessions.get(element.id);
    const browserId = this.browserFor(element);
    const hwnd = preferredHwnd ?? s?.positionSync?.hwnd ?? s?.windowProbe?.hwnd ?? null;
    this.probingBridgeId = element.id;
    this.ctx.markSessionUpdated();
    try {
      const answer = await this.ctx.invoke('inspect_external_bridge_window', windowQuery(element.id, browserId, processId, meta, hwnd, allowBrowserFallback));
      const probe = readProbe(answer, element.id, browserId, processId, this.ctx.now());
      const current = this.sessions.get(element.id);
      this.update(element.id, {
        browserId,
        processId: probe.processId ?? processId,
        state: 'open',
        windowProbe: probe,
        capturedHwnd: probe.hwnd ?? current?.capturedHwnd ?? hwnd,
      });
      this.bridgeError = '';
      this.log(`probe result for #${element.id}: found=${probe.found}, pid=${dash(probe.processId)}, hwnd=${dash(probe.hwnd)}, candidates=${probe.candidateCount}, note=${dash(probe.note)}`);
    } catch (error) {
      this.bridgeError = errorText(error);
      this.warn(`probe error for #${element.id}:`, errorText(error));
    } finally {
      this.probingBridgeId = null;
      this.ctx.markSessionUpdated();
    }
  }

  async positionWindow(element: BridgeElement, processId: number | null, preferredHwnd: string | null = null, allowBrowserFallback = false): Promise<void> {
    const meta = readBridgeMetadata(element);
    const s = this.sessions.get(element.id);
    const browserId = this.browserFor(element);
    const hwnd = preferredHwnd ?? s?.capturedHwnd ?? s?.positionSync?.hwnd ?? s?.windowProbe?.hwnd ?? null;
    if (!hwnd) {
      this.log(`sync skipped for #${element.id}: captured HWND is missing`);
      return;
    }
    const target = this.ctx.getTargetViewportRect();
    if (!target) {
      this.log(`sync skipped for #${element.id}: no target rect`);
      return;
    }
    const runtime = this.ctx.convertViewportToRuntimeRect(target);
    const alwaysOnTop = this.ctx.shouldKeepAboveCorvane();
    if (this.turns.positioning(element.id)) {
      this.log(`sync skipped for #${element.id}: a position call is under way`);
      return;
    }
    this.positioningBridgeId = element.id;
    try {
      const outcome = await this.turns.position(
        element.id,
        () =>
          this.ctx.invoke('position_external_bridge_window', {
            ...windowQuery(element.id, browserId, processId, meta, hwnd, allowBrowserFallback),
            alwaysOnTop,
            viewportLeft: runtime.left,
            viewportTop: runtime.top,
            viewportWidth: runtime.width,
            viewportHeight: runtime.height,
          }),
        (answer) => this.applyPosition(element, answer, { browserId, processId, alwaysOnTop, hwnd, target, runtime }),
      );
      // Detached or left while the call ran: its answer would dock the window again.
      if (outcome === 'stale') this.log(`sync result for #${element.id} dropped: the bridge was detached or closed meanwhile`);
    } catch (error) {
      this.bridgeError = errorText(error);
      this.warn(`sync error for #${element.id}:`, errorText(error));
      this.ctx.scheduleProbe(500);
    } finally {
      if (this.positioningBridgeId === element.id) this.positioningBridgeId = null;
      this.ctx.markSessionUpdated();
    }
  }

  private applyPosition(
    element: BridgeElement,
    answer: unknown,
    call: { browserId: string; processId: number | null; alwaysOnTop: boolean; hwnd: string; target: Rect; runtime: BridgeRuntimeRect },
  ): void {
    const { browserId, processId, alwaysOnTop, hwnd, target, runtime } = call;
    const sync = readPosition(answer, element.id, browserId, processId, alwaysOnTop, this.ctx.now());
    const current = this.sessions.get(element.id);
    this.update(element.id, {
      browserId,
      processId: sync.processId ?? processId,
      state: 'open',
      ...(sync.applied ? { shellState: 'attached' as const } : {}),
      capturedHwnd: sync.hwnd ?? current?.capturedHwnd ?? hwnd,
      positionSync: sync,
      lastAnchorRect: target,
    });
    this.bridgeError = '';
    this.log(
      `sync result for #${element.id}: applied=${sync.applied}, hwnd=${dash(sync.hwnd)}, note=${dash(sync.note)}, dpr=${runtime.devicePixelRatio.toFixed(3)}, normalized=${runtime.normalizedByDpi ? 'yes' : 'no'}, css=${rectText({ left: runtime.cssLeft, top: runtime.cssTop, width: runtime.cssWidth, height: runtime.cssHeight })}, runtime=${rectText(runtime)}`,
    );
    if (sync.applied) {
      // A probe already armed stays: re-arming it after every hard-dock pass (300 ms) would
      // keep the 1200 ms probe loop from ever waiting, doubling the calls and the redraws.
      if (!this.ctx.probePending()) this.ctx.scheduleProbe(180);
      this.ctx.scheduleHardDock(300);
    }
  }

  // ---- the panel's actions -------------------------------------------------------------------

  async attachFromUi(element: BridgeElement): Promise<void> {
    const meta = readBridgeMetadata(element);
    if (!meta) {
      this.setError(INVALID_METADATA_TEXT);
      return;
    }
    const s = this.sessions.get(element.id);
    if (!s || s.state !== 'open') {
      this.setError('Сначала откройте мост, затем повторите приклеивание.');
      return;
    }
    this.openingBridgeId = element.id;
    this.bridgeError = '';
    this.ctx.markSessionUpdated();
    try {
      if (s.capturedHwnd) {
        await this.inspectWindow(element, s.processId, s.capturedHwnd, false);
        await this.positionWindow(element, s.processId, s.capturedHwnd, false);
        if (this.sessions.get(element.id)?.positionSync?.applied) {
          this.update(element.id, { shellState: 'attached' });
          return;
        }
      }
      const browserId = this.getBrowserChoice(element.id) ?? s.browserId ?? 'system';
      const policy: CapturePolicy = meta.capture_policy === 'manual_attach' ? 'strict_hwnd' : meta.capture_policy;
      await this.captureBridgeWindow(element, browserId, s.processId, s.baselineWindows ?? [], meta.allowed_domain || null, policy, meta.leave_behavior);
    } catch (error) {
      // A failing window list in the capture: the session must not stay "capturing-window".
      this.failSession(element.id, error, 'attach failed');
    } finally {
      this.openingBridgeId = null;
      this.ctx.markSessionUpdated();
    }
  }

  async detachFromUi(element: BridgeElement): Promise<void> {
    const s = this.sessions.get(element.id);
    if (!s) return;
    const meta = readBridgeMetadata(element);
    const browserId = s.browserId || this.getBrowserChoice(element.id) || 'system';
    this.ctx.clearAutoSyncTimer();
    this.ctx.clearHardDockTimer();
    this.turns.cut(element.id);
    // Detached from the click on: a focus change or a page check while the host answers would
    // otherwise find the bridge docked, arm a pass, and its position would dock the window again.
    this.update(element.id, { shellState: 'detached' });
    try {
      const answer = (await this.turns.run(element.id, () =>
        this.ctx.invoke('set_external_bridge_detached', windowQuery(element.id, browserId, s.processId, meta, s.capturedHwnd, false)),
      )) as Record<string, unknown> | null;
      this.log(`detach unlock result for #${element.id}: applied=${answer?.applied === true ? 'yes' : 'no'}, hwnd=${dash(answer?.hwnd)}, note=${dash(answer?.note)}`);
    } catch (error) {
      this.warn(`detach unlock error for #${element.id}:`, errorText(error));
      this.bridgeError = errorText(error);
    }
    this.update(element.id, { shellState: 'detached' });
  }

  /** Leaving a bridge: its windows are closed. Only the bridge's own windows are ever closed. */
  async applyLeaveBehavior(element: BridgeElement): Promise<void> {
    const meta = readBridgeMetadata(element);
    if (!meta) return;
    const s = this.sessions.get(element.id) ?? null;
    const browserId = s?.browserId || this.getBrowserChoice(element.id) || 'system';
    const domain = meta.allowed_domain || null;
    this.turns.cut(element.id);
    const close = async (hwnd: string | null) => {
      const answer = (await this.turns.run(element.id, () =>
        this.ctx.invoke('close_external_bridge', {
          bridgeId: element.id,
          processId: s?.processId ?? null,
          browserId,
          domainHint: domain,
          capturedHwnd: hwnd,
          closeStrategy: 'captured_hwnd',
        }),
      )) as Record<string, unknown> | null;
      this.log(`leave close result for #${element.id}: strategy=${dash(answer?.strategy)}, closed=${dash(answer?.closedCount)}, note=${dash(answer?.note)}`);
    };
    try {
      if (meta.leave_behavior === 'close_domain_windows') {
        // The captured window and the domain windows that appeared since the launch: never the
        // member's own windows of that domain that were open before.
        if (s) {
          const baseline = new Set(s.baselineWindows.map((w) => handleKey(w.hwnd)));
          const handles: string[] = [];
          if (s.capturedHwnd) handles.push(s.capturedHwnd);
          for (const w of await this.listWindows(browserId, domain)) {
            const key = handleKey(w.hwnd);
            if (w.domainMatched && !baseline.has(key) && !handles.some((h) => handleKey(h) === key)) handles.push(w.hwnd);
          }
          for (const h of handles) await close(h);
        }
      } else {
        await close(s?.capturedHwnd ?? null);
      }
    } catch (error) {
      this.warn(`close strategy failed for #${element.id}:`, error);
    }
    this.ctx.clearAutoSyncTimer();
    this.ctx.clearHardDockTimer();
    if (s) this.update(element.id, { shellState: 'detached' });
  }

  currentBridge(): BridgeElement | null {
    const id = this.ctx.getCurrentElementId();
    const e = this.ctx.getRoomElements().find((x) => x.id === id) ?? null;
    return e && e.element_type === 'external_bridge' ? e : null;
  }

  async triggerManualWindowProbe(reason: 'button' | 'local-hotkey' | 'global-hotkey' = 'button'): Promise<void> {
    const element = this.currentBridge();
    if (!element) {
      this.log(`manual probe skipped (${reason}): no active external bridge room`);
      return;
    }
    const s = this.sessions.get(element.id);
    const target = this.ctx.getTargetViewportRect();
    if (target) this.ctx.convertViewportToRuntimeRect(target);
    this.log(`manual probe requested (${reason}): bridge=#${element.id}, hwnd=${dash(s?.capturedHwnd)}`);
    await this.inspectWindow(element, s?.processId ?? null, s?.capturedHwnd ?? null, false);
  }

  async openFromUi(element: BridgeElement, force = false): Promise<boolean> {
    const browser = this.getBrowserChoice(element.id);
    if (browser) return this.openElement(element, browser, force);
    await this.ensureBrowserOptions();
    this.ctx.openBridgeBrowserModal(element, 'open');
    return false;
  }

  async openBridgeWithWarning(element: BridgeElement, browserId: string, force = false): Promise<boolean> {
    const meta = readBridgeMetadata(element);
    if (!meta) {
      this.setError(INVALID_METADATA_TEXT);
      return false;
    }
    if (meta.capture_policy === 'aggressive_domain' && !(await this.warning.confirmDomainWindowsWarning(element, browserId, meta.allowed_domain))) return false;
    return this.openElement(element, browserId, force);
  }

  // ---- labels ------------------------------------------------------------------------------

  getStatusLabel(elementId: number, session: BridgeSession | null): string {
    return bridgeStatusLabel(this, elementId, session);
  }

  getShellStateLabel(session: BridgeSession | null): string {
    return bridgeShellStateLabel(session);
  }
}
