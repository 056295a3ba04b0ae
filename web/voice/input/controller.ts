// The voice input mode controller as the voice room uses it. Until push-to-talk and voice
// activation are built, the gate stays open unless the member is muted, so "always" is the only
// mode that acts; the stored mode is still reported in the member's state.
import { localStore } from '$shell/storage';
import type { ProcessedInputSession } from '$voice/audio/capture';

export const VOICE_INPUT_MODE_KEY = 'cv:voice-input-mode:v1';

export interface VoiceInputModeState {
  mode: 'always' | 'ptt' | 'voice';
  [k: string]: unknown;
}

export function loadVoiceInputModeState(store: Storage | null = localStore()): VoiceInputModeState {
  try {
    const raw = JSON.parse(store?.getItem(VOICE_INPUT_MODE_KEY) ?? 'null') as Record<string, unknown> | null;
    const mode = raw?.mode;
    return { ...(raw ?? {}), mode: mode === 'ptt' || mode === 'voice' ? mode : 'always' };
  } catch {
    return { mode: 'always' };
  }
}

export interface VoiceInputModeControllerOptions {
  setting: VoiceInputModeState;
  session: ProcessedInputSession | null;
  manualMuted: boolean;
  logContext: { elementId: number | null; localUserId: string };
  onTransmitting: (transmitting: boolean, reason: string) => void;
}

export class VoiceInputModeController {
  private setting: VoiceInputModeState;
  private session: ProcessedInputSession | null;
  private muted: boolean;
  private transmitting = false;
  private disposed = false;

  constructor(private readonly o: VoiceInputModeControllerOptions) {
    this.setting = o.setting;
    this.session = o.session;
    this.muted = o.manualMuted;
    this.apply('create');
  }

  get mode(): VoiceInputModeState['mode'] {
    return this.setting.mode;
  }

  updateState(setting: VoiceInputModeState): void {
    this.setting = setting;
    this.apply('setting');
  }

  setSession(session: ProcessedInputSession | null): void {
    this.session = session;
    this.apply('session');
  }

  setManualMuted(muted: boolean): void {
    this.muted = muted;
    this.apply(muted ? 'manual-mute' : 'manual-unmute');
  }

  private apply(reason: string): void {
    if (this.disposed) return;
    const open = !this.muted;
    if (this.session) this.session.gateNode.gain.value = open ? 1 : 0;
    const transmitting = open && this.session !== null;
    if (transmitting !== this.transmitting) {
      this.transmitting = transmitting;
      this.o.onTransmitting(transmitting, reason);
    }
  }

  dispose(_reason: string): void {
    this.disposed = true;
    this.transmitting = false;
  }
}
