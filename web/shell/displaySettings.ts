// The member's local display choices: five text and emoji scales, the idle behaviour and the
// always-on-top switch. Shared local storage holds them; every change travels to the other
// windows by the channel "cv:display-settings" and the storage events of the seven keys, and the
// two Windows choices go to the host.
import { invoke } from '$lib/native/core';
import { hasNativeBridge } from '$lib/native/internals';
import { keyedSettings, memberKeys } from './keyedSettings';

export type WindowsIdleBehavior = 'disabled' | 'display_required' | 'display_and_system_required';

export interface DisplaySettings {
  emoji_scale: number;
  input_scale: number;
  chat_scale: number;
  system_level1_scale: number;
  system_level2_scale: number;
  windows_idle_behavior: WindowsIdleBehavior;
  windows_always_on_top: boolean;
}

export type DisplayScaleMember = 'emoji_scale' | 'input_scale' | 'chat_scale' | 'system_level1_scale' | 'system_level2_scale';

export const DISPLAY_CHANNEL = 'cv:display-settings';
export const SCALE_MIN = 10;
export const SCALE_MAX = 300;
export const SCALE_MEMBERS: readonly DisplayScaleMember[] = ['emoji_scale', 'input_scale', 'chat_scale', 'system_level1_scale', 'system_level2_scale'];
export const DISPLAY_KEYS: Readonly<Record<keyof DisplaySettings, string>> = memberKeys('display', [...SCALE_MEMBERS, 'windows_idle_behavior', 'windows_always_on_top']);

export const DEFAULT_DISPLAY_SETTINGS: Readonly<DisplaySettings> = Object.freeze({
  emoji_scale: 100,
  input_scale: 100,
  chat_scale: 100,
  system_level1_scale: 100,
  system_level2_scale: 100,
  windows_idle_behavior: 'disabled',
  windows_always_on_top: false,
});

// Halves upwards, also for negative values (Math.round does that already).
function clamp(n: number, lo: number, hi: number): number {
  return Math.min(Math.max(n, lo), hi);
}

function readScale(value: unknown): number {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '' && /^[+-]?(\d+\.?\d*|\.\d+)$/.test(value.trim())) n = Number(value.trim());
  else return 100;
  return Number.isFinite(n) ? clamp(Math.round(n), SCALE_MIN, SCALE_MAX) : 100;
}

export function normalizeDisplaySettings(input?: unknown): DisplaySettings {
  const v = input && typeof input === 'object' ? (input as Record<string, unknown>) : {};
  const idle = v.windows_idle_behavior;
  const top = v.windows_always_on_top;
  return {
    emoji_scale: readScale(v.emoji_scale),
    input_scale: readScale(v.input_scale),
    chat_scale: readScale(v.chat_scale),
    system_level1_scale: readScale(v.system_level1_scale),
    system_level2_scale: readScale(v.system_level2_scale),
    windows_idle_behavior: idle === 'display_required' || idle === 'display_and_system_required' ? idle : 'disabled',
    windows_always_on_top: typeof top === 'boolean' ? top : top === 'true',
  };
}

/** B × S / 100, whole pixels (halves upwards), kept within 10 .. 100 px. */
export function scaledDisplayPixels(base: number, scale: number): number {
  return clamp(Math.round((base * scale) / 100), 10, 100);
}
export const scaledEmojiWithTextPixels = (scale: number, base = 28) => scaledDisplayPixels(base || 28, scale);
export const scaledEmojiOnlyPixels = (scale: number, base = 64) => scaledDisplayPixels(base || 64, scale);

/**
 * Hands the two Windows choices to the host. Always-on-top is sent also when the idle choice
 * fails: on a desktop without an idle-inhibit service the first one fails every time, and the
 * window stacking would otherwise never follow the member's choice.
 */
export async function applyDisplayWindowsIntegration(settings: DisplaySettings): Promise<void> {
  if (!hasNativeBridge()) return;
  try {
    await invoke('set_windows_idle_power_behavior', { behavior: settings.windows_idle_behavior });
  } catch {
    /* the host keeps its previous choice; nothing to tell the member */
  }
  try {
    await invoke('set_windows_always_on_top', { enabled: settings.windows_always_on_top });
  } catch {
    /* as above */
  }
}

const settings = keyedSettings<DisplaySettings>({
  keys: DISPLAY_KEYS,
  channel: DISPLAY_CHANNEL,
  normalize: normalizeDisplaySettings,
  listenerError: '⚠️ Ошибка обработчика настроек отображения:',
  apply: (s) => void applyDisplayWindowsIntegration(s),
});

export function readDisplaySettings(): DisplaySettings {
  return settings.read();
}

/** Stores `patch` over the stored choices; answers the whole record. */
export function saveDisplaySettings(patch: Partial<DisplaySettings>): DisplaySettings {
  return settings.save({ ...settings.read(), ...patch });
}

export function resetDisplaySettings(): DisplaySettings {
  return saveDisplaySettings({ ...DEFAULT_DISPLAY_SETTINGS });
}

export const subscribeDisplaySettings = settings.subscribe;
export const resetDisplaySettingsForTests = settings.resetForTests;
