// The request to open, move or close the passport card. The card itself lives in the root
// layout of every window; the chat page's openers drive it through this one module.
import { writable } from 'svelte/store';
import { profileOverlayInitialState, type ProfileWindowState } from './userProfile';

export type { ProfileWindowState };

export const profileWindow = writable<ProfileWindowState>({ ...profileOverlayInitialState, position: { ...profileOverlayInitialState.position } });

export function openProfile(username: string, position?: { x: number; y: number }, user_id?: string | number): void {
  profileWindow.update((s) => ({ isOpen: true, username: username ?? '', user_id, position: position ?? s.position }));
}

export function closeProfile(): void {
  profileWindow.update((s) => ({ ...s, isOpen: false }));
}

export function updateProfilePosition(position: { x: number; y: number }): void {
  profileWindow.update((s) => ({ ...s, position }));
}
