// Frames of chat features that are built by their own work (reactions and emojis, edits and
// deletions, birthday greetings, the info banner and notifications, element members). Until they
// land, each frame has its named handler here, which leaves it alone.
import type { Frame } from './frameDispatch';

const ignore = (_frame: Frame): void => {};

export const reactionFrames = Object.freeze({ emojiUpdate: ignore, emojiSettingsUpdate: ignore, reactionUpdate: ignore });
export const editFrames = Object.freeze({ messageChanged: ignore });
export const birthdayFrames = Object.freeze({ birthdayGreetingDelivery: ignore });

/** The element members of the room tree (presence, voice states); re-read on their frame. */
export function refreshElementMembers(_elementId: number | null, _reason: string): void {}

/** The info banner of the open element. */
export function reloadInfoBanner(_elementId: number): void {}

/** The notifications panel's list, when the panel is open. */
export function reloadNotifications(): void {}

/** The 40 newest personal notifications (start-up task). */
export async function loadPersonalNotifications(): Promise<void> {}

/** The emoji catalogue (start-up task). */
export async function loadEmojiCatalogue(): Promise<void> {}

/** Pending birthday greetings delivered at start. */
export async function deliverPendingBirthdayGreetings(): Promise<void> {}
