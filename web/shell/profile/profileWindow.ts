// The request to open, move or close the public profile card. The card itself lives in the root
// layout of every window; only the chat page opens it.
import { writable } from 'svelte/store';

export interface ProfileWindowState {
  isOpen: boolean;
  username: string;
  user_id?: string | number;
  position: { x: number; y: number };
}

export const profileOverlayInitialState: ProfileWindowState = Object.freeze({ isOpen: false, username: '', position: { x: 100, y: 100 } });

export const profileWindow = writable<ProfileWindowState>({ ...profileOverlayInitialState, position: { ...profileOverlayInitialState.position } });

export function openProfile(username: string, position?: { x: number; y: number }, user_id?: string | number): void {
  profileWindow.update((s) => ({ isOpen: true, username, user_id, position: position ?? s.position }));
}

export function closeProfile(): void {
  profileWindow.update((s) => ({ ...s, isOpen: false }));
}

export function updateProfilePosition(position: { x: number; y: number }): void {
  profileWindow.update((s) => ({ ...s, position }));
}
