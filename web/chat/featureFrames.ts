// Frames of chat features that live in their own modules (reactions and emojis, edits and
// deletions, element members, notices, notifications, the info banner, birthday greetings). The
// page binds its features here once it has them; until then each frame has its named handler,
// which leaves it alone.
import type { Frame } from './frameDispatch';

export interface FeatureHost {
  refreshElementMembers(reason: string, force: boolean): unknown;
  reactionUpdate?(frame: Frame): void;
  emojiUpdate?(frame: Frame): void;
  emojiSettingsUpdate?(frame: Frame): void;
  messageChanged?(frame: Frame): void;
  loadEmojiCatalogue?(): Promise<void>;
  reloadInfoBanner?(elementId: number): void;
  reloadNotifications?(): void;
  loadPersonalNotifications?(): Promise<void>;
  birthdayGreetingDelivery?(frame: Frame): void;
  deliverPendingBirthdayGreetings?(): Promise<void>;
}

let host: FeatureHost | null = null;

/** The chat page's features answer these frames from now on (null: nobody does). */
export function bindFeatureHost(next: FeatureHost | null): void {
  host = next;
}

export const reactionFrames = Object.freeze({
  emojiUpdate: (frame: Frame) => host?.emojiUpdate?.(frame),
  emojiSettingsUpdate: (frame: Frame) => host?.emojiSettingsUpdate?.(frame),
  reactionUpdate: (frame: Frame) => host?.reactionUpdate?.(frame),
});
export const editFrames = Object.freeze({ messageChanged: (frame: Frame) => host?.messageChanged?.(frame) });
export const birthdayFrames = Object.freeze({ birthdayGreetingDelivery: (frame: Frame) => host?.birthdayGreetingDelivery?.(frame) });

/** The element members of the room tree (presence, voice states), with the voice mesh's sync reason. */
export function refreshElementMembers(reason = 'members-refresh', force = false): unknown {
  return host?.refreshElementMembers(reason, force);
}

/** The info banner of the open element. */
export function reloadInfoBanner(elementId: number): void {
  host?.reloadInfoBanner?.(elementId);
}

/** The notifications panel's list, when the panel is open. */
export function reloadNotifications(): void {
  host?.reloadNotifications?.();
}

/** The 40 newest personal notifications (start-up task). */
export async function loadPersonalNotifications(): Promise<void> {
  await host?.loadPersonalNotifications?.();
}

/** The emoji catalogue (start-up task). */
export async function loadEmojiCatalogue(): Promise<void> {
  await host?.loadEmojiCatalogue?.();
}

/** Pending birthday greetings delivered at start. */
export async function deliverPendingBirthdayGreetings(): Promise<void> {
  await host?.deliverPendingBirthdayGreetings?.();
}
