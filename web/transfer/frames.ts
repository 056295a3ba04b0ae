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

/** A bridge the member leaves releases its browser first (awaited by the element switch). */
export async function releaseBridgeOnLeave(_element: Record<string, unknown>): Promise<void> {}

/** A bridge left for another element loses its automatic-opening mark. */
export function clearBridgeAutoOpen(_element: Record<string, unknown>): void {}

/** The bridge items of the element menu ("Редактировать мост" and the local-browser choice). */
export function bridgeMenuItems(_element: Record<string, unknown>, _role: string): Array<{ label: string; enabled: boolean; run(): void }> {
  return [];
}

/** A finally deleted file message's local transfer state (task, remembered path, hash). */
export function forgetFileMessageLocally(_message: Record<string, unknown>): void {}
