// Smart attachments in the composer: files pasted, dropped in the page or dropped on the window
// become drafts (within the role's limits), larger ones with a real path join the file-message
// list, and the one-line notice tells what happened. Sending them (retention question, create,
// uploads) is here too.
import { apiPath, authHeaders, jsonHeaders } from '$shell/rest';
import { localPathOfPickedFile, normalizeLocalPath, pathBaseName, fileExtensionOf } from './constants';
import { relayDebugFields } from './debugLog';
import { newSelectedFile, type FileSending } from './sending';
import type { SmartReceiving } from './smartReceiving';
import {
  fitsSmartLimit,
  mimeTypeForDroppedName,
  newDraftId,
  readSmartAttachments,
  retentionPolicy,
  smartAttachmentCategoryOf,
  type SmartCreatedMessage,
  type SmartDraft,
  type SmartSentComposer,
} from './smartModel';
import type { NativeInvoke } from './constants';

export const SMART_NOTICE_MS = 5200;
/** How long a drop in the page waits for the host's report of the same drop (its paths win). */
export const NATIVE_DROP_WAIT_MS = 400;

export const NOTICE_NO_PATH_ONLY =
  'Файл из буфера нельзя отправить через P2P: нужен реальный путь. Перетащите файл из Проводника или выберите через кнопку файла.';
export const NOTICE_SOME_NO_PATH =
  'Часть файлов нельзя отправить через P2P из буфера: нужен реальный путь. Перетащите файл из Проводника или выберите через кнопку файла.';
export const NOTICE_DROP_FAILED = 'Не удалось добавить перетащенные файлы.';
export const NOTICE_SEND_FAILED = 'Не удалось отправить вложения. Они оставлены в поле ввода для повтора.';

export interface SmartSendContext {
  elementId: number | null;
  connected: boolean;
  /** The composer's message in its stored form, trimmed. */
  content: string;
  reply: { reply_to_message_id: number; reply_preview_content: string; reply_preview_username: string; reply_preview_html: string | null } | null;
  linkPreviewJson: string | null;
  embedPayloadJson: string | null;
  /** The chat's no-connection notice. */
  noConnection(): void;
  /** Clears text, editor, link preview, embed draft, calculator hint and reply. */
  clear(): void;
  playSendSound(): void;
}

export interface SmartDraftsDeps {
  apiUrl: string;
  token(): string;
  role(): string;
  username(): string;
  downloadDir(): string;
  native: NativeInvoke;
  fetch: typeof fetch;
  files: () => FileSending | null;
  receiving: SmartReceiving;
  chooseRetention(maxDays: number, allowPermanent: boolean): Promise<number | null | undefined>;
  changed(): void;
  /** The composer's own redraw (the send button follows the sending flag). */
  composerChanged?(): void;
  /** The loaded messages of the open element (a created message arrives through them). */
  messages?(): ReadonlyArray<{ id: number; smart_attachments_json?: unknown }>;
  createObjectUrl?(blob: Blob): string;
  revokeObjectUrl?(url: string): void;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(id: unknown): void;
  log?: Pick<Console, 'log' | 'info' | 'warn'>;
}

const sameComposer = (a: SmartSentComposer, b: SmartSentComposer) =>
  a.content === b.content && a.replyId === b.replyId && a.linkPreviewJson === b.linkPreviewJson && a.embedPayloadJson === b.embedPayloadJson;

const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export class SmartDrafts {
  drafts: SmartDraft[] = [];
  dragDepth = 0;
  overlay = false;
  notice = '';
  sending = false;
  private noticeTimer: unknown = null;
  private pendingPageDrop: { files: File[]; timer: unknown } | null = null;
  private readonly log: Pick<Console, 'log' | 'info' | 'warn'>;

  constructor(private readonly d: SmartDraftsDeps) {
    this.log = d.log ?? console;
  }

  private setTimer(fn: () => void, ms: number): unknown {
    return (this.d.setTimer ?? ((f, t) => setTimeout(f, t)))(fn, ms);
  }
  private clearTimer(id: unknown): void {
    (this.d.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>)))(id);
  }

  smartAttachmentNotice(text: string): void {
    this.notice = text;
    if (this.noticeTimer !== null) this.clearTimer(this.noticeTimer);
    this.noticeTimer = null;
    if (text !== '') {
      this.noticeTimer = this.setTimer(() => {
        this.noticeTimer = null;
        if (this.notice === text) {
          this.notice = '';
          this.d.changed();
        }
      }, SMART_NOTICE_MS);
    }
    this.d.changed();
  }

  private release(d: SmartDraft): void {
    if (d.previewUrl) this.d.revokeObjectUrl?.(d.previewUrl);
  }

  // ---- adding ------------------------------------------------------------------------------

  addPastedOrDroppedFiles(list: ArrayLike<File> | null | undefined, source: 'paste' | 'drop'): void {
    const files = Array.from(list ?? []).filter((f) => f && f.size > 0);
    if (files.length === 0) return;
    const drafts = files.map((file): SmartDraft => {
      const name = file.name || 'Файл';
      const mimeType = file.type || null;
      const category = smartAttachmentCategoryOf(mimeType, name);
      return {
        id: newDraftId(),
        file,
        name,
        size: file.size,
        mimeType,
        category,
        previewUrl: category === 'image' && this.d.createObjectUrl ? this.d.createObjectUrl(file) : null,
        localPath: localPathOfPickedFile(file),
        source,
      };
    });
    this.addSmartDrafts(drafts);
  }

  async addNativeDroppedPaths(paths: readonly unknown[]): Promise<void> {
    // The host reported the drop: the page's own file objects of it are not added as well.
    if (this.pendingPageDrop) {
      this.clearTimer(this.pendingPageDrop.timer);
      this.pendingPageDrop = null;
    }
    const list = (Array.isArray(paths) ? paths : []).map((p) => normalizeLocalPath(p)).filter((p) => p !== '');
    if (list.length === 0) return;
    this.log.info('[smart-attachments] native-drop received', { count: list.length });
    const drafts: SmartDraft[] = [];
    for (const path of list) {
      let name = '';
      let size = 0;
      try {
        const meta = (await this.d.native('get_local_file_metadata', { path })) as { file_name?: unknown; size_bytes?: unknown } | null;
        name = typeof meta?.file_name === 'string' ? meta.file_name : '';
        size = Number(meta?.size_bytes) || 0;
      } catch {
        size = 0;
      }
      if (!(size > 0)) continue;
      name = name || path.split(/[\\/]/).pop() || pathBaseName(path) || 'Файл';
      const mimeType = mimeTypeForDroppedName(name);
      drafts.push({
        id: newDraftId(),
        file: new File([], name, { type: mimeType }),
        name,
        size,
        mimeType,
        category: smartAttachmentCategoryOf(mimeType, name),
        previewUrl: null,
        localPath: path,
        source: 'drop',
      });
    }
    if (drafts.length === 0) {
      this.smartAttachmentNotice(NOTICE_DROP_FAILED);
      return;
    }
    this.addSmartDrafts(drafts);
    this.overlay = false;
    this.dragDepth = 0;
    this.d.changed();
  }

  addSmartDrafts(drafts: SmartDraft[]): void {
    if (drafts.length === 0) return;
    const role = this.d.role();
    const fitting = drafts.filter((d) => fitsSmartLimit(d, role));
    const others = drafts.filter((d) => !fitsSmartLimit(d, role));
    const { p2pCount, missingLocalPathCount } = this.moveDraftsToFileList(others, false);
    this.drafts = [...this.drafts, ...fitting];
    const pieces: string[] = [];
    if (fitting.length > 0) pieces.push(`на сервер: ${fitting.length}`);
    if (p2pCount > 0) pieces.push(`через P2P: ${p2pCount}`);
    if (missingLocalPathCount > 0) pieces.push(`без пути: ${missingLocalPathCount}`);
    if (fitting.length === 0 && p2pCount === 0 && missingLocalPathCount > 0) this.smartAttachmentNotice(NOTICE_NO_PATH_ONLY);
    else this.smartAttachmentNotice(`Добавлено вложений — ${pieces.join(', ')}.${missingLocalPathCount > 0 ? ' Для P2P нужен файл из Проводника или кнопки файла.' : ''}`);
  }

  moveDraftsToFileList(drafts: readonly SmartDraft[], notify = true): { p2pCount: number; missingLocalPathCount: number } {
    let missing = 0;
    const records = [];
    for (const d of drafts) {
      this.release(d);
      if (!d.localPath) {
        missing++;
        continue;
      }
      const file = d.file instanceof File && d.file.size > 0 ? d.file : null;
      const record = newSelectedFile(d.name, d.size, d.localPath, file);
      record.ext = fileExtensionOf(d.name);
      records.push(record);
    }
    this.d.files()?.addFiles(records);
    if (missing > 0 && notify) this.smartAttachmentNotice(NOTICE_SOME_NO_PATH);
    this.d.changed();
    return { p2pCount: records.length, missingLocalPathCount: missing };
  }

  removeSmartDraft(id: string): void {
    const d = this.drafts.find((x) => x.id === id);
    if (!d) return;
    this.release(d);
    this.drafts = this.drafts.filter((x) => x.id !== id);
    this.d.changed();
  }

  clearSmartDrafts(): void {
    for (const d of this.drafts) this.release(d);
    this.drafts = [];
    this.d.changed();
  }

  // ---- the page's paste and drags ---------------------------------------------------------

  /** The composer's paste: answers true when files were taken (the web view's paste is then prevented). */
  paste(e: ClipboardEvent): boolean {
    const items = Array.from(e.clipboardData?.items ?? []).filter((i) => i.kind === 'file');
    if (items.length === 0) return false;
    const files = items.map((i) => i.getAsFile()).filter((f): f is File => !!f);
    if (files.length === 0) return false;
    e.preventDefault();
    this.addPastedOrDroppedFiles(files, 'paste');
    return true;
  }

  dragEnter(e: DragEvent): void {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    this.dragDepth++;
    this.overlay = true;
    this.log.info('[smart-attachments] browser-drag-enter');
    this.d.changed();
  }

  dragOver(e: DragEvent): void {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    if (!this.overlay) {
      this.overlay = true;
      this.d.changed();
    }
  }

  dragLeave(e: DragEvent): void {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    this.dragDepth = Math.max(0, this.dragDepth - 1);
    if (this.dragDepth === 0) this.overlay = false;
    this.d.changed();
  }

  /** A drop in the page: its files wait briefly for the host's report of the same drop, whose paths win. */
  drop(e: DragEvent): void {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    this.dragDepth = 0;
    this.overlay = false;
    const files = Array.from(e.dataTransfer?.files ?? []);
    this.log.info('[smart-attachments] browser-drop received', { count: files.length });
    this.d.changed();
    if (this.pendingPageDrop) this.clearTimer(this.pendingPageDrop.timer);
    const timer = this.setTimer(() => {
      const pending = this.pendingPageDrop;
      this.pendingPageDrop = null;
      if (pending) this.addPastedOrDroppedFiles(pending.files, 'drop');
    }, NATIVE_DROP_WAIT_MS);
    this.pendingPageDrop = { files, timer };
  }

  // ---- sending -----------------------------------------------------------------------------

  async sendSmartAttachments(ctx: SmartSendContext, overrideRoomRules = false): Promise<boolean> {
    if (this.drafts.length === 0) return false;
    const token = this.d.token();
    if (!token || ctx.elementId === null || !ctx.connected) {
      ctx.noConnection();
      return false;
    }
    const role = this.d.role();
    const fitting = this.drafts.filter((d) => fitsSmartLimit(d, role));
    const others = this.drafts.filter((d) => !fitsSmartLimit(d, role));
    if (others.length > 0) {
      this.drafts = fitting;
      this.moveDraftsToFileList(others, true);
    }
    if (fitting.length === 0) return false;
    // Drafts an unfinished send already created only miss their content: they go to the same
    // message again. Only the others need a message of their own.
    const fresh = fitting.filter((d) => !d.createdIn);
    let days: number | null = null;
    let permanent = false;
    if (fresh.length > 0) {
      const policy = retentionPolicy(fresh, role);
      if (policy.permanent) permanent = true;
      else {
        const answer = await this.d.chooseRetention(policy.maxDays, policy.allowPermanent);
        if (answer === undefined) return false;
        days = answer;
        permanent = answer === null;
      }
    }
    const sent: SmartSentComposer = { content: ctx.content.trim(), replyId: ctx.reply?.reply_to_message_id ?? null, linkPreviewJson: ctx.linkPreviewJson, embedPayloadJson: ctx.embedPayloadJson };
    const earlier = fitting.find((d) => d.createdIn)?.createdIn ?? null;
    this.setSending(true);
    try {
      if (fresh.length > 0) await this.createMessage(ctx, token, fresh, sent, days, permanent, overrideRoomRules);
      let missing = 0;
      for (const draft of fitting) {
        const current = this.drafts.find((d) => d.id === draft.id) ?? draft;
        if (current.uploaded) continue;
        const id = current.createdAttachmentId ?? this.attachmentIdFromMessage(current);
        if (id === null) {
          missing++;
          continue;
        }
        await this.uploadDraft(current, id, token);
      }
      if (missing > 0) throw new Error('smart attachment create answered without an id for a file');
      this.clearSmartDrafts();
      // The composer goes only with a message made of it: a retry that made none clears it only
      // when it still holds what that earlier message carried.
      if (fresh.length > 0 || (earlier && sameComposer(earlier.composer, sent))) ctx.clear();
      ctx.playSendSound();
      return true;
    } catch (error) {
      this.log.warn('⚠️ Не удалось отправить smart-вложения:', error);
      this.smartAttachmentNotice(NOTICE_SEND_FAILED);
      return false;
    } finally {
      this.setSending(false);
    }
  }

  /** The composer follows the flag (its send button and title), not only the smart layer. */
  private setSending(value: boolean): void {
    this.sending = value;
    this.d.changed();
    this.d.composerChanged?.();
  }

  /** One message listing the drafts; each draft remembers it, and its attachment id when answered. */
  private async createMessage(ctx: SmartSendContext, token: string, fresh: SmartDraft[], composer: SmartSentComposer, days: number | null, permanent: boolean, overrideRoomRules: boolean): Promise<void> {
    const res = await this.d.fetch(apiPath(this.d.apiUrl, '/api/chat/smart-attachments/create'), {
      method: 'POST',
      headers: jsonHeaders(token),
      body: JSON.stringify({
        element_id: ctx.elementId,
        content: composer.content,
        retention_days: permanent ? null : days,
        is_permanent: permanent,
        override_room_rules: overrideRoomRules === true,
        reply_to_message_id: ctx.reply?.reply_to_message_id ?? null,
        reply_preview_content: ctx.reply?.reply_preview_content ?? null,
        reply_preview_username: ctx.reply?.reply_preview_username ?? null,
        reply_preview_html: ctx.reply?.reply_preview_html ?? null,
        link_preview_json: ctx.linkPreviewJson,
        embed_payload_json: ctx.embedPayloadJson,
        attachments: fresh.map((d) => ({ file_name: d.name, mime_type: d.mimeType, file_size_bytes: d.size, category: d.category })),
      }),
    });
    if (!res.ok) throw new Error(`smart attachment create failed: ${res.status}`);
    const body = (await res.json().catch(() => ({}))) as { attachments?: unknown; message_id?: unknown };
    const raw = Array.isArray(body.attachments) ? body.attachments : [];
    const ids = fresh.map((_, i) => {
      const id = Number((raw[i] as { id?: unknown } | undefined)?.id);
      return Number.isFinite(id) && id > 0 ? id : null;
    });
    const messageId = Number(body.message_id);
    const batch: SmartCreatedMessage = { messageId: Number.isFinite(messageId) && messageId > 0 ? messageId : null, attachmentIds: ids, composer };
    this.drafts = this.drafts.map((d) => {
      const at = fresh.findIndex((f) => f.id === d.id);
      return at >= 0 ? { ...d, createdIn: batch, createdIndex: at, createdAttachmentId: ids[at] } : d;
    });
  }

  /**
   * The attachment the service made for a draft whose create answer named none: found in the
   * created message once it has arrived (by the message id, else by a sibling's attachment id),
   * by the draft's name and size, else by its place in the list.
   */
  private attachmentIdFromMessage(draft: SmartDraft): number | null {
    const batch = draft.createdIn;
    if (!batch) return null;
    const known = batch.attachmentIds.filter((id): id is number => id !== null);
    const message = (this.d.messages?.() ?? []).find(
      (m) => (batch.messageId !== null && m.id === batch.messageId) || readSmartAttachments(m).some((a) => known.includes(a.id)),
    );
    if (!message) return null;
    const list = readSmartAttachments(message);
    const free = list.filter((a) => !known.includes(a.id));
    const match = free.find((a) => a.file_name === draft.name && Number(a.file_size_bytes) === draft.size) ?? list[draft.createdIndex ?? -1];
    if (!match || (known.includes(match.id) && batch.attachmentIds[draft.createdIndex ?? -1] !== match.id)) return null;
    batch.attachmentIds[draft.createdIndex ?? 0] = match.id;
    this.drafts = this.drafts.map((d) => (d.id === draft.id ? { ...d, createdAttachmentId: match.id } : d));
    return match.id;
  }

  private async uploadDraft(draft: SmartDraft, id: number, token: string): Promise<void> {
    const url = apiPath(this.d.apiUrl, `/api/chat/smart-attachments/${id}/payload`);
    if (draft.localPath && draft.file.size !== draft.size) {
      await this.d.native('upload_local_file_to_url', {
        path: draft.localPath,
        url,
        authToken: token,
        expectedSizeBytes: draft.size,
        ...relayDebugFields(this.d.downloadDir(), this.d.username(), id),
      });
    } else {
      const res = await this.d.fetch(url, {
        method: 'POST',
        headers: { ...authHeaders(token), 'Content-Type': draft.mimeType || 'application/octet-stream' },
        body: draft.file,
      });
      if (!res.ok) throw new Error(`smart attachment upload failed: ${res.status}`);
    }
    this.drafts = this.drafts.map((d) => (d.id === draft.id ? { ...d, uploaded: true } : d));
    this.d.receiving.recordSent({ id, category: draft.category, file_name: draft.name, file_size_bytes: draft.size, mime_type: draft.mimeType, storage_state: 'pending' }, draft.localPath);
  }

  dispose(): void {
    if (this.noticeTimer !== null) this.clearTimer(this.noticeTimer);
    if (this.pendingPageDrop) this.clearTimer(this.pendingPageDrop.timer);
    this.pendingPageDrop = null;
    for (const d of this.drafts) this.release(d);
  }
}
