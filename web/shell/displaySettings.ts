// The member's local display choices: five text and emoji scales, the idle behaviour and the
// always-on-top switch. Shared local storage holds them; every change travels to the other
// windows by the channel "cv:display-settings" and the storage events of the seven keys, and the
// two Windows choices go to the host.
import { invoke } from '$lib/native/core';
import { hasNativeBridge } from '$lib/native/internals';
import { localStore, readKey, writeKey } from './storage';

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
const MEMBERS = [...SCALE_MEMBERS, 'windows_idle_behavior', 'windows_always_on_top'] as const;
export const DISPLAY_KEYS: Readonly<Record<keyof DisplaySettings, string>> = Object.freeze(
  Object.fromEntries(MEMBERS.map((m) => [m, `display.${m}`])) as Record<keyof DisplaySettings, string>,
);
const KEY_SET = new Set(Object.values(DISPLAY_KEYS));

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

export function readDisplaySettings(): DisplaySettings {
  const store = localStore();
  if (!store) return { ...DEFAULT_DISPLAY_SETTINGS };
  const raw: Record<string, unknown> = {};
  for (const m of MEMBERS) {
    const text = readKey(DISPLAY_KEYS[m], store);
    if (text !== null) raw[m] = text;
  }
  return normalizeDisplaySettings(raw);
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

type Listener = (settings: DisplaySettings) => void;
const listeners = new Set<Listener>();
let installed = false;
let channel: BroadcastChannel | null = null;
let storageListener: ((event: StorageEvent) => void) | null = null;

function deliver(settings: DisplaySettings): void {
  void applyDisplayWindowsIntegration(settings);
  for (const listener of [...listeners]) {
    try {
      listener({ ...settings });
    } catch (error) {
      console.error('⚠️ Ошибка обработчика настроек отображения:', error);
    }
  }
}

function writeAll(settings: DisplaySettings): boolean {
  const store = localStore();
  if (!store) return false;
  for (const m of MEMBERS) writeKey(DISPLAY_KEYS[m], String(settings[m]), store);
  return true;
}

function installListeners(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  storageListener = (event: StorageEvent) => {
    if (event.key === null || !KEY_SET.has(event.key)) return;
    deliver(readDisplaySettings());
  };
  window.addEventListener('storage', storageListener);
  if (typeof BroadcastChannel !== 'undefined') {
    channel = new BroadcastChannel(DISPLAY_CHANNEL);
    channel.onmessage = (event: MessageEvent) => {
      const settings = normalizeDisplaySettings(event.data);
      writeAll(settings);
      deliver(settings);
    };
  }
}

export function saveDisplaySettings(patch: Partial<DisplaySettings>): DisplaySettings {
  const settings = normalizeDisplaySettings({ ...readDisplaySettings(), ...patch });
  const stored = writeAll(settings);
  if (stored) void applyDisplayWindowsIntegration(settings);
  for (const listener of [...listeners]) listener({ ...settings });
  installListeners();
  channel?.postMessage(settings);
  return settings;
}

export function resetDisplaySettings(): DisplaySettings {
  return saveDisplaySettings({ ...DEFAULT_DISPLAY_SETTINGS });
}

export function subscribeDisplaySettings(listener: Listener): () => void {
  installListeners();
  listeners.add(listener);
  const current = readDisplaySettings();
  void applyDisplayWindowsIntegration(current);
  listener({ ...current });
  return () => listeners.delete(listener);
}

/** Forgets the window's listeners and channel (tests). */
export function resetDisplaySettingsForTests(): void {
  listeners.clear();
  if (storageListener) window.removeEventListener('storage', storageListener);
  storageListener = null;
  channel?.close();
  channel = null;
  installed = false;
}
