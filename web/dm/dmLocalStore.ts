// The only path from a window to the native direct-message store: one wrapper per command. Native
// error texts reach the caller unchanged; the wrappers only add the console summaries and make sure
// this window listens to the store's diagnostic event (one attempt per window).
import { invoke } from '$lib/native/core';
import { listen } from '$lib/native/event';
import {
  DM_EVENTS,
  type DmConversationList,
  type DmConversationSummary,
  type DmMessageItem,
  type DmOutboxItem,
  type DmSendRequestEvent,
  type DmServerBootstrapResponse,
  type DmStatusUpdate,
  type DmUserDigest,
} from './dmClient';

export interface DmResetResult {
  backupPath: string;
  touchedFiles: string[];
  restartRequired: boolean;
}

let attached = false;
let attempt: Promise<void> | null = null;

/** For tests: a fresh window. */
export function resetLocalStoreBridgeForTests(): void {
  attached = false;
  attempt = null;
}

export function jsonOrUnserializable(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    return text === undefined ? 'null' : text;
  } catch {
    return '[unserializable]';
  }
}

/** A record for a console line, or "[unserializable]" when it cannot become JSON. */
function loggable(value: unknown): unknown {
  try {
    JSON.stringify(value);
    return value;
  } catch {
    return '[unserializable]';
  }
}

function ensureDebugListener(): Promise<void> {
  if (attached) return Promise.resolve();
  if (!attempt) {
    attempt = listen(DM_EVENTS.localStoreDebug, (event) => {
      const payload = event.payload ?? null;
      try {
        console.info('📨 [dm-local-store:event] ' + JSON.stringify(payload));
      } catch {
        console.info('📨 [dm-local-store:event]', payload);
      }
    }).then(
      () => {
        attached = true;
      },
      (error) => {
        console.warn('[dm-client] Failed to subscribe to local-store debug event:', error);
      },
    );
  }
  return attempt;
}

const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);
const cut = (v: unknown, n: number) => (typeof v === 'string' ? v.slice(0, n) : '');

export function messageListSummary(list: unknown): Record<string, unknown> {
  const items = Array.isArray(list) ? (list as DmMessageItem[]) : [];
  const last = items.at(-1);
  return {
    count: items.length,
    incomingCount: items.filter((m) => m?.direction === 'incoming').length,
    outgoingCount: items.filter((m) => m?.direction === 'outgoing').length,
    lastMessage: last
      ? {
          messageUuid: last.message_uuid,
          peerUserId: last.peer_user_id,
          direction: last.direction,
          transportKind: last.transport_kind,
          deliveryState: last.delivery_state,
          bodyPreview: cut(last.body, 80),
        }
      : null,
  };
}

export function unreadConversations(list: DmConversationList | null | undefined) {
  const conversations = Array.isArray(list?.conversations) ? list!.conversations : [];
  return conversations
    .filter((c) => typeof c?.unread_count === 'number' && c.unread_count > 0)
    .map((c) => ({ peerUserId: c.peer?.user_id, unreadCount: c.unread_count, preview: cut(c.preview, 60) }));
}

function conversationOf(list: DmConversationList | null | undefined, peerUserId: string): DmConversationSummary | null {
  return (Array.isArray(list?.conversations) ? list!.conversations : []).find((c) => c?.peer?.user_id === peerUserId) ?? null;
}

export async function listLocalConversations(ownerUserId: string): Promise<DmConversationList> {
  await ensureDebugListener();
  const list = await invoke<DmConversationList>('dm_list_local_conversations', { ownerUserId });
  console.info(
    '📬 [dm-client] list-local-conversations ' +
      jsonOrUnserializable({
        ownerUserId,
        unreadTotal: list?.unread_total,
        conversationCount: count(list?.conversations),
        unreadConversations: unreadConversations(list),
      }),
  );
  return list;
}

export async function listLocalMessages(ownerUserId: string, peerUserId: string, limit = 200): Promise<DmMessageItem[]> {
  await ensureDebugListener();
  const list = await invoke<DmMessageItem[]>('dm_list_local_messages', { ownerUserId, peerUserId, limit });
  console.info('📬 [dm-client] list-local-messages', loggable({ ownerUserId, peerUserId, limit, ...messageListSummary(list) }));
  return list;
}

export async function mergeServerBootstrap(ownerUserId: string, payload: DmServerBootstrapResponse): Promise<DmConversationList> {
  await ensureDebugListener();
  console.info(
    '📬 [dm-client] merge-server-bootstrap:request',
    loggable({
      ownerUserId,
      conversationCount: count(payload?.conversations),
      pendingIncomingCount: count(payload?.pending_incoming),
      statusUpdateCount: count(payload?.status_updates),
    }),
  );
  const list = await invoke<DmConversationList>('dm_merge_server_bootstrap', { ownerUserId, payload });
  console.info(
    '📬 [dm-client] merge-server-bootstrap:applied',
    loggable({ ownerUserId, unreadTotal: list?.unread_total, conversationCount: count(list?.conversations) }),
  );
  return list;
}

export async function createLocalOutgoing(args: DmSendRequestEvent & { transportKind?: string }): Promise<DmMessageItem> {
  await ensureDebugListener();
  return invoke<DmMessageItem>('dm_create_local_outgoing', { ...args, transportKind: args.transportKind ?? 'server' });
}

export function listPendingOutbox(ownerUserId: string): Promise<DmOutboxItem[]> {
  return invoke<DmOutboxItem[]>('dm_list_pending_outbox', { ownerUserId });
}

export function incrementOutboxRetry(ownerUserId: string, localTempId: string): Promise<number> {
  return invoke<number>('dm_increment_outbox_retry', { ownerUserId, localTempId });
}

export function applyServerSendResult(args: {
  ownerUserId: string;
  peerUserId: string;
  localTempId: string;
  messageUuid: string;
  serverMessageId: number | null | undefined;
  deliveryState: string;
  createdAt: string;
  transportKind: string;
}): Promise<DmMessageItem> {
  // The command reads a missing key and null alike, but the record keeps its full shape on the wire.
  return invoke<DmMessageItem>('dm_apply_server_send_result', { ...args, serverMessageId: args.serverMessageId ?? null });
}

export async function applyStatusUpdates(ownerUserId: string, updates: DmStatusUpdate[]): Promise<DmConversationList> {
  await ensureDebugListener();
  const first = updates[0];
  console.info(
    '📬 [dm-client] apply-status-updates',
    loggable({
      ownerUserId,
      updateCount: updates.length,
      firstUpdate: first
        ? {
            messageUuid: first.message_uuid ?? null,
            peerUserId: first.peer_user_id ?? null,
            deliveryState: first.delivery_state ?? null,
            transportKind: first.transport_kind ?? null,
          }
        : null,
    }),
  );
  return invoke<DmConversationList>('dm_apply_status_updates', { ownerUserId, updates });
}

export async function markLocalRead(ownerUserId: string, peerUserId: string, messageUuids: string[]): Promise<DmConversationList> {
  console.info(
    '📬 [dm-client] mark-local-read:request ' +
      jsonOrUnserializable({
        ownerUserId,
        peerUserId,
        messageUuidCount: messageUuids.length,
        messageUuidsPreview: messageUuids.slice(0, 5),
      }),
  );
  const list = await invoke<DmConversationList>('dm_mark_local_read', { ownerUserId, peerUserId, messageUuids });
  console.info(
    '📬 [dm-client] mark-local-read:applied ' +
      jsonOrUnserializable({
        ownerUserId,
        peerUserId,
        unreadTotal: list?.unread_total,
        unreadConversations: unreadConversations(list),
        targetConversation: conversationOf(list, peerUserId),
      }),
  );
  return list;
}

export function deleteLocalConversation(ownerUserId: string, peerUserId: string): Promise<DmConversationList> {
  return invoke<DmConversationList>('dm_delete_local_conversation', { ownerUserId, peerUserId });
}

export async function storeIncomingMessage(ownerUserId: string, peer: DmUserDigest, message: DmMessageItem): Promise<DmConversationList> {
  await ensureDebugListener();
  console.info(
    '📬 [dm-client] store-incoming:request',
    loggable({
      ownerUserId,
      peerUserId: peer?.user_id,
      messageUuid: message?.message_uuid,
      serverMessageId: message?.server_message_id ?? null,
      peerUserIdInMessage: message?.peer_user_id,
      direction: message?.direction,
      transportKind: message?.transport_kind,
      deliveryState: message?.delivery_state,
      bodyPreview: cut(message?.body, 80),
    }),
  );
  const list = await invoke<DmConversationList>('dm_store_incoming_message', { ownerUserId, peer, message });
  console.info(
    '📬 [dm-client] store-incoming:applied',
    loggable({
      ownerUserId,
      peerUserId: peer?.user_id,
      unreadTotal: list?.unread_total,
      conversationCount: count(list?.conversations),
      targetConversation: conversationOf(list, peer?.user_id),
    }),
  );
  return list;
}

export function normalizeResetResult(answer: unknown): DmResetResult {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const path = a.backupPath ?? a.backup_path ?? '';
  const files = Array.isArray(a.touchedFiles) ? a.touchedFiles : Array.isArray(a.touched_files) ? a.touched_files : [];
  return {
    backupPath: typeof path === 'string' ? path : String(path),
    touchedFiles: files.map((f) => String(f)),
    restartRequired: Boolean(a.restartRequired ?? a.restart_required),
  };
}

export async function resetLocalData(): Promise<DmResetResult> {
  await ensureDebugListener();
  const result = normalizeResetResult(await invoke('dm_reset_local_data'));
  console.info(
    '📬 [dm-client] reset-local-data',
    loggable({ backupPath: result.backupPath, touchedFilesCount: result.touchedFiles.length, restartRequired: result.restartRequired }),
  );
  return result;
}

export async function restartApp(): Promise<void> {
  await invoke('restart_current_app');
}
