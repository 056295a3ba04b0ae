// When the member's microphone reaches the room: the gate at the end of the processed input chain,
// opened always, by push-to-talk on a global key or mouse button, or by the voice detector.
// Applications of the mode run one at a time and nothing they start outlives dispose: a
// registration that completes afterwards is undone at once.
import { listen } from '$lib/native/event';
import { register, unregister, type ShortcutEvent } from '$lib/native/plugins/global-shortcut';
import type { ProcessedInputSession } from '$voice/audio/capture';
import { subscribeSteadyTick } from '$voice/audio/tick';
import { SMARTNESS, gateDecision, readFrameFeatures, type VoiceFrameFeatures } from './detector';
import { MODE_LABELS, type VoiceInputModeState } from './modeSettings';
import { isValidShortcut, mouseButtonOf, mouseTokenOfButton, normalizeShortcut, type MouseToken } from './shortcut';

export const MOUSE_SHORTCUT_EVENT = 'corvane://voice-input-mouse-shortcut';
export const GATE_RAMP_S = 0.035;

export interface VoiceInputMouseShortcutEvent {
  shortcut?: unknown;
  button?: unknown;
  state?: unknown;
}

/** What the controller needs of the shell and the window; tests hand in their own. */
export interface ControllerPlatform {
  registerShortcut(accelerator: string, handler: (e: ShortcutEvent) => void): Promise<void>;
  unregisterShortcut(accelerator: string): Promise<void>;
  listenMouse(handler: (payload: VoiceInputMouseShortcutEvent | null) => void): Promise<() => void>;
  /** Calls fn on a steady tick until the returned function is called. */
  tick(fn: () => void): () => void;
  now(): number;
  window: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  log: Pick<Console, 'log' | 'warn'>;
}

export function browserControllerPlatform(): ControllerPlatform {
  return {
    registerShortcut: (a, h) => register(a, h),
    unregisterShortcut: (a) => unregister(a),
    listenMouse: (h) => listen<VoiceInputMouseShortcutEvent>(MOUSE_SHORTCUT_EVENT, (e) => h(e.payload ?? null)),
    tick: subscribeSteadyTick,
    now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
    window: typeof window !== 'undefined' ? window : null,
    log: console,
  };
}

export interface VoiceInputModeControllerOptions {
  state: VoiceInputModeState;
  session: ProcessedInputSession | null;
  manualMuted: boolean;
  onTransmittingChange: (transmitting: boolean, reason: string) => void;
  getLogContext?: () => Record<string, unknown>;
  platform?: Partial<ControllerPlatform>;
}

export function inputKeyOf(session: Pick<ProcessedInputSession, 'plan'> | null | undefined): string {
  const input = session?.plan?.input;
  const key = input?.identityKey || input?.deviceId || input?.browserDeviceId || 'default-input';
  return String(key).trim() || 'default-input';
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const round3 = (v: number): number => Math.round(v * 1000) / 1000;

export class VoiceInputModeController {
  private state: VoiceInputModeState;
  private session: ProcessedInputSession | null;
  private manualMuted: boolean;
  private readonly p: ControllerPlatform;

  registeredShortcut = '';
  registeredMouseShortcut = '';
  registeredMouseButton: MouseToken | '' = '';
  private mouseUnlisten: (() => void) | null = null;
  private guardInstalled = false;
  hotkeyPressed = false;
  pttToggleOpen = false;
  private voiceLoop: (() => void) | null = null;
  transmitting = false;
  desiredGateOpen = true;
  private voiceHangoverUntil = 0;
  disposed = false;
  // One application at a time; a newer request replaces a waiting one.
  private applying = false;
  private waitingReason: string | null = null;

  constructor(private readonly o: VoiceInputModeControllerOptions) {
    this.state = o.state;
    this.session = o.session;
    this.manualMuted = o.manualMuted;
    this.p = { ...browserControllerPlatform(), ...(o.platform ?? {}) };
    this.applyMode('init');
  }

  get mode(): VoiceInputModeState['mode'] {
    return this.state.mode;
  }

  updateState(state: VoiceInputModeState): void {
    this.state = state;
    this.applyMode('settings-change');
  }

  setSession(session: ProcessedInputSession | null): void {
    this.session = session;
    this.setGate(this.desiredGateOpen, 'session-change');
    this.applyMode('session-change');
  }

  setManualMuted(muted: boolean): void {
    this.manualMuted = muted;
    this.applyMode(muted ? 'manual-muted' : 'manual-unmuted');
  }

  /** Settles when every requested application has run (tests and the owner's teardown). */
  async idle(): Promise<void> {
    while (this.applying) await new Promise((r) => setTimeout(r, 0));
  }

  async dispose(reason = 'dispose'): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    this.stopVoiceLoop();
    // The gate and the report go first: nothing may stay open while the plugin answers.
    this.setTransmitting(false, reason);
    this.setGate(false, reason);
    await this.unregisterKeyboard(reason);
    this.unregisterMouse(reason);
  }

  // ---- applying the mode -----------------------------------------------------------------

  private applyMode(reason: string): void {
    if (this.disposed) return;
    this.stopVoiceLoop();
    const wanted = this.wantedShortcut();
    if (!this.applying) {
      // Nothing to register or unregister: settle at once, so a press opens the gate in its turn.
      if (wanted === this.activeShortcut()) {
        this.settle(reason);
        return;
      }
      if (this.activeShortcut() === '' && !isValidShortcut(wanted)) {
        this.hotkeyPressed = false;
        this.pttToggleOpen = false;
        if (this.state.mode === 'ptt') this.line('ptt shortcut missing', { reason, shortcut: wanted });
        this.settle(reason);
        return;
      }
    }
    this.waitingReason = reason;
    if (this.applying) return;
    this.applying = true;
    void (async () => {
      try {
        while (this.waitingReason !== null && !this.disposed) {
          const r = this.waitingReason;
          this.waitingReason = null;
          await this.syncRegistration(r);
          if (this.disposed) return;
          this.stopVoiceLoop();
          this.settle(r);
        }
      } finally {
        this.applying = false;
      }
    })();
  }

  private settle(reason: string): void {
    if (this.manualMuted) {
      this.setGate(false, reason);
      this.setTransmitting(false, reason);
      return;
    }
    const mode = this.state.mode;
    if (mode === 'always') {
      this.setGate(true, reason);
      this.setTransmitting(this.session !== null, reason);
    } else if (mode === 'ptt') {
      const held = this.state.pttBehavior === 'toggle' ? this.pttToggleOpen : this.hotkeyPressed;
      this.setGate(held, reason);
      this.setTransmitting(held && this.session !== null, reason);
    } else {
      this.setGate(false, reason);
      this.setTransmitting(false, reason);
      this.startVoiceLoop(reason);
    }
  }

  private wantedShortcut(): string {
    return this.state.mode === 'ptt' ? normalizeShortcut(this.state.pttShortcut) : '';
  }

  /** The registered shortcut, keyboard or mouse; "" when none. */
  private activeShortcut(): string {
    return this.registeredShortcut || this.registeredMouseShortcut;
  }

  private async syncRegistration(reason: string): Promise<void> {
    const wanted = this.wantedShortcut();
    // Compared with whichever registration is active: leaving "ptt" must also end a mouse one.
    if (wanted === this.activeShortcut()) return;
    await this.unregisterKeyboard(reason);
    this.unregisterMouse(reason);
    this.hotkeyPressed = false;
    this.pttToggleOpen = false;
    if (this.disposed) return;
    if (wanted === '' || !isValidShortcut(wanted)) {
      if (this.state.mode === 'ptt') this.line('ptt shortcut missing', { reason, shortcut: wanted });
      return;
    }
    if (mouseButtonOf(wanted)) {
      await this.registerMouse(wanted, reason);
      return;
    }
    try {
      await this.p.registerShortcut(wanted, (e) => (e.state === 'Pressed' ? this.press(wanted) : this.release(wanted)));
    } catch (error) {
      this.registeredShortcut = '';
      this.line('ptt shortcut register failed', { reason, shortcut: wanted, error: errorText(error) });
      return;
    }
    if (this.disposed) {
      // Registered while the room was left: undone at once, so no grab outlives the room.
      await this.p.unregisterShortcut(wanted).catch(() => {});
      return;
    }
    this.registeredShortcut = wanted;
    this.line('ptt shortcut registered', { reason, shortcut: wanted });
  }

  private async registerMouse(shortcut: string, reason: string): Promise<void> {
    const button = mouseButtonOf(shortcut) as MouseToken;
    let unlisten: () => void;
    try {
      unlisten = await this.p.listenMouse((payload) => this.mouseEvent(payload));
    } catch (error) {
      this.registeredMouseShortcut = '';
      this.registeredMouseButton = '';
      this.mouseUnlisten = null;
      this.line('ptt mouse shortcut register failed', { reason, shortcut, button, error: errorText(error) });
      return;
    }
    if (this.disposed) {
      unlisten();
      return;
    }
    this.registeredMouseShortcut = shortcut;
    this.registeredMouseButton = button;
    this.mouseUnlisten = unlisten;
    this.installGuard();
    this.line('ptt mouse shortcut registered', { reason, shortcut, button });
  }

  private mouseEvent(payload: VoiceInputMouseShortcutEvent | null): void {
    if (!payload || payload.button !== this.registeredMouseButton || !this.registeredMouseButton) return;
    if (payload.state === 'Pressed') {
      if (normalizeShortcut(payload.shortcut) !== this.registeredMouseShortcut) return;
      this.press(this.registeredMouseShortcut);
    } else {
      this.release(this.registeredMouseShortcut);
    }
  }

  private async unregisterKeyboard(reason: string): Promise<void> {
    const shortcut = this.registeredShortcut;
    if (!shortcut) return;
    this.registeredShortcut = '';
    try {
      await this.p.unregisterShortcut(shortcut);
      this.line('ptt shortcut unregistered', { reason, shortcut });
    } catch (error) {
      this.line('ptt shortcut unregister failed', { reason, shortcut, error: errorText(error) });
    }
  }

  private unregisterMouse(reason: string): void {
    const shortcut = this.registeredMouseShortcut;
    if (!shortcut) return;
    this.registeredMouseShortcut = '';
    this.registeredMouseButton = '';
    const unlisten = this.mouseUnlisten;
    this.mouseUnlisten = null;
    this.removeGuard();
    try {
      unlisten?.();
      this.line('ptt mouse shortcut unregistered', { reason, shortcut });
    } catch (error) {
      this.line('ptt mouse shortcut unregister failed', { reason, shortcut, error: errorText(error) });
    }
  }

  // Inside the window the push-to-talk button does nothing but push-to-talk.
  private readonly guard = (e: Event): void => {
    const token = mouseTokenOfButton((e as MouseEvent).button);
    if (!token || token !== this.registeredMouseButton) return;
    e.preventDefault();
    e.stopPropagation();
  };

  private installGuard(): void {
    if (this.guardInstalled || !this.p.window) return;
    for (const type of ['mousedown', 'mouseup', 'auxclick']) this.p.window.addEventListener(type, this.guard, true);
    this.guardInstalled = true;
  }

  private removeGuard(): void {
    if (!this.guardInstalled || !this.p.window) return;
    for (const type of ['mousedown', 'mouseup', 'auxclick']) this.p.window.removeEventListener(type, this.guard, true);
    this.guardInstalled = false;
  }

  // ---- push-to-talk ----------------------------------------------------------------------

  private press(shortcut: string): void {
    if (this.disposed || this.state.mode !== 'ptt' || this.manualMuted) return;
    const toggle = this.state.pttBehavior === 'toggle';
    if (toggle) {
      if (this.hotkeyPressed) return;
      this.pttToggleOpen = !this.pttToggleOpen;
    }
    this.hotkeyPressed = true;
    this.line('ptt pressed', { shortcut, behavior: this.state.pttBehavior, open: toggle ? this.pttToggleOpen : true });
    this.applyMode('ptt-pressed');
  }

  private release(shortcut: string): void {
    if (this.disposed || this.state.mode !== 'ptt') return;
    this.hotkeyPressed = false;
    const toggle = this.state.pttBehavior === 'toggle';
    this.line('ptt released', { shortcut, behavior: this.state.pttBehavior, open: toggle ? this.pttToggleOpen : false });
    this.applyMode('ptt-released');
  }

  // ---- voice activation ------------------------------------------------------------------

  private startVoiceLoop(reason: string): void {
    if (this.voiceLoop || this.disposed) return;
    this.line('voice loop start', { reason, smartness: this.state.voiceSmartness });
    this.voiceHangoverUntil = 0;
    this.voiceLoop = this.p.tick(() => this.voiceFrame());
  }

  private stopVoiceLoop(): void {
    this.voiceLoop?.();
    this.voiceLoop = null;
    this.voiceHangoverUntil = 0;
  }

  private voiceFrame(): void {
    if (this.disposed || this.state.mode !== 'voice') {
      this.stopVoiceLoop();
      return;
    }
    const session = this.session;
    if (!session || this.manualMuted) {
      this.setGate(false, 'voice-no-session-or-muted');
      this.setTransmitting(false, 'voice-no-session-or-muted');
      return;
    }
    const features: VoiceFrameFeatures = readFrameFeatures(session.analyser, session.audioContext?.sampleRate);
    const calibration = this.state.calibrationByInputKey[inputKeyOf(session)] ?? null;
    const smartness = this.state.voiceSmartness;
    const boost = this.state.voiceSensitivityBoostBySmartness[smartness] ?? 0;
    const decision = gateDecision(features, calibration, smartness, boost);
    const now = this.p.now();
    if (decision.shouldTransmit) this.voiceHangoverUntil = now + SMARTNESS[smartness].hangoverMs;
    const speaking = decision.shouldTransmit || now < this.voiceHangoverUntil;
    if (speaking !== this.desiredGateOpen) {
      this.line(speaking ? 'voice gate open' : 'voice gate close', {
        levelPercent: features.levelPercent,
        speechBandRatio: round3(features.speechBandRatio),
        zeroCrossingRate: round3(features.zeroCrossingRate),
        score: decision.score,
        threshold: decision.threshold,
        sensitivityBoost: boost,
        calibrated: calibration !== null,
      });
    }
    this.setGate(speaking, 'voice-detect');
    this.setTransmitting(speaking, 'voice-detect');
  }

  // ---- gate and report -------------------------------------------------------------------

  private setGate(open: boolean, reason: string): void {
    this.desiredGateOpen = open;
    const session = this.session;
    if (!session) return;
    const gain = session.gateNode.gain;
    const target = open ? 1 : 0;
    try {
      const t = session.audioContext.currentTime;
      gain.cancelScheduledValues(t);
      gain.setValueAtTime(gain.value, t);
      gain.linearRampToValueAtTime(target, t + GATE_RAMP_S);
    } catch (error) {
      gain.value = target;
      this.line('gate immediate fallback', { reason, open, error: errorText(error) });
    }
  }

  private setTransmitting(flag: boolean, reason: string): void {
    const value = flag && !this.manualMuted;
    if (value === this.transmitting) return;
    this.transmitting = value;
    this.line(value ? 'transmitting start' : 'transmitting stop', { reason, mode: this.state.mode, modeLabel: MODE_LABELS[this.state.mode] });
    this.o.onTransmittingChange(value, reason);
  }

  private line(message: string, own: Record<string, unknown>): void {
    this.p.log.log('[voice-input-mode]', message, {
      mode: this.state.mode,
      manualMuted: this.manualMuted,
      hasSession: this.session !== null,
      registeredShortcut: this.registeredShortcut || null,
      registeredMouseShortcut: this.registeredMouseShortcut || null,
      ...(this.o.getLogContext?.() ?? {}),
      ...own,
    });
  }
}
