// The start-up video arm: set by the sign-in page in per-tab storage, consumed by the next chat
// page start in the same window.
import { readKey, removeKey, tabStore, writeKey } from './storage';

export type StartupMode = 'manual-login' | 'auto-login';
export const PENDING_KEY = 'startup_splash_pending_mode_v2';
export const STATE_KEY = 'startup_splash_state_v2';
export const MAX_CYCLES = 2;
export const FADE_MS = 220;

function writeState(mode: StartupMode): void {
  writeKey(STATE_KEY, JSON.stringify({ phase: 'reset', payload: { mode, shownAt: Date.now() } }));
}

export function armStartupOverlay(mode: StartupMode): void {
  console.log('🎬 [startup-overlay] armed, mode =', mode);
  writeKey(PENDING_KEY, mode, tabStore());
  writeState(mode);
}

export function consumeStartupOverlayArm(): StartupMode | null {
  const value = readKey(PENDING_KEY, tabStore());
  removeKey(PENDING_KEY, tabStore());
  if (value === 'manual-login' || value === 'auto-login') {
    console.log('🎬 [startup-overlay] consumed arm, mode =', value);
    return value;
  }
  console.log('🎬 [startup-overlay] no pending arm found');
  return null;
}

export function beginStartupOverlay(mode: StartupMode): void {
  console.log('🎬 [startup-overlay] begin requested, mode =', mode);
  writeState(mode);
}

export function cancelStartupOverlay(): void {
  console.log('🎬 [startup-overlay] cancel requested');
  removeKey(PENDING_KEY, tabStore());
  writeKey(STATE_KEY, JSON.stringify({ phase: 'idle' }));
}
