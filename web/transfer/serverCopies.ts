// The service's copies of a file: inline (up to 20 MiB, held by the service) and relay (larger,
// streamed both ways). Uploads serve files sent without a torrent; downloads are the fallback of
// files whose metadata allows server copies.
import { apiPath, authHeaders } from '$shell/rest';
import { INLINE_PAYLOAD_MAX_BYTES, RELAY_PAYLOAD_MAX_BYTES, normalizeLocalPath } from './constants';
import { getTransferDebugErrorText, relayDebugFields } from './debugLog';
import type { TransferEngine } from './engine';
import { positiveNumber, type FileMessageLike } from './fileMessage';

export interface UploadSource {
  name: string;
  localPath?: string | null;
  file?: Blob | null;
}

export class ServerCopies {
  private readonly e: TransferEngine;
  /** Running inline or relay downloads per file message id (inline ones carry an abort handle). */
  private running = new Map<number, AbortController | null>();

  constructor(engine: TransferEngine) {
    this.e = engine;
  }

  private url(id: number, suffix: 'inline' | 'relay'): string {
    return apiPath(this.e.host.apiUrl, `/api/chat/file-message/${id}/${suffix}`);
  }

  private debugFields(dir: string, id: number) {
    return relayDebugFields(dir, this.e.host.username(), id, new Date(this.e.now()));
  }

  private precondition(id: unknown, size: unknown): { id: number; size: number; token: string } | null {
    const token = this.e.requestToken();
    const fid = positiveNumber(id);
    const n = Number(size);
    if (!token || fid === null || !Number.isFinite(n) || n <= 0) return null;
    return { id: fid, size: n, token };
  }

  private async uploadLocalPath(kind: 'inline' | 'relay', id: number, path: string, size: number, token: string): Promise<boolean> {
    const label = kind === 'inline' ? 'Inline' : 'Relay';
    const dir = (await this.e.store.ensureDownloadDirReady()) || this.e.store.downloadDir;
    this.e.addTransferDebugLog(id, 'info', `${label} upload через локальный путь: ${path}`);
    try {
      await this.e.native('upload_local_file_to_url', {
        path,
        url: this.url(id, kind),
        authToken: token,
        expectedSizeBytes: size,
        ...this.debugFields(dir, id),
      });
      this.e.addTransferDebugLog(id, 'success', `${label} upload через локальный путь завершён успешно`);
      return true;
    } catch (error) {
      this.e.addTransferDebugLog(id, 'warn', `${label} upload через локальный путь не сработал: ${getTransferDebugErrorText(error)}`);
      if (kind === 'inline') this.e.log.warn('Inline upload via local path failed, fallback to File upload:', error);
      else this.e.log.warn('Relay upload via local path failed:', error);
      return false;
    }
  }

  async uploadInlinePayloadForFileMessageV2(fileMessageId: unknown, source: UploadSource, expectedSize: unknown): Promise<boolean> {
    const pre = this.precondition(fileMessageId, expectedSize);
    if (!pre || pre.size > INLINE_PAYLOAD_MAX_BYTES) return false;
    const { id, size, token } = pre;
    const path = normalizeLocalPath(source.localPath);
    if (path !== '' && (await this.uploadLocalPath('inline', id, path, size, token))) return true;
    if (!source.file) {
      this.e.log.warn('Inline upload skipped: no local path or File source available', id, source.name);
      return false;
    }
    try {
      const bytes = new Uint8Array(await source.file.arrayBuffer());
      if (bytes.length !== size) {
        this.e.addTransferDebugLog(id, 'warn', `Inline upload через fetch остановлен: размер File не совпал (${bytes.length} / ${size} байт)`);
        this.e.log.warn('⚠️ Размер inline payload отличается от заявленного:', id, size, bytes.length);
        return false;
      }
      this.e.addTransferDebugLog(id, 'info', `Inline upload через fetch: отправляем ${bytes.length} байт на сервер`);
      const res = await this.e.fetch(this.url(id, 'inline'), {
        method: 'POST',
        headers: { ...authHeaders(token), 'Content-Type': 'application/octet-stream' },
        body: bytes,
      });
      if (res.ok) {
        this.e.addTransferDebugLog(id, 'success', 'Inline upload через fetch завершён успешно');
        return true;
      }
      this.e.addTransferDebugLog(id, 'warn', `Inline upload через fetch отклонён сервером (${res.status})`);
      this.e.log.warn('⚠️ Не удалось загрузить inline payload:', res.status);
      return false;
    } catch (error) {
      this.e.addTransferDebugLog(id, 'error', `Ошибка inline upload через fetch: ${getTransferDebugErrorText(error)}`);
      this.e.log.warn('⚠️ Ошибка загрузки inline payload:', error);
      return false;
    }
  }

  async uploadRelayPayloadForFileMessageV2(fileMessageId: unknown, source: UploadSource, expectedSize: unknown, force = false): Promise<boolean> {
    const pre = this.precondition(fileMessageId, expectedSize);
    if (!pre || pre.size > RELAY_PAYLOAD_MAX_BYTES || (!force && pre.size <= INLINE_PAYLOAD_MAX_BYTES)) return false;
    const { id, size, token } = pre;
    if (source.file && (await this.relayByFile(id, source, size, token))) return true;
    if (source.file) this.e.addTransferDebugLog(id, 'warn', 'Relay upload через File-объект не сработал, пробуем локальный путь');
    else {
      this.e.addTransferDebugLog(id, 'warn', 'Relay upload через fetch пропущен: File-объект отсутствует');
      this.e.log.warn('No File object for relay upload:', id, source.name);
    }
    const path = normalizeLocalPath(source.localPath);
    if (path !== '' && (await this.uploadLocalPath('relay', id, path, size, token))) return true;
    this.e.addTransferDebugLog(id, 'error', 'Не найден рабочий источник для relay upload');
    this.e.log.warn('No source for relay upload:', id, source.name);
    return false;
  }

  private async relayByFile(id: number, source: UploadSource, size: number, token: string): Promise<boolean> {
    const file = source.file!;
    if (file.size !== size) {
      this.e.addTransferDebugLog(id, 'warn', `Relay upload через fetch остановлен: размер File не совпал (${file.size} / ${size} байт)`);
      this.e.log.warn('Relay upload size mismatch:', id, file.size, size);
      return false;
    }
    this.e.addTransferDebugLog(id, 'info', `Relay upload через fetch: отправляем ${file.size} байт на сервер`);
    try {
      // The Blob goes as the body: the web view streams it from disk, it is never read whole.
      const res = await this.e.fetch(this.url(id, 'relay'), {
        method: 'POST',
        headers: { ...authHeaders(token), 'Content-Type': 'application/octet-stream' },
        body: file,
      });
      if (res.ok) {
        this.e.addTransferDebugLog(id, 'success', 'Relay upload через fetch завершён успешно');
        return true;
      }
      this.e.addTransferDebugLog(id, 'warn', `Relay upload через fetch отклонён сервером (${res.status})`);
      this.e.log.warn('Relay upload failed:', res.status);
      return false;
    } catch (error) {
      this.e.addTransferDebugLog(id, 'error', `Ошибка relay upload через fetch: ${getTransferDebugErrorText(error)}`);
      this.e.log.warn('Relay upload error:', error);
      return false;
    }
  }

  isDownloading(fileMessageId: number): boolean {
    return this.running.has(fileMessageId);
  }

  private completeWith(m: FileMessageLike, id: number, path: string): void {
    this.e.store.rememberLocalPath(id, path, m.file_info_hash as string | null);
    if (this.e.store.find(id)) this.e.store.setStateQuietly(id, { state: 'completed', progress: 100, localFilePath: path });
    this.e.store.save();
    this.e.reportPeerState(id, 'seeding', 1);
  }

  async downloadInlineCopy(m: FileMessageLike): Promise<boolean> {
    const token = this.e.requestToken();
    const id = positiveNumber(m.file_message_id);
    const size = Number(m.file_size_bytes);
    if (!token || id === null || m.file_size_bytes === null || !Number.isFinite(size) || size <= 0 || size > INLINE_PAYLOAD_MAX_BYTES) return false;
    if (this.running.has(id)) return false;
    const dir = await this.e.store.ensureDownloadDirReady();
    if (!dir || this.running.has(id)) return false;
    const controller = new AbortController();
    this.running.set(id, controller);
    this.e.addTransferDebugLog(id, 'info', `Пробуем скачать inline-копию с сервера в ${dir}`);
    try {
      const res = await this.e.fetch(this.url(id, 'inline'), { method: 'GET', headers: authHeaders(token), signal: controller.signal });
      if (res.status === 404) {
        this.e.addTransferDebugLog(id, 'warn', 'Inline-копия на сервере не найдена');
        return false;
      }
      if (!res.ok) {
        this.e.addTransferDebugLog(id, 'warn', `Inline-сервер ответил ошибкой (${res.status})`);
        this.e.log.warn('⚠️ Не удалось скачать inline payload:', res.status);
        return false;
      }
      const bytes = new Uint8Array(await res.arrayBuffer());
      if (bytes.length === 0) {
        this.e.addTransferDebugLog(id, 'warn', 'Inline-копия пришла пустой');
        return false;
      }
      // A copy of another size is not the file the message announces: it is not saved.
      if (bytes.length !== size) {
        this.e.addTransferDebugLog(id, 'warn', `Inline-копия не совпала по размеру (${bytes.length} / ${size} байт)`);
        return false;
      }
      const saved = await this.e.native('save_file_bytes_to_transfer_dir', { dirPath: dir, fileName: this.e.fileName(m), bytes });
      const path = normalizeLocalPath(saved);
      if (path === '') {
        this.e.addTransferDebugLog(id, 'error', 'Inline скачан, но локальный путь не получен');
        return false;
      }
      this.completeWith(m, id, path);
      this.e.addTransferDebugLog(id, 'success', 'Inline-копия сохранена локально');
      return true;
    } catch (error) {
      if ((error as { name?: unknown })?.name === 'AbortError' || controller.signal.aborted) {
        this.e.addTransferDebugLog(id, 'info', 'Inline-загрузка была прервана');
        return false;
      }
      this.e.addTransferDebugLog(id, 'error', `Ошибка inline-загрузки: ${getTransferDebugErrorText(error)}`);
      this.e.log.warn('⚠️ Ошибка inline-загрузки файла:', error);
      return false;
    } finally {
      if (this.running.get(id) === controller) this.running.delete(id);
    }
  }

  async downloadRelayCopy(m: FileMessageLike): Promise<boolean> {
    const token = this.e.requestToken();
    const id = positiveNumber(m.file_message_id);
    const size = Number(m.file_size_bytes);
    if (!token || id === null || m.file_size_bytes === null || !Number.isFinite(size) || size <= INLINE_PAYLOAD_MAX_BYTES || size > RELAY_PAYLOAD_MAX_BYTES) return false;
    // One relay download per file: a second call while one runs answers false.
    if (this.running.has(id)) return false;
    this.running.set(id, null);
    try {
      const dir = await this.e.store.ensureDownloadDirReady();
      if (!dir) return false;
      this.e.addTransferDebugLog(id, 'info', `Пробуем скачать relay-копию с сервера в ${dir}`);
      const saved = await this.e.native('download_file_to_transfer_dir', {
        url: this.url(id, 'relay'),
        dirPath: dir,
        fileName: this.e.fileName(m),
        authToken: token,
        ...this.debugFields(dir, id),
      });
      const path = normalizeLocalPath(saved);
      if (path === '') {
        this.e.addTransferDebugLog(id, 'error', 'Relay скачан, но локальный путь не получен');
        return false;
      }
      this.completeWith(m, id, path);
      this.e.addTransferDebugLog(id, 'success', 'Relay-копия сохранена локально');
      return true;
    } catch (error) {
      this.e.addTransferDebugLog(id, 'error', `Ошибка relay-загрузки: ${getTransferDebugErrorText(error)}`);
      this.e.log.warn('Relay download error:', error);
      return false;
    } finally {
      this.running.delete(id);
    }
  }

  async serverCopyFallback(
    m: FileMessageLike,
    startText = 'Переходим на резервные источники сервера',
    failureText = 'Ни один источник загрузки не сработал',
  ): Promise<boolean> {
    const id = positiveNumber(m.file_message_id);
    if (id === null) return false;
    this.e.addTransferDebugLog(id, 'info', startText);
    if (await this.downloadInlineCopy(m)) return true;
    if (await this.downloadRelayCopy(m)) return true;
    this.e.addTransferDebugLog(id, 'error', failureText);
    this.e.store.recheckStallsFromSeeds();
    return false;
  }

  abortInlineDownload(fileMessageId: unknown): void {
    const id = positiveNumber(fileMessageId);
    if (id === null) return;
    const controller = this.running.get(id);
    if (!controller) return;
    controller.abort();
    this.running.delete(id);
  }

  abortAll(): void {
    for (const [id, c] of this.running) if (c) {
      c.abort();
      this.running.delete(id);
    }
  }
}
