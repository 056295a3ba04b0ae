// Sending files: the composer's list of chosen files (each prepared at once: the host builds its
// torrent), the send of one file as a file message and of the whole list, and the seeding of a
// local file that the sender and the resync share.
import { normalizeChatMessage, type ChatMessage } from '$chat/chatMessage';
import { formatFileSize } from '$chat/composer';
import { attachVoicePreview } from '$voice/frames';
import { INLINE_PAYLOAD_MAX_BYTES, fileExtensionOf, localPathOfPickedFile, normalizeLocalPath, randomId, readLocalFileMetadata } from './constants';
import { getTransferDebugErrorText } from './debugLog';
import type { TransferEngine } from './engine';
import { buildTorrentMeta, createFileMessage, type TorrentMetadataResult } from './fileMessage';
import type { ServerCopies } from './serverCopies';

export type PrepareState = 'preparing' | 'ready' | 'error';

export interface SelectedTransferFile {
  id: string;
  name: string;
  size: number;
  ext: string | null;
  localPath: string | null;
  file: File | null;
  prepareState: PrepareState;
  prepareError: string | null;
  preparedTorrentMeta: TorrentMetadataResult | null;
}

export interface SendFileOptions {
  messageContent?: string;
  replyToMessageId?: number | null;
  replyPreviewContent?: string | null;
  replyPreviewUsername?: string | null;
  replyPreviewHtml?: string | null;
  linkPreviewJson?: unknown;
  embedPayloadJson?: unknown;
  overrideRoomRules?: boolean;
  bypassP2p?: boolean;
  forceRelayUpload?: boolean;
  optimisticLocalPreviewUrl?: string | null;
  customTorrentMetaJson?: Record<string, unknown> | null;
}

/** What the composer holds when its files are sent (the text and reply go with the first success). */
export interface ComposerSendContext {
  text: string;
  reply: { reply_to_message_id: number; reply_preview_content: string; reply_preview_username: string; reply_preview_html: string | null } | null;
  /** Clears text, reply, link preview and editor after at least one file went. */
  clear(): void;
}

export function newSelectedFile(name: string, size: number, localPath: string | null, file: File | null): SelectedTransferFile {
  return {
    id: randomId('selected-file-'),
    name,
    size,
    ext: fileExtensionOf(name),
    localPath,
    file,
    prepareState: 'preparing',
    prepareError: null,
    preparedTorrentMeta: null,
  };
}

export function filesReadiness(files: readonly SelectedTransferFile[]) {
  const preparing = files.some((f) => f.prepareState === 'preparing');
  const failed = files.some((f) => f.prepareState === 'error');
  const allReady = files.every((f) => f.prepareState === 'ready' && f.preparedTorrentMeta !== null);
  return { preparing, failed, allReady };
}

/** The indicator beside the composer's file list, or null when it is hidden. */
export function readinessIndicator(files: readonly SelectedTransferFile[]): { className: string; title: string } | null {
  if (files.length === 0) return null;
  const r = filesReadiness(files);
  if (!r.preparing && !r.allReady) return null;
  return r.preparing
    ? { className: 'is-preparing', title: 'Файлы подготавливаются к отправке' }
    : { className: 'is-ready', title: 'Файлы готовы к отправке' };
}

/** The file members of the composer's send-block reason. */
export function fileBlockInputs(files: readonly SelectedTransferFile[], sending: boolean) {
  const r = filesReadiness(files);
  const listed = files.length > 0;
  return {
    uploading: sending,
    filesPreparing: listed && r.preparing,
    fileFailed: listed && r.failed,
    fileNotReady: listed && !r.allReady,
  };
}

export function checkTorrentMetadata(answer: unknown): TorrentMetadataResult | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  const hash = typeof a.info_hash === 'string' ? a.info_hash.trim().toLowerCase() : '';
  const magnet = typeof a.magnet === 'string' ? a.magnet.trim() : '';
  const b64 = typeof a.torrent_base64 === 'string' ? a.torrent_base64.trim() : '';
  if (!/^[0-9a-f]{40}$/.test(hash) || magnet === '' || b64 === '') return null;
  return { info_hash: hash, magnet, torrent_base64: b64 };
}

export class FileSending {
  files: SelectedTransferFile[] = [];
  sending = false;
  private readonly e: TransferEngine;
  private readonly copies: ServerCopies;

  constructor(engine: TransferEngine, copies: ServerCopies) {
    this.e = engine;
    this.copies = copies;
  }

  private setFiles(list: SelectedTransferFile[]): void {
    this.files = list;
    this.e.host.changed();
  }

  private update(id: string, change: Partial<SelectedTransferFile>): void {
    if (!this.files.some((f) => f.id === id)) return;
    this.setFiles(this.files.map((f) => (f.id === id ? { ...f, ...change } : f)));
  }

  removeFile(id: string): void {
    this.setFiles(this.files.filter((f) => f.id !== id));
  }

  async selectedFilesFromPaths(paths: readonly unknown[]): Promise<SelectedTransferFile[]> {
    const out: SelectedTransferFile[] = [];
    for (const raw of paths) {
      if (typeof raw !== 'string') continue;
      const p = normalizeLocalPath(raw);
      if (p === '') continue;
      const info = await readLocalFileMetadata(p, this.e.native, undefined, this.e.log);
      out.push(newSelectedFile(info.name || 'Файл', info.size, p, null));
    }
    return out;
  }

  selectedFilesFromFileObjects(list: ArrayLike<File>): SelectedTransferFile[] {
    return Array.from(list).map((f) => newSelectedFile(f.name, f.size, localPathOfPickedFile(f), f));
  }

  addFiles(records: SelectedTransferFile[]): void {
    if (records.length === 0) return;
    this.setFiles([...this.files, ...records]);
    for (const r of records) void this.prepareSelectedFile(r.id);
    this.e.log.log('📎 Выбрано файлов:', this.files.length);
  }

  /** The file button: the shell's dialog, which gives real paths (picked files of the page have none). */
  async pickFilesToSend(allowed: () => boolean = () => true): Promise<void> {
    if (!allowed() || !this.e.dialog) return;
    try {
      const picked = await this.e.dialog.openFiles({ title: 'Выберите файлы', multiple: true, directory: false });
      const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
      this.addFiles(await this.selectedFilesFromPaths(paths));
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось выбрать файлы:', error);
    }
  }

  async tryBuildTorrentMetadataForFile(record: Pick<SelectedTransferFile, 'localPath'>): Promise<TorrentMetadataResult | null> {
    const path = normalizeLocalPath(record.localPath);
    if (path === '') return null;
    try {
      return checkTorrentMetadata(await this.e.native('build_torrent_metadata_from_local_file', { path }));
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось собрать torrent-метаданные из локального файла:', error);
      return null;
    }
  }

  async prepareSelectedFile(fileId: string, force = false): Promise<void> {
    const record = this.files.find((f) => f.id === fileId);
    if (!record) return;
    if (!force && record.prepareState === 'ready' && record.preparedTorrentMeta) return;
    if (!record.localPath) {
      this.update(fileId, { prepareState: 'error', prepareError: 'Не найден локальный путь файла', preparedTorrentMeta: null });
      return;
    }
    this.update(fileId, { prepareState: 'preparing', prepareError: null, preparedTorrentMeta: null });
    const current = this.files.find((f) => f.id === fileId);
    if (!current) return;
    const meta = await this.tryBuildTorrentMetadataForFile(current);
    if (!this.files.some((f) => f.id === fileId)) return;
    if (!meta) this.update(fileId, { prepareState: 'error', prepareError: 'Не удалось подготовить файл к торрент-отправке' });
    else this.update(fileId, { prepareState: 'ready', prepareError: null, preparedTorrentMeta: meta });
  }

  async sendFileMessage(record: SelectedTransferFile, options: SendFileOptions = {}): Promise<boolean> {
    const host = this.e.host;
    const token = host.token();
    const elementId = host.currentElementId();
    if (!token || elementId === null) return false;
    const name = (record.name || record.file?.name || '').trim() || 'Файл';
    let size = Math.max(0, Number(record.size) || Number(record.file?.size) || 0);
    const path = normalizeLocalPath(record.localPath);
    if (size === 0 && path !== '') size = (await readLocalFileMetadata(path, this.e.native, undefined, this.e.log)).size;
    if (!(size > 0)) {
      this.e.log.warn('⚠️ Отмена отправки файла: не удалось определить корректный размер', name, path);
      return false;
    }
    const ext = record.ext ?? fileExtensionOf(name);
    const bypass = options.bypassP2p === true;
    let infoHash: string;
    let meta: Record<string, unknown>;
    let torrent: TorrentMetadataResult | null = null;
    if (!bypass) {
      if (path === '') {
        this.e.log.warn('⚠️ Отмена отправки файла: для P2P-отправки нужен реальный локальный путь');
        return false;
      }
      torrent = record.preparedTorrentMeta ?? (await this.tryBuildTorrentMetadataForFile({ localPath: path }));
      if (!torrent) {
        this.e.log.warn('⚠️ Отмена отправки файла: не удалось подготовить torrent-метаданные');
        return false;
      }
      infoHash = torrent.info_hash;
      meta = buildTorrentMeta(torrent) as unknown as Record<string, unknown>;
    } else {
      infoHash = `local-${randomId()}`;
      meta = options.customTorrentMetaJson ? { ...options.customTorrentMetaJson } : {};
    }
    try {
      const answer = await createFileMessage(
        host.apiUrl,
        token,
        {
          element_id: elementId,
          file_name: name,
          file_ext: ext,
          file_size_bytes: size,
          info_hash: infoHash,
          torrent_meta_json: meta,
          content: (options.messageContent ?? '').trim(),
          reply_to_message_id: options.replyToMessageId ?? null,
          reply_preview_content: options.replyPreviewContent ?? null,
          reply_preview_username: options.replyPreviewUsername ?? null,
          reply_preview_html: options.replyPreviewHtml ?? null,
          link_preview_json: options.linkPreviewJson ?? null,
          embed_payload_json: options.embedPayloadJson ?? null,
          override_room_rules: options.overrideRoomRules === true,
        },
        this.e.fetch,
        this.e.log,
      );
      if (!answer.ok) return false;
      // Without a file message id nothing can be seeded or shown: the file stays listed.
      if (answer.fileMessageId === null) {
        this.e.log.error('❌ Ошибка создания файлового сообщения:', 'ответ без file_message_id');
        return false;
      }
      const id = answer.fileMessageId;
      const chatMessageId = answer.chatMessageId ?? 0;
      attachVoicePreview(id, name, options.optimisticLocalPreviewUrl ?? null);
      this.e.addTransferDebugLog(id, 'info', `create_file_message подтверждён сервером: chat_message_id=${chatMessageId}`);
      this.e.addTransferDebugLog(id, 'info', `Карточка файла создана (${formatFileSize(size)})`);
      this.e.addTransferDebugLog(id, 'success', 'Torrent-метаданные подготовлены');
      if (chatMessageId > 0 && host.currentElementId() === elementId) {
        await this.addOptimisticCard(chatMessageId, elementId, options, { id, name, ext, size, infoHash, meta, p2p: !bypass });
      }
      if (!bypass && torrent) {
        this.e.store.rememberLocalPath(id, path, infoHash);
        this.e.store.save();
        this.e.addTransferDebugLog(id, 'info', 'Серверное хранение байтов отключено: карточка работает только через P2P');
        this.e.addTransferDebugLog(id, 'success', 'Локальный путь привязан к карточке отправителя');
        const started = await this.seedLocalFile(id, torrent, path, name);
        if (started) {
          this.e.store.recordSeedingTask(id, chatMessageId, name, size, path, infoHash);
          this.e.reportPeerState(id, 'seeding', 1);
          this.e.addTransferDebugLog(id, 'success', 'Отправитель подтверждён как активный сид');
        } else {
          this.e.applyFileSwarmUpdate(id, 0, 0);
          this.e.addTransferDebugLog(id, 'warn', 'Карточка создана, но сид пока не поднялся');
        }
        return true;
      }
      const source = { name, localPath: path || null, file: record.file };
      const uploaded = options.forceRelayUpload
        ? await this.copies.uploadRelayPayloadForFileMessageV2(id, source, size, true)
        : size <= INLINE_PAYLOAD_MAX_BYTES
          ? await this.copies.uploadInlinePayloadForFileMessageV2(id, source, size)
          : await this.copies.uploadRelayPayloadForFileMessageV2(id, source, size);
      if (!uploaded) {
        this.e.addTransferDebugLog(id, 'error', 'Не удалось загрузить voice payload на сервер');
        this.e.log.warn('❌ Voice payload upload failed:', id, name);
        return false;
      }
      return true;
    } catch (error) {
      this.e.log.error('❌ Ошибка отправки файловой карточки:', error);
      return false;
    }
  }

  private async addOptimisticCard(
    chatMessageId: number,
    elementId: number,
    options: SendFileOptions,
    f: { id: number; name: string; ext: string | null; size: number; infoHash: string; meta: Record<string, unknown>; p2p: boolean },
  ): Promise<void> {
    const host = this.e.host;
    if (host.hasMessage(chatMessageId)) return;
    const profile = host.profile();
    const json = (v: unknown) => (v === null || v === undefined ? null : typeof v === 'string' ? v : JSON.stringify(v));
    const message = normalizeChatMessage({
      id: chatMessageId,
      element_id: elementId,
      content: (options.messageContent ?? '').trim(),
      username: host.username(),
      game_nickname: profile.gameNickname || host.username(),
      user_id: host.userId(),
      real_name: profile.realName,
      role: profile.role || 'novice',
      avatar_url: '',
      image_url: '',
      link_preview_json: json(options.linkPreviewJson),
      embed_payload_json: json(options.embedPayloadJson),
      created_at: new Date(this.e.now()).toISOString(),
      edited_at: null,
      is_deleted: false,
      reply_to_message_id: options.replyToMessageId ?? null,
      reply_preview_content: options.replyPreviewContent ?? null,
      reply_preview_username: options.replyPreviewUsername ?? null,
      reply_preview_html: options.replyPreviewHtml ?? null,
      file_message_id: f.id,
      file_name: f.name,
      file_ext: f.ext,
      file_size_bytes: f.size,
      file_info_hash: f.infoHash || null,
      file_seeds: 0,
      file_peers: 0,
      file_torrent_meta_json: JSON.stringify(f.meta),
    });
    host.appendMessage(message as ChatMessage);
    if (f.p2p) {
      this.e.store.syncHashPathsFromMessages();
      try {
        await this.onOptimisticCard?.(message);
      } catch (error) {
        this.e.log.warn('⚠️ Не удалось авто-инициализировать transfer для optimistic file-card:', error);
      }
    }
    host.scrollToBottom();
    this.e.log.log('✅ Добавлена optimistic file-card:', chatMessageId);
  }

  /** The automatic-download rule, run for the provisional card too (it never starts the member's own file). */
  onOptimisticCard: ((m: ChatMessage) => Promise<void>) | null = null;

  async sendSelectedFiles(ctx: ComposerSendContext, overrideRoomRules = false): Promise<void> {
    if (this.files.length === 0) return;
    if (!this.e.host.connected()) {
      this.e.log.warn('⚠️ Нет подключения к чату: отправка файлов временно недоступна');
      return;
    }
    if (!filesReadiness(this.files).allReady) {
      this.e.log.warn('⚠️ Отправка файлов заблокирована: часть файлов ещё готовится или завершилась ошибкой');
      return;
    }
    this.sending = true;
    this.e.host.changed();
    this.e.log.log('📎 Отправка файловых карточек:', this.files.length);
    const text = ctx.text.trim();
    let reply = ctx.reply;
    let carry = true;
    const failed: SelectedTransferFile[] = [];
    let sentAny = false;
    for (const record of this.files) {
      const ok = await this.sendFileMessage(record, {
        messageContent: carry ? text : '',
        replyToMessageId: carry ? reply?.reply_to_message_id ?? null : null,
        replyPreviewContent: carry ? reply?.reply_preview_content ?? null : null,
        replyPreviewUsername: carry ? reply?.reply_preview_username ?? null : null,
        replyPreviewHtml: carry ? reply?.reply_preview_html ?? null : null,
        overrideRoomRules,
      });
      if (ok) {
        sentAny = true;
        carry = false;
        reply = null;
      } else failed.push(record);
    }
    this.files = failed;
    this.sending = false;
    if (sentAny) ctx.clear();
    if (failed.length > 0) this.e.log.warn(`⚠️ Не удалось отправить ${failed.length} файл(ов). Они оставлены в списке для повтора.`);
    this.e.host.changed();
  }

  async seedLocalFile(fileMessageId: number, meta: TorrentMetadataResult | null, localPath: string, fileName: string): Promise<boolean> {
    if (!meta) return false;
    const id = fileMessageId;
    const path = normalizeLocalPath(localPath);
    if (path === '') {
      this.e.addTransferDebugLog(id, 'warn', 'P2P-раздача локального файла пропущена: локальный путь не найден');
      return false;
    }
    const dir = await this.e.store.ensureDownloadDirReady();
    if (!dir) {
      this.e.addTransferDebugLog(id, 'warn', 'P2P-раздача локального файла пропущена: папка загрузки недоступна');
      return false;
    }
    this.e.addTransferDebugLog(id, 'info', `P2P-раздача локального файла: source=${path}`);
    this.e.addTransferDebugLog(id, 'info', `P2P-раздача локального файла: outputDir=${dir}`);
    try {
      const status = (await this.e.native('p2p_start_or_resume_transfer', {
        fileMessageId: id,
        torrentBase64: meta.torrent_base64,
        outputDir: dir,
        finalDir: null,
        fileName,
        sourcePath: path,
        initialPeers: [],
      })) as { available?: unknown } | null;
      if (status?.available === true) {
        this.e.addTransferDebugLog(id, 'success', 'P2P-раздача локального файла запущена');
        await this.e.swarm.announceTransferIfDue(id, meta.info_hash, true);
        return true;
      }
      this.e.addTransferDebugLog(id, 'warn', 'P2P-раздача локального файла не запустилась');
      return false;
    } catch (error) {
      this.e.addTransferDebugLog(id, 'warn', `Не удалось запустить P2P-раздачу локального файла: ${getTransferDebugErrorText(error)}`);
      return false;
    }
  }
}
