// Receiving smart attachments: each installation downloads every ready attachment once into the
// download folder, tells the service (a receipt per client instance), remembers the copy by
// attachment id, and shows pictures, audio and video inline from it.
import type { ChatMessage } from '$chat/chatMessage';
import { apiPath, jsonHeaders } from '$shell/rest';
import { INLINE_PAYLOAD_MAX_BYTES, nativeBytes, type NativeInvoke } from './constants';
import { relayDebugFields } from './debugLog';
import { readSmartAttachments, SmartLocalPaths, type SmartAttachment, type SmartAttachmentLocalState } from './smartModel';

export interface SmartReceivingDeps {
  apiUrl: string;
  token(): string;
  username(): string;
  clientInstanceId(): string;
  messages(): readonly ChatMessage[];
  ensureDownloadDir(): Promise<string>;
  native: NativeInvoke;
  fetch: typeof fetch;
  paths: SmartLocalPaths;
  changed(): void;
  createObjectUrl?(blob: Blob): string;
  revokeObjectUrl?(url: string): void;
  log?: Pick<Console, 'log' | 'warn'>;
}

export type ReceiptState = 'new' | 'downloaded';

const FAMILY: Record<string, string> = { image: 'image/', audio: 'audio/', video: 'video/' };

/** The type of a preview: the sender's MIME type only inside the category's own family. */
export function previewMimeType(a: Pick<SmartAttachment, 'category' | 'mime_type'>): string {
  const family = FAMILY[a.category];
  const mime = typeof a.mime_type === 'string' ? a.mime_type.trim().toLowerCase() : '';
  return mime.startsWith(family) ? mime : `${family}*`;
}

/**
 * A message whose attachment list is there and empty, passed over without reading it: the list is
 * gone through at every change of the loaded messages (a burst's every frame), and most have none.
 */
const noSmartAttachments = (m: ChatMessage): boolean => Array.isArray(m.smart_attachments) && m.smart_attachments.length === 0;

export class SmartReceiving {
  readonly local = new Map<number, SmartAttachmentLocalState>();
  readonly receipts = new Map<number, ReceiptState>();
  private readonly asking = new Set<number>();
  private readonly marking = new Set<number>();
  private readonly automatic = new Set<number>();
  private readonly log: Pick<Console, 'log' | 'warn'>;

  constructor(private readonly d: SmartReceivingDeps) {
    this.log = d.log ?? console;
  }

  private url(path: string): string {
    return apiPath(this.d.apiUrl, path);
  }

  private setLocal(id: number, state: SmartAttachmentLocalState): void {
    const old = this.local.get(id);
    if (old?.mediaObjectUrl && old.mediaObjectUrl !== state.mediaObjectUrl) this.d.revokeObjectUrl?.(old.mediaObjectUrl);
    this.local.set(id, state);
    this.d.changed();
  }

  /** Ready attachments of the messages in order, each id once. */
  private candidates(messages: readonly ChatMessage[]): SmartAttachment[] {
    const seen = new Set<number>();
    const out: SmartAttachment[] = [];
    for (const m of messages) {
      if (noSmartAttachments(m)) continue;
      for (const a of readSmartAttachments(m)) {
        if (a.storage_state !== 'ready' || seen.has(a.id)) continue;
        seen.add(a.id);
        out.push(a);
      }
    }
    return out;
  }

  async syncSmartAttachments(messages: readonly ChatMessage[] = this.d.messages()): Promise<void> {
    let restored = false;
    for (const m of messages) {
      if (noSmartAttachments(m)) continue;
      for (const a of readSmartAttachments(m)) {
        const path = this.d.paths.get(a.id);
        const s = this.local.get(a.id);
        if (!path || s?.localPath) continue;
        this.local.set(a.id, { localPath: path, state: s?.state === 'downloading' ? 'downloading' : 'ready', error: s?.error ?? null, mediaObjectUrl: s?.mediaObjectUrl ?? null });
        restored = true;
      }
    }
    if (restored) this.d.changed();
    await this.queryAutoDownloadReceipts(messages);
    for (const a of this.candidates(messages)) {
      const s = this.local.get(a.id);
      if (s?.state === 'ready' && s.localPath && !s.mediaObjectUrl) {
        void this.prepareSmartMediaPreview(a);
        continue;
      }
      if (s && (s.state === 'ready' || s.state === 'downloading' || s.state === 'error')) continue;
      const receipt = this.receipts.get(a.id);
      if (receipt === 'downloaded') {
        this.setLocal(a.id, { localPath: s?.localPath ?? null, state: 'missing', error: null, mediaObjectUrl: null });
      } else if (receipt === 'new' && !this.automatic.has(a.id)) {
        this.automatic.add(a.id);
        void this.downloadSmartAttachment(a, false, true);
      }
    }
  }

  async queryAutoDownloadReceipts(messages: readonly ChatMessage[]): Promise<void> {
    const token = this.d.token();
    const instance = this.d.clientInstanceId();
    if (!token || !instance) return;
    const ids = this.candidates(messages)
      .map((a) => a.id)
      .filter((id) => !this.receipts.has(id) && !this.asking.has(id));
    if (ids.length === 0) return;
    for (const id of ids) this.asking.add(id);
    try {
      const res = await this.d.fetch(this.url('/api/chat/smart-attachments/auto-download-receipts/query'), {
        method: 'POST',
        headers: jsonHeaders(token),
        body: JSON.stringify({ attachment_ids: ids, client_instance_id: instance }),
      });
      if (!res.ok) throw new Error(`receipt query failed: ${res.status}`);
      const body = (await res.json().catch(() => ({}))) as { downloaded_attachment_ids?: unknown };
      const got = new Set(
        (Array.isArray(body.downloaded_attachment_ids) ? body.downloaded_attachment_ids : [])
          .map((v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN))
          .filter((n) => Number.isFinite(n)),
      );
      for (const id of ids) this.receipts.set(id, got.has(id) ? 'downloaded' : 'new');
    } catch (error) {
      this.log.warn('⚠️ Не удалось проверить smart attachment auto-download receipts:', error);
    } finally {
      for (const id of ids) this.asking.delete(id);
    }
  }

  async markAutoDownloadReceipt(id: number): Promise<void> {
    const token = this.d.token();
    const instance = this.d.clientInstanceId();
    if (!token || !instance || this.marking.has(id)) return;
    this.marking.add(id);
    try {
      const res = await this.d.fetch(this.url(`/api/chat/smart-attachments/${id}/auto-download-receipt`), {
        method: 'POST',
        headers: jsonHeaders(token),
        body: JSON.stringify({ client_instance_id: instance }),
      });
      if (!res.ok) throw new Error(`receipt mark failed: ${res.status}`);
      this.receipts.set(id, 'downloaded');
    } catch (error) {
      this.log.warn('⚠️ Не удалось сохранить smart attachment auto-download receipt:', error);
    } finally {
      this.marking.delete(id);
    }
  }

  async downloadSmartAttachment(a: SmartAttachment, manual: boolean, automatic: boolean): Promise<string | null> {
    try {
      const token = this.d.token();
      if (!token || a.storage_state !== 'ready') return null;
      const s = this.local.get(a.id);
      if (!manual && s?.localPath) {
        try {
          await this.d.native('get_local_file_metadata', { path: s.localPath });
          return s.localPath;
        } catch {
          this.setLocal(a.id, { ...s, state: 'missing', mediaObjectUrl: null });
          this.d.paths.remove(a.id);
          return null;
        }
      }
      if (!manual && this.receipts.get(a.id) === 'downloaded') {
        this.setLocal(a.id, { localPath: s?.localPath ?? null, state: 'missing', error: null, mediaObjectUrl: s?.mediaObjectUrl ?? null });
        return null;
      }
      this.setLocal(a.id, { localPath: s?.localPath ?? null, state: 'downloading', error: null, mediaObjectUrl: s?.mediaObjectUrl ?? null });
      try {
        const dir = await this.d.ensureDownloadDir();
        const saved = await this.d.native('download_file_to_transfer_dir', {
          url: this.url(`/api/chat/smart-attachments/${a.id}/download`),
          dirPath: dir,
          fileName: a.file_name,
          authToken: token,
          ...relayDebugFields(dir, this.d.username(), a.id),
        });
        const path = typeof saved === 'string' ? saved : '';
        if (path === '') throw new Error('пустой путь сохранённого файла');
        this.setLocal(a.id, { localPath: path, state: 'ready', error: null, mediaObjectUrl: null });
        this.d.paths.set(a.id, path);
        void this.markAutoDownloadReceipt(a.id);
        void this.prepareSmartMediaPreview(a);
        return path;
      } catch (error) {
        const cur = this.local.get(a.id);
        this.setLocal(a.id, { localPath: cur?.localPath ?? null, mediaObjectUrl: cur?.mediaObjectUrl ?? null, state: 'error', error: 'Не удалось скачать файл' });
        this.log.warn('⚠️ Не удалось скачать smart attachment:', error);
        return null;
      }
    } finally {
      if (automatic) this.automatic.delete(a.id);
    }
  }

  /**
   * A picture, audio or video shown from the local copy. Read through the bridge only up to
   * the inline limit: larger files keep the plain card with "Открыть".
   */
  async prepareSmartMediaPreview(a: SmartAttachment): Promise<string | null> {
    if (!(a.category in FAMILY)) return null;
    const s = this.local.get(a.id);
    if (s?.mediaObjectUrl) return s.mediaObjectUrl;
    const path = (s?.localPath ?? '').trim();
    if (!path) return null;
    const limit = Math.max(0, Number(a.file_size_bytes) || 0) + 1024;
    if (limit > INLINE_PAYLOAD_MAX_BYTES || !this.d.createObjectUrl) return null;
    try {
      const bytes = await nativeBytes(this.d.native, 'read_local_file_bytes_for_transfer', { path, maxSizeBytes: limit });
      const url = this.d.createObjectUrl(new Blob([bytes as BlobPart], { type: previewMimeType(a) }));
      this.setLocal(a.id, { localPath: path, state: 'ready', error: null, mediaObjectUrl: url });
      return url;
    } catch (error) {
      const cur = this.local.get(a.id);
      this.setLocal(a.id, { localPath: path, state: 'missing', error: cur?.error ?? null, mediaObjectUrl: null });
      this.d.paths.remove(a.id);
      this.log.warn('⚠️ Не удалось подготовить локальный preview smart attachment:', error);
      return null;
    }
  }

  /** After a send from this client: the copy it has, or none for a pasted file. */
  recordSent(a: SmartAttachment, localPath: string | null): void {
    if (localPath) {
      this.setLocal(a.id, { localPath, state: 'ready', error: null, mediaObjectUrl: null });
      this.d.paths.set(a.id, localPath);
      void this.markAutoDownloadReceipt(a.id);
      void this.prepareSmartMediaPreview(a);
    } else {
      this.setLocal(a.id, { localPath: null, state: 'queued', error: null, mediaObjectUrl: null });
    }
  }

  async openLocal(id: number): Promise<void> {
    const path = this.local.get(id)?.localPath;
    if (!path) return;
    try {
      await this.d.native('open_local_file_with_system', { path });
    } catch {
      /* not reported: the member can download again */
    }
  }

  dispose(): void {
    for (const s of this.local.values()) if (s.mediaObjectUrl) this.d.revokeObjectUrl?.(s.mediaObjectUrl);
    this.local.clear();
  }
}
