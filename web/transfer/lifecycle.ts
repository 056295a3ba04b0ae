// The transfer list around the chat's life: the resync after every socket open and history load
// (the member's files seeded again, the other tasks' states reported), the automatic download of
// new messages, the file card's main action, and forgetting or deleting file messages.
import type { ChatMessage } from '$chat/chatMessage';
import { apiPath, jsonHeaders } from '$shell/rest';
import { folderOfPath, normalizeLocalPath, randomId } from './constants';
import type { TransferEngine } from './engine';
import { positiveNumber, torrentOfFileMessage, type FileMessageLike } from './fileMessage';
import { fitsAutoDownloadLimit } from './labels';
import type { TransferReceiving } from './receiving';
import type { ServerCopies } from './serverCopies';
import type { FileSending } from './sending';
import { hashKey } from './taskStore';
import type { TransferTask } from './transferTask';
import { readVoiceMetadata } from '$voice/frames';

export type DeleteByIdAnswer = 'deleted' | 'local_only' | 'error' | undefined;

/** A 404 only: a 403 or 500 whose text happens to say "не найден" is an error, the task stays. */
export function isMessageMissingError(status: number): boolean {
  return status === 404;
}

export class TransferLifecycle {
  private readonly e: TransferEngine;
  private readonly copies: ServerCopies;
  private readonly sending: FileSending;
  private readonly receiving: TransferReceiving;
  /** Called when the member opens the transfer panel from a card. */
  openPanel: () => void = () => {};
  /** How often each file message was forgotten: a seeding started before is not recorded after. */
  private readonly forgets = new Map<number, number>();

  constructor(engine: TransferEngine, copies: ServerCopies, sending: FileSending, receiving: TransferReceiving) {
    this.e = engine;
    this.copies = copies;
    this.sending = sending;
    this.receiving = receiving;
  }

  // ---- resync ---------------------------------------------------------------------------

  private seedMeta(m: FileMessageLike) {
    const torrent = torrentOfFileMessage(m);
    if (!torrent) return null;
    const hash = torrent.infoHash ?? (hashKey(m.file_info_hash) || `local-${randomId()}`);
    return { torrent, meta: { info_hash: hash, magnet: '', torrent_base64: torrent.torrentBase64 } };
  }

  private forgetCount(id: number): number {
    return this.forgets.get(id) ?? 0;
  }

  /** True when the file was seeded, or when its message was deleted for good meanwhile (nothing left to report). */
  private async reseed(m: FileMessageLike, verified: string | null): Promise<boolean> {
    const id = positiveNumber(m.file_message_id);
    const seed = this.seedMeta(m);
    if (id === null || !seed) return false;
    const path = normalizeLocalPath(verified ?? this.e.store.localPathOfFileMessage(m));
    if (path === '') return false;
    const name = this.e.fileName(m);
    const forgets = this.forgetCount(id);
    const seeded = await this.sending.seedLocalFile(id, seed.meta, path, name);
    // The message went for good while the runtime was starting the seed: recording it now would
    // bring back a task, and a seeding, for a file nobody can fetch any more.
    if (this.forgetCount(id) !== forgets) {
      if (seeded) void this.receiving.forgetNativeTransfer(id);
      return true;
    }
    if (!seeded) return false;
    const hash = seed.torrent.infoHash ?? (hashKey(m.file_info_hash) || null);
    this.e.store.recordSeedingTask(id, positiveNumber(m.id) ?? 0, name, Math.max(0, Number(m.file_size_bytes) || 0), path, hash);
    this.e.reportPeerState(id, 'seeding', 1);
    return true;
  }

  reseedOwnFile(m: FileMessageLike, verified: string | null): Promise<boolean> {
    if (!this.e.isOwn(m)) return Promise.resolve(false);
    return this.reseed(m, verified);
  }

  reseedDownloadedFile(m: FileMessageLike, verified: string | null): Promise<boolean> {
    return this.reseed(m, verified);
  }

  async resyncTransfers(): Promise<void> {
    if (!this.e.requestToken()) return;
    const seen = new Set<number>();
    for (const m of [...this.e.host.messages()]) {
      const id = positiveNumber(m.file_message_id);
      if (id === null || seen.has(id)) continue;
      seen.add(id);
      const forgets = this.forgetCount(id);
      const task = this.e.store.find(id);
      const path = await this.e.store.verifiedLocalPath(m);
      const own = this.e.isOwn(m);
      if (path && own && (await this.reseedOwnFile(m, path))) continue;
      if (this.forgetCount(id) !== forgets) continue;
      const current = this.e.store.find(id) ?? task;
      if (!current) continue;
      if (!path || (own && current.state === 'completed')) continue;
      this.reportTaskState(current, m, path);
    }
  }

  private reportTaskState(t: TransferTask, m: FileMessageLike, path: string): void {
    const id = t.fileMessageId;
    switch (t.state) {
      case 'completed':
        void this.reseedDownloadedFile(m, path).then((ok) => {
          if (!ok) this.e.reportPeerState(id, 'seeding', 1);
        });
        return;
      case 'paused':
        this.e.reportPeerState(id, 'paused', t.progress / 100);
        return;
      case 'stopped':
        this.e.reportPeerState(id, 'stopped', 0);
        return;
      case 'downloading':
      case 'stalled_no_seed':
        this.e.reportPeerState(id, 'downloading', t.progress / 100);
        return;
      default:
        return;
    }
  }

  async hydrateTransfersForHistory(stale: () => boolean): Promise<void> {
    const steps: Array<() => unknown> = [
      () => this.e.store.syncHashPathsFromMessages(),
      () => this.e.store.verifyLoadedFileMessages(),
      () => this.resyncTransfers(),
      () => this.e.store.recheckStallsFromSeeds(),
    ];
    for (const step of steps) {
      if (stale()) return;
      await step();
    }
  }

  // ---- automatic download and the card -----------------------------------------------------

  async autoStartTransferForMessage(m: ChatMessage): Promise<void> {
    this.e.store.syncHashPathsFromMessages([m]);
    if (readVoiceMetadata(m.file_torrent_meta_json)) return;
    if (!fitsAutoDownloadLimit(this.e.store.autoLimitMb, m, this.e.host.userId())) return;
    if (this.e.store.findForMessage(m)) return;
    if (this.e.store.localPathOfFileMessage(m) && (await this.e.store.verifiedLocalPath(m))) return;
    await this.receiving.startTransferDownload(m, 'auto');
  }

  fileCardFolderPath(m: FileMessageLike): string | null {
    const p = this.e.store.localPathOfFileMessage(m);
    if (p) return folderOfPath(p);
    if (this.e.isOwn(m)) return null;
    return normalizeLocalPath(this.e.store.downloadDir) || null;
  }

  async openLocalTransferFile(m: FileMessageLike): Promise<boolean> {
    const p = await this.e.store.verifiedLocalPath(m);
    if (!p) return false;
    try {
      await this.e.native('open_local_file_with_system', { path: p });
      return true;
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось открыть локальный файл:', error);
      return false;
    }
  }

  async openFileCardFolder(m: FileMessageLike): Promise<boolean> {
    const dir = this.fileCardFolderPath(m);
    if (!dir) return false;
    try {
      await this.e.native('open_local_folder_with_system', { path: dir });
      return true;
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось открыть локальную папку:', error);
      return false;
    }
  }

  async runFileCardPrimaryAction(m: ChatMessage): Promise<void> {
    if (this.e.store.localPathOfFileMessage(m) && (await this.openLocalTransferFile(m))) return;
    const t = this.e.store.findForMessage(m);
    if (!t || t.state === 'paused' || t.state === 'stopped' || t.state === 'queued' || t.state === 'completed') {
      await this.receiving.startTransferDownload(m, 'manual');
    }
    this.openPanel();
  }

  // ---- forgetting and deleting -------------------------------------------------------------

  forgetFileMessageLocally(fileMessageId: unknown, options: { messageId?: unknown; rememberedPath?: string | null; fileInfoHash?: string | null } = {}): void {
    const id = positiveNumber(fileMessageId);
    if (id === null) return;
    this.forgets.set(id, this.forgetCount(id) + 1);
    const store = this.e.store;
    const remembered = normalizeLocalPath(options.rememberedPath ?? store.localPathById(id)) || null;
    this.copies.abortInlineDownload(id);
    void this.receiving.forgetNativeTransfer(id);
    this.receiving.forgetFile(id);
    this.e.reporter.clearPeerStateTracking(id);
    let changed = store.removeTask(id) !== null;
    if (store.forgetLocalPathById(id, remembered)) changed = true;
    const hash = hashKey(options.fileInfoHash);
    if (hash !== '') {
      const messageId = positiveNumber(options.messageId);
      const shared = this.e.host.messages().some((m) => m.id !== messageId && hashKey(m.file_info_hash) === hash);
      if (!shared && store.forgetLocalPathByHash(hash, remembered)) changed = true;
    }
    if (changed) store.save();
    this.receiving.stopTransferPollingIfIdle();
  }

  /**
   * Deletes a task's file message by its id (its chat message is not loaded). With withRestore it
   * is the chat's ordinary deletion, 30 seconds to restore, and the task stays until the deletion
   * is final; otherwise at once, and the task goes now.
   */
  async deleteFileMessageById(
    task: TransferTask,
    options: { skipConfirmation?: boolean; notifyIfMessageMissing?: boolean; withRestore?: boolean } = {},
  ): Promise<DeleteByIdAnswer> {
    const dialog = this.e.dialog;
    const notify = options.notifyIfMessageMissing !== false;
    const showError = (text: string) => dialog?.message(`Ошибка удаления: ${text}`, { title: 'Удалить сообщение', kind: 'error' });
    const messageId = positiveNumber(task.messageId);
    try {
      if (messageId === null) throw new Error('Некорректный ID торрент-сообщения');
      if (!options.skipConfirmation && dialog) {
        const yes = await dialog.confirm('Удалить торрент-сообщение сразу, даже если оно уже не загружено в текущую историю?', {
          title: 'Удалить сообщение',
          kind: 'warning',
        });
        if (!yes) return undefined;
      }
      const res = await this.e.fetch(apiPath(this.e.host.apiUrl, `/api/chat/${messageId}/delete`), {
        method: 'POST',
        headers: jsonHeaders(this.e.host.token()),
        body: JSON.stringify({ action: options.withRestore ? 'delete' : 'delete_now' }),
      });
      const forget = () =>
        this.forgetFileMessageLocally(task.fileMessageId, { messageId, rememberedPath: task.localFilePath, fileInfoHash: null });
      if (res.ok && options.withRestore) {
        this.e.host.restoreCountdown?.(messageId, true);
        this.e.log.log(`🗑️ Торрент-сообщение ${messageId} удалено по id (30 сек на восстановление)`);
        return 'deleted';
      }
      if (res.ok) {
        forget();
        this.e.host.restoreCountdown?.(messageId, false);
        this.e.log.log(`🗑️ Торрент-сообщение ${messageId} удалено по id без загрузки исходного сообщения`);
        return 'deleted';
      }
      const text = await res.text().catch(() => '');
      if (isMessageMissingError(res.status)) {
        forget();
        this.e.addTransferDebugLog(task.fileMessageId, 'warn', 'Исходное торрент-сообщение уже отсутствует. Локальная задача раздачи очищена.');
        if (notify && dialog) {
          await dialog.message('Исходное торрент-сообщение уже отсутствует. Удаляем только локальную запись из списка раздач.', {
            title: 'Раздача очищена',
            kind: 'warning',
          });
        }
        this.e.log.log(`🧹 Локальная задача раздачи ${task.fileMessageId} очищена без исходного сообщения ${messageId}`);
        return 'local_only';
      }
      await showError(`${res.status} ${text}`);
      return 'error';
    } catch (error) {
      this.e.log.error('Ошибка мгновенного удаления torrent-task по id:', error);
      await showError(error instanceof Error ? error.message : String(error));
      return 'error';
    }
  }
}
