// Transfer services the chat page calls around its socket and history. Peer-to-peer files are not
// built yet, so there is nothing to report or synchronise.
import type { ChatMessage } from '$chat/chatMessage';

/** Re-reports the peer state of every file message in the list (every socket open). */
export async function reportPeerStates(_messages: readonly ChatMessage[]): Promise<void> {}

/** Brings the smart-attachment cards in line with the list after an attachment arrived. */
export function syncSmartAttachmentState(_messages: readonly ChatMessage[]): void {}

/** The transfer bootstrap of the page start: clean-up, list check, download folder. */
export async function transferBootstrap(): Promise<void> {}

/** Files dropped on the window from the desktop, handed to the smart attachments. */
export function smartAttachmentDrop(_paths: readonly string[]): void {}

/** The transfer list's automatic clean-up (every 15 s). */
export function transferAutoCleanup(): void {}
