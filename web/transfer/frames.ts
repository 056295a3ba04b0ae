// The transfer services the chat page calls: the engine's life with the page, its socket and
// history hooks, the composer's files and the swarm frame. Everything answers quietly while no
// engine runs (other windows, tests of the page without transfers).
import type { ChatMessage } from '$chat/chatMessage';
import { TransferEngine, type EngineDeps, type TransferHost } from './engine';
import { positiveNumber } from './fileMessage';
import { TransferLifecycle } from './lifecycle';
import { TransferReceiving } from './receiving';
import { ServerCopies } from './serverCopies';
import { FileSending, type ComposerSendContext } from './sending';
import { TransferCleanup } from './cleanup';
import { TransferPanel, type PanelDeps } from './panel';
import { BridgePage, type BridgeHost } from './bridgePage';
import { writable } from 'svelte/store';
import { localStore } from '$shell/storage';
import { SmartLocalPaths, readClientInstanceId } from './smartModel';
import { SmartReceiving } from './smartReceiving';
import { SmartDrafts, type SmartSendContext } from './smartDrafts';
import { RetentionChooser } from './smartRetention';

export interface ActiveTransfers {
  engine: TransferEngine;
  copies: ServerCopies;
  sending: FileSending;
  receiving: TransferReceiving;
  lifecycle: TransferLifecycle;
  cleanup: TransferCleanup;
  panel: TransferPanel;
  smart: { receiving: SmartReceiving; drafts: SmartDrafts; retention: RetentionChooser };
}

/** Moves on with every change of the smart attachments (drafts, notice, overlay, local copies). */
export const smartRevision = writable(0);

let active: ActiveTransfers | null = null;
let storageListener: ((e: StorageEvent) => void) | null = null;
let stopFinishedListener: (() => void) | null = null;

/** The host's event for a transfer whose data the engine has just finished: {fileMessageId}. */
export const TRANSFER_FINISHED_EVENT = 'cv://p2p-transfer-finished';

/** The running engine (null outside the main window's chat page). */
export function activeTransfers(): ActiveTransfers | null {
  return active;
}

/** Creates the engine for the chat page and loads the member's stored transfer state. */
export function installTransferEngine(host: TransferHost, deps: EngineDeps = {}, panelDeps: PanelDeps = {}): ActiveTransfers {
  disposeTransferEngine();
  const engine = new TransferEngine(host, deps);
  const copies = new ServerCopies(engine);
  const sending = new FileSending(engine, copies);
  const receiving = new TransferReceiving(engine, copies);
  const lifecycle = new TransferLifecycle(engine, copies, sending, receiving);
  engine.onSeedsRise = (id) => void receiving.askPeersAgain(id, 'seeds');
  sending.onOptimisticCard = (m) => lifecycle.autoStartTransferForMessage(m);
  const cleanup = new TransferCleanup(engine, receiving, lifecycle);
  const panel = new TransferPanel(engine, receiving, lifecycle, panelDeps);
  lifecycle.openPanel = () => openTransferPanel();
  const smartChanged = () => smartRevision.update((n) => n + 1);
  const storage = () => (deps.storage === undefined ? localStore() : deps.storage);
  const paths = new SmartLocalPaths(storage);
  paths.load();
  const clientId = readClientInstanceId(storage());
  const browserUrls = typeof URL !== 'undefined' && typeof URL.createObjectURL === 'function';
  const objectUrls = browserUrls ? { createObjectUrl: (b: Blob) => URL.createObjectURL(b), revokeObjectUrl: (u: string) => URL.revokeObjectURL(u) } : {};
  const smartReceiving = new SmartReceiving({
    apiUrl: host.apiUrl,
    token: () => host.token(),
    username: () => host.username(),
    clientInstanceId: () => clientId,
    messages: () => host.messages(),
    ensureDownloadDir: () => engine.store.ensureDownloadDirReady(),
    native: engine.native,
    fetch: engine.fetch,
    paths,
    changed: smartChanged,
    log: engine.log,
    ...objectUrls,
  });
  const retention = new RetentionChooser(smartChanged);
  const smartDrafts = new SmartDrafts({
    apiUrl: host.apiUrl,
    token: () => host.token(),
    role: () => host.profile().role,
    username: () => host.username(),
    downloadDir: () => engine.store.downloadDir,
    native: engine.native,
    fetch: engine.fetch,
    files: () => active?.sending ?? null,
    receiving: smartReceiving,
    chooseRetention: (max, allow) => retention.chooseRetention(max, allow),
    changed: smartChanged,
    composerChanged: () => host.changed(),
    messages: () => host.messages(),
    log: { log: engine.log.log, info: engine.log.log, warn: engine.log.warn },
    ...objectUrls,
  });
  const installed: ActiveTransfers = { engine, copies, sending, receiving, lifecycle, cleanup, panel, smart: { receiving: smartReceiving, drafts: smartDrafts, retention } };
  active = installed;
  if (deps.events) {
    void deps.events
      .listen(TRANSFER_FINISHED_EVENT, (payload) => {
        const id = positiveNumber((payload as { fileMessageId?: unknown } | null)?.fileMessageId);
        if (id !== null) void receiving.pollFinishedTransfer(id);
      })
      .then(
        (stop) => {
          if (active === installed) stopFinishedListener = stop;
          else stop();
        },
        (error) => engine.log.warn('⚠️ Не удалось подписаться на завершение P2P-передач:', error),
      );
  }
  engine.store.load();
  if (engine.store.hasActive()) receiving.startTransferPolling();
  if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
    storageListener = (e: StorageEvent) => {
      if (e.key === 'p2p.transfer.download_dir.v1') engine.store.adoptStoredDownloadDir(e.newValue);
    };
    window.addEventListener('storage', storageListener);
  }
  return active;
}

export function disposeTransferEngine(): void {
  if (!active) return;
  active.panel.dispose();
  active.smart.drafts.dispose();
  active.smart.receiving.dispose();
  active.engine.reporter.reset();
  active.engine.swarm.clearAnnounces();
  active.copies.abortAll();
  active.receiving.dispose();
  active.engine.debug.dispose();
  active.engine.store.writeNow();
  if (storageListener && typeof window !== 'undefined') window.removeEventListener('storage', storageListener);
  storageListener = null;
  stopFinishedListener?.();
  stopFinishedListener = null;
  active = null;
}

/** Every socket open and every invalidated history: seeds and peer-states brought back in line. */
export async function resyncTransfers(): Promise<void> {
  if (!active) return;
  // The service drops a member's peer-states and announces with the connection: what it had
  // accepted before no longer holds a report or an announce back.
  active.engine.reporter.forgetAccepted();
  active.engine.swarm.clearAnnounces();
  await active.lifecycle.resyncTransfers();
}

/** The history loader's hook: the transfer passes over a freshly loaded history, until a newer load. */
export async function hydrateTransfersForHistory(stale: () => boolean): Promise<void> {
  await active?.lifecycle.hydrateTransfersForHistory(stale);
}

/**
 * A file message the service deleted for good: everything kept for its file goes. The chat calls
 * it with the message as it was loaded (before dropping it), or with only the id of a message it
 * had not loaded; the transfer list with the file message id and options (messageId,
 * rememberedPath, fileInfoHash).
 */
export function forgetFileMessageLocally(
  target: unknown,
  options: { messageId?: unknown; rememberedPath?: string | null; fileInfoHash?: string | null } = {},
): void {
  if (!active) return;
  if (target && typeof target === 'object') {
    const m = target as Record<string, unknown>;
    const id = Number(m.file_message_id);
    if (m.file_message_id === null || m.file_message_id === undefined || !Number.isFinite(id) || id <= 0) {
      active.cleanup.messageDeletedForGood(m.id);
      return;
    }
    active.lifecycle.forgetFileMessageLocally(id, {
      messageId: m.id,
      rememberedPath: active.engine.store.localPathById(id),
      fileInfoHash: typeof m.file_info_hash === 'string' ? m.file_info_hash : null,
    });
    return;
  }
  active.lifecycle.forgetFileMessageLocally(target, options);
}

/** Brings the smart attachments in line with the loaded messages (receipts, downloads, previews). */
export function syncSmartAttachmentState(messages: readonly ChatMessage[]): void {
  if (!active || messages.length === 0) return;
  void active.smart.receiving.syncSmartAttachments(messages);
}

/** Smart drafts waiting in the composer. */
export function smartDraftCount(): number {
  return active?.smart.drafts.drafts.length ?? 0;
}

/** The send action's smart step: true when a message was created and every upload finished. */
export function sendSmartAttachments(ctx: SmartSendContext, overrideRoomRules = false): Promise<boolean> {
  return active?.smart.drafts.sendSmartAttachments(ctx, overrideRoomRules) ?? Promise.resolve(false);
}

/** The composer's paste: true when files were taken as drafts. */
export function smartPaste(e: ClipboardEvent): boolean {
  return active?.smart.drafts.paste(e) ?? false;
}

/** The transfer bootstrap of the page start: clean-up, list check, download folder. */
export async function transferBootstrap(): Promise<void> {
  if (!active) return;
  await transferAutoCleanup();
  if (!active) return;
  await active.engine.store.reconcileLocalPaths();
  await active.engine.store.ensureDownloadDirReady();
}

/** Files dropped on the window from the desktop, handed to the smart attachments. */
export function smartAttachmentDrop(paths: readonly string[]): void {
  void active?.smart.drafts.addNativeDroppedPaths(paths);
}

/** The transfer list's automatic clean-up (at start and every 15 s): the due timers fire. */
export async function transferAutoCleanup(): Promise<void> {
  try {
    await active?.cleanup.runDueAutoCleanups();
  } catch (error) {
    active?.engine.log.warn('⚠️ Автоудаление раздач не выполнено:', error);
  }
}

/** Opens the transfer panel (a file card's main button): where it last was, nothing else closed. */
export function openTransferPanel(): void {
  active?.panel.openTransferPanel();
}

/** The frame "file_swarm_update". */
export function applyFileSwarmFrame(frame: Record<string, unknown>): void {
  active?.engine.applySwarmFrame(frame);
}

/** A new message of the open element was appended (and the provisional card of a file just sent). */
export async function autoStartTransferForMessage(m: ChatMessage): Promise<void> {
  await active?.lifecycle.autoStartTransferForMessage(m);
}

/** The composer's file button. */
export function pickFilesToSend(allowed?: () => boolean): Promise<void> {
  return active?.sending.pickFilesToSend(allowed) ?? Promise.resolve();
}

export function sendSelectedFiles(ctx: ComposerSendContext, overrideRoomRules = false): Promise<void> {
  return active?.sending.sendSelectedFiles(ctx, overrideRoomRules) ?? Promise.resolve();
}

let bridges: BridgePage | null = null;

/** The bridge elements of the main window's chat page (one instance with the page). */
export function installBridges(host: BridgeHost): BridgePage {
  disposeBridges();
  bridges = new BridgePage(host);
  void bridges.mount();
  return bridges;
}

export function activeBridges(): BridgePage | null {
  return bridges;
}

export function disposeBridges(): void {
  bridges?.dispose();
  bridges = null;
}

/** A bridge the member leaves releases its browser first (awaited by the element switch). */
export async function releaseBridgeOnLeave(element: Record<string, unknown>): Promise<void> {
  await bridges?.releaseOnLeave(element as unknown as Parameters<BridgePage['releaseOnLeave']>[0]);
}

/** A bridge left for another element loses its automatic-opening mark. */
export function clearBridgeAutoOpen(element: Record<string, unknown>): void {
  bridges?.clearAutoOpen(element as unknown as Parameters<BridgePage['clearAutoOpen']>[0]);
}

/** The bridge items of the element menu (the local-browser choice and "Редактировать мост"). */
export function bridgeMenuItems(element: Record<string, unknown>, role: string): Array<{ label: string; enabled: boolean; run(): void }> {
  return bridges?.menuItems(element as unknown as Parameters<BridgePage['menuItems']>[0], role) ?? [];
}

export { buildBridgeMetadataJson } from './bridgeMetadata';

/** The bridge edit dialog (rename and settings of a bridge element). */
export function openBridgeEditDialog(element: Record<string, unknown>): void {
  bridges?.openBridgeEditDialog(element as unknown as Parameters<BridgePage['openBridgeEditDialog']>[0]);
}
