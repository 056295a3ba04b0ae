// The member's transfer list: one task per file message, where each file lies on disk (by file
// message id and by info hash), the automatic-download limit and the download folder, all kept in
// web storage. Saves are coalesced: many changes in one turn (or inside `batch`) write each key
// once, and a key whose text did not change is not written again.
import type { ChatMessage } from '$chat/chatMessage';
import {
  AUTO_LIMIT_KEY,
  DEBUG_LOGS_KEY,
  DOWNLOAD_DIR_KEY,
  LOCAL_PATHS_BY_HASH_KEY,
  LOCAL_PATHS_KEY,
  TASKS_KEY,
  normalizeLocalPath,
  type NativeInvoke,
} from './constants';
import { readStoredDebugLogs, type DebugLevel, type TransferDebugEntry } from './debugLog';
import { positiveNumber, type FileMessageLike } from './fileMessage';
import { clampPercent, getTransferStateLabel, nonNegative, type TransferSource, type TransferState, type TransferTask } from './transferTask';
import { takeTransferStateFor } from './transferOwner';
import { hashKey, readLimitMb, readPathMap, readStoredTasks } from './storedTransferState';

export { hashKey, readLimitMb } from './storedTransferState';

export interface TaskStoreDeps {
  storage: Storage | null;
  native: NativeInvoke;
  /** The open element's loaded messages. */
  messages(): readonly ChatMessage[];
  addDebug(fileMessageId: number, level: DebugLevel, text: string): void;
  reportPeerState(fileMessageId: number, state: string, progress: number): void;
  /** Something the cards or the panel show changed. */
  changed(): void;
  now?: () => number;
  log?: Pick<Console, 'warn' | 'log'>;
  /** The signed-in member: the list, the paths and the logs are theirs alone. */
  memberId?: () => string;
}

export class TransferTaskStore {
  tasks: TransferTask[] = [];
  localPathsById = new Map<string, string>();
  localPathsByHash = new Map<string, string>();
  debugEntries = new Map<string, TransferDebugEntry[]>();
  autoLimitMb = 0;
  downloadDir = '';

  private saveQueued = false;
  private batchDepth = 0;
  private written = new Map<string, string>();
  /** The folder value last read from or written to storage (another window may change it). */
  private storedDir: string | null = null;
  private readonly deps: TaskStoreDeps;
  private readonly log: Pick<Console, 'warn' | 'log'>;
  private readonly now: () => number;

  constructor(deps: TaskStoreDeps) {
    this.deps = deps;
    this.log = deps.log ?? console;
    this.now = deps.now ?? (() => Date.now());
  }

  private nowIso(): string {
    return new Date(this.now()).toISOString();
  }

  // ---- persistence ---------------------------------------------------------------------

  load(): void {
    const s = this.deps.storage;
    const read = (k: string) => {
      try {
        return s?.getItem(k) ?? null;
      } catch {
        return null;
      }
    };
    takeTransferStateFor(s, this.deps.memberId?.() ?? '');
    const now = this.nowIso();
    this.tasks = readStoredTasks(read(TASKS_KEY), now, this.log);
    this.localPathsById = readPathMap(read(LOCAL_PATHS_KEY), false, '⚠️ Не удалось прочитать локальные пути файлов из localStorage:', this.log);
    this.localPathsByHash = readPathMap(
      read(LOCAL_PATHS_BY_HASH_KEY),
      true,
      '⚠️ Не удалось прочитать локальные пути файлов по info_hash из localStorage:',
      this.log,
    );
    for (const t of this.tasks) if (t.localFilePath && t.fileMessageId > 0) this.localPathsById.set(String(t.fileMessageId), t.localFilePath);
    this.debugEntries.clear();
    for (const [k, v] of readStoredDebugLogs(read(DEBUG_LOGS_KEY), this.log)) this.debugEntries.set(k, v);
    this.autoLimitMb = readLimitMb(read(AUTO_LIMIT_KEY));
    const dir = read(DOWNLOAD_DIR_KEY);
    this.storedDir = dir;
    this.downloadDir = dir && dir.trim() !== '' ? normalizeLocalPath(dir) : '';
  }

  /** Another window stored a download folder: it wins over this page's older one. */
  adoptStoredDownloadDir(value: string | null): void {
    this.storedDir = value;
    const dir = value && value.trim() !== '' ? normalizeLocalPath(value) : '';
    if (dir !== '' && dir !== this.downloadDir) {
      this.downloadDir = dir;
      this.deps.changed();
    }
  }

  /** Every change calls this; the keys are written once at the end of the turn or batch. */
  save(): void {
    this.deps.changed();
    if (this.saveQueued) return;
    this.saveQueued = true;
    if (this.batchDepth > 0) return;
    queueMicrotask(() => {
      if (this.batchDepth === 0) this.writeNow();
    });
  }

  /** Runs fn with the saves held back until it ends (a polling pass writes each key once). */
  async batch<T>(fn: () => Promise<T>): Promise<T> {
    this.batchDepth++;
    try {
      return await fn();
    } finally {
      this.batchDepth--;
      if (this.batchDepth === 0 && this.saveQueued) this.writeNow();
    }
  }

  writeNow(): void {
    this.saveQueued = false;
    const s = this.deps.storage;
    if (!s) return;
    // A folder chosen in another window since this page read the key is adopted, not overwritten.
    let stored: string | null = null;
    try {
      stored = s.getItem(DOWNLOAD_DIR_KEY);
    } catch {
      stored = null;
    }
    if (stored !== this.storedDir && stored !== this.written.get(DOWNLOAD_DIR_KEY)) this.adoptStoredDownloadDir(stored);
    const values: Array<[string, string | null]> = [
      [TASKS_KEY, JSON.stringify(this.tasks)],
      [LOCAL_PATHS_KEY, JSON.stringify(Object.fromEntries(this.localPathsById))],
      [LOCAL_PATHS_BY_HASH_KEY, JSON.stringify(Object.fromEntries(this.localPathsByHash))],
      [DEBUG_LOGS_KEY, JSON.stringify(Object.fromEntries(this.debugEntries))],
      [AUTO_LIMIT_KEY, String(this.autoLimitMb)],
      [DOWNLOAD_DIR_KEY, this.downloadDir.trim() !== '' ? this.downloadDir.trim() : null],
    ];
    for (const [key, value] of values) {
      if (value === null || this.written.get(key) === value) continue;
      try {
        s.setItem(key, value);
        this.written.set(key, value);
        if (key === DOWNLOAD_DIR_KEY) this.storedDir = value;
      } catch (error) {
        this.log.warn('⚠️ Не удалось сохранить состояние передач:', error);
      }
    }
  }

  // ---- lookups ---------------------------------------------------------------------------

  find(fileMessageId: unknown): TransferTask | null {
    const id = Number(fileMessageId);
    if (!Number.isFinite(id)) return null;
    return this.tasks.find((t) => t.fileMessageId === id) ?? null;
  }

  findForMessage(m: FileMessageLike | null | undefined): TransferTask | null {
    if (!m) return null;
    const fid = positiveNumber(m.file_message_id);
    if (fid !== null) return this.find(fid);
    const mid = positiveNumber(m.id);
    return mid === null ? null : this.tasks.find((t) => t.messageId === mid) ?? null;
  }

  isActive(t: TransferTask): boolean {
    if (t.state === 'downloading' || t.state === 'paused' || t.state === 'stalled_no_seed') return true;
    return t.state === 'completed' && (!!t.localFilePath || this.localPathsById.has(String(t.fileMessageId)));
  }

  hasActive(): boolean {
    return this.tasks.some((t) => this.isActive(t));
  }

  private replace(id: number, change: (t: TransferTask) => TransferTask): TransferTask | null {
    const at = this.tasks.findIndex((t) => t.fileMessageId === id);
    if (at < 0) return null;
    const next = this.tasks.slice();
    next[at] = change(next[at]);
    this.tasks = next;
    return next[at];
  }

  // ---- changes ---------------------------------------------------------------------------

  ensureTask(m: FileMessageLike, source: TransferSource): TransferTask | null {
    const id = Number(m.file_message_id);
    if (m.file_message_id === null || m.file_message_id === undefined || !Number.isFinite(id)) return null;
    const name = typeof m.file_name === 'string' && m.file_name.trim() !== '' ? m.file_name.trim() : `Файл #${id}`;
    const size = Number.isFinite(Number(m.file_size_bytes)) && m.file_size_bytes !== null ? Number(m.file_size_bytes) : 0;
    const messageId = Number.isFinite(Number(m.id)) ? Number(m.id) : 0;
    const now = this.nowIso();
    const existing = this.find(id);
    let task: TransferTask | null;
    if (existing) {
      task = this.replace(id, (t) => ({
        ...t,
        messageId: messageId !== 0 ? messageId : t.messageId,
        fileName: name,
        fileSizeBytes: size,
        uploadedBytes: nonNegative(t.uploadedBytes),
        downloadSpeedMbps: nonNegative(t.downloadSpeedMbps),
        uploadSpeedMbps: nonNegative(t.uploadSpeedMbps),
        source: t.source === 'manual' ? 'manual' : source,
        updatedAt: now,
      }));
    } else {
      task = {
        fileMessageId: id,
        messageId,
        fileName: name,
        fileSizeBytes: size,
        state: 'queued',
        progress: 0,
        uploadedBytes: 0,
        downloadSpeedMbps: 0,
        uploadSpeedMbps: 0,
        updatedAt: now,
        source,
        localFilePath: null,
        autoCleanupValue: null,
        autoCleanupUnit: 'hours',
        autoCleanupAt: null,
        autoCleanupDeleteFile: false,
      };
      this.tasks = [task, ...this.tasks];
    }
    this.save();
    return task;
  }

  setState(fileMessageId: number, state: TransferState, progress?: number): void {
    const before = this.find(fileMessageId);
    if (!before) return;
    const next = progress === undefined ? before.progress : clampPercent(progress);
    const zero = state === 'paused' || state === 'stopped' || state === 'stalled_no_seed' || state === 'queued';
    this.replace(fileMessageId, (t) => ({
      ...t,
      state,
      progress: next,
      ...(zero ? { uploadedBytes: 0, downloadSpeedMbps: 0, uploadSpeedMbps: 0 } : {}),
      updatedAt: this.nowIso(),
    }));
    if (state !== before.state) {
      const level: DebugLevel = state === 'completed' ? 'success' : state === 'stopped' || state === 'stalled_no_seed' ? 'warn' : 'info';
      this.deps.addDebug(fileMessageId, level, `Статус: ${getTransferStateLabel(state)}`);
    }
    if (progress !== undefined && state !== 'completed' && before.progress - next >= 5) {
      this.deps.addDebug(fileMessageId, 'warn', `Прогресс изменился назад: ${Math.round(before.progress)}% -> ${Math.round(next)}%`);
    }
    this.save();
  }

  /** Sets a state without the "Статус" line (completions, swarm rechecks, vanished files). */
  setStateQuietly(fileMessageId: number, change: Partial<TransferTask>): void {
    if (!this.replace(fileMessageId, (t) => ({ ...t, ...change, updatedAt: this.nowIso() }))) return;
    this.save();
  }

  updateCounters(
    fileMessageId: number,
    c: { uploadedBytes?: unknown; downloadSpeedMbps?: unknown; uploadSpeedMbps?: unknown; localFilePath?: string | null },
  ): void {
    const t = this.find(fileMessageId);
    if (!t) return;
    const next = { ...t };
    for (const k of ['uploadedBytes', 'downloadSpeedMbps', 'uploadSpeedMbps'] as const) {
      if (typeof c[k] === 'number') next[k] = nonNegative(c[k]);
    }
    if (typeof c.localFilePath === 'string') next.localFilePath = normalizeLocalPath(c.localFilePath) || null;
    else if (c.localFilePath === null) next.localFilePath = null;
    const changed =
      next.uploadedBytes !== t.uploadedBytes ||
      next.downloadSpeedMbps !== t.downloadSpeedMbps ||
      next.uploadSpeedMbps !== t.uploadSpeedMbps ||
      next.localFilePath !== t.localFilePath;
    if (!changed) return;
    this.replace(fileMessageId, () => ({ ...next, updatedAt: this.nowIso() }));
    this.save();
  }

  recordSeedingTask(fileMessageId: number, messageId: number, fileName: string, size: number, path: string, infoHash: string | null): void {
    const p = normalizeLocalPath(path);
    if (p === '') return;
    this.rememberLocalPath(fileMessageId, p, infoHash);
    const now = this.nowIso();
    const existing = this.find(fileMessageId);
    if (existing) {
      this.replace(fileMessageId, (t) => ({
        ...t,
        messageId: messageId ? messageId : t.messageId,
        fileName: fileName ? fileName : t.fileName,
        fileSizeBytes: size > 0 ? size : t.fileSizeBytes,
        state: 'completed',
        progress: 100,
        downloadSpeedMbps: 0,
        source: 'manual',
        localFilePath: p,
        updatedAt: now,
      }));
    } else {
      this.tasks = [
        {
          fileMessageId,
          messageId: messageId || 0,
          fileName: fileName || `Файл #${fileMessageId}`,
          fileSizeBytes: size > 0 ? size : 0,
          state: 'completed',
          progress: 100,
          uploadedBytes: 0,
          downloadSpeedMbps: 0,
          uploadSpeedMbps: 0,
          updatedAt: now,
          source: 'manual',
          localFilePath: p,
          autoCleanupValue: null,
          autoCleanupUnit: 'hours',
          autoCleanupAt: null,
          autoCleanupDeleteFile: false,
        },
        ...this.tasks,
      ];
    }
    this.save();
  }

  /** Moves downloads between "downloading" and "stalled_no_seed" by the loaded swarm counts. */
  recheckStallsFromSeeds(): void {
    const messages = this.deps.messages();
    if (this.tasks.length === 0 || messages.length === 0) return;
    const byFile = new Map<number, ChatMessage>();
    for (const m of messages) if (typeof m.file_message_id === 'number') byFile.set(m.file_message_id, m);
    let changed = false;
    const now = this.nowIso();
    this.tasks = this.tasks.map((t) => {
      if (t.state !== 'downloading' && t.state !== 'stalled_no_seed') return t;
      const m = byFile.get(t.fileMessageId);
      if (!m) return t;
      const seeded = typeof m.file_seeds === 'number' && m.file_seeds > 0;
      if (t.state === 'downloading' && !seeded) {
        changed = true;
        return { ...t, state: 'stalled_no_seed', updatedAt: now };
      }
      if (t.state === 'stalled_no_seed' && seeded) {
        changed = true;
        return { ...t, state: 'downloading', updatedAt: now };
      }
      return t;
    });
    if (changed) this.save();
  }

  removeTask(fileMessageId: number): TransferTask | null {
    const t = this.find(fileMessageId);
    if (!t) return null;
    this.tasks = this.tasks.filter((x) => x.fileMessageId !== fileMessageId);
    this.save();
    return t;
  }

  // ---- local paths -------------------------------------------------------------------------

  rememberLocalPath(fileMessageId: number, path: string, infoHash: string | null | undefined): void {
    const p = normalizeLocalPath(path);
    if (!(fileMessageId > 0) || p === '') return;
    this.localPathsById.set(String(fileMessageId), p);
    const h = hashKey(infoHash);
    if (h !== '') this.localPathsByHash.set(h, p);
  }

  localPathById(fileMessageId: unknown): string | null {
    const p = this.localPathsById.get(String(Number(fileMessageId)));
    return p ? normalizeLocalPath(p) || null : null;
  }

  localPathByHash(hash: unknown): string | null {
    const p = this.localPathsByHash.get(hashKey(hash));
    return p ? normalizeLocalPath(p) || null : null;
  }

  forgetLocalPathById(fileMessageId: number, path?: string | null): boolean {
    const key = String(fileMessageId);
    const cur = this.localPathsById.get(key);
    if (cur === undefined) return false;
    if (path && normalizeLocalPath(path) !== cur) return false;
    this.localPathsById.delete(key);
    return true;
  }

  forgetLocalPathByHash(hash: unknown, path?: string | null): boolean {
    const key = hashKey(hash);
    const cur = this.localPathsByHash.get(key);
    if (key === '' || cur === undefined) return false;
    if (path && normalizeLocalPath(path) !== cur) return false;
    this.localPathsByHash.delete(key);
    return true;
  }

  localPathOfFileMessage(m: FileMessageLike | null | undefined): string | null {
    if (!m) return null;
    const task = this.findForMessage(m);
    const own = task?.localFilePath ? normalizeLocalPath(task.localFilePath) : '';
    if (own) return own;
    return this.localPathById(m.file_message_id) ?? this.localPathByHash(m.file_info_hash);
  }

  syncHashPathsFromMessages(messages: readonly FileMessageLike[] = this.deps.messages()): void {
    let changed = false;
    for (const m of messages) {
      const h = hashKey(m.file_info_hash);
      const id = positiveNumber(m.file_message_id);
      if (h === '' || id === null) continue;
      const p = this.localPathById(id);
      if (p && this.localPathsByHash.get(h) !== p) {
        this.localPathsByHash.set(h, p);
        changed = true;
      }
    }
    if (changed) this.save();
  }

  /** The path of a message's file when the file is still there; a vanished file is dropped. */
  async verifiedLocalPath(m: FileMessageLike): Promise<string | null> {
    const p = normalizeLocalPath(this.localPathOfFileMessage(m));
    if (p === '') return null;
    try {
      await this.deps.native('get_local_file_metadata', { path: p });
      return p;
    } catch (error) {
      this.log.warn('⚠️ Локальный файл недоступен, запускаем fallback на повторную загрузку:', error);
      this.dropMissingLocalFile(m, p);
      return null;
    }
  }

  dropMissingLocalFile(m: FileMessageLike, path: string): void {
    const id = positiveNumber(m.file_message_id);
    if (id === null) return;
    const p = normalizeLocalPath(path);
    let changed = this.forgetLocalPathById(id, p);
    const t = this.find(id);
    if (t && (!t.localFilePath || t.localFilePath === p)) {
      this.replace(id, (x) => ({ ...x, localFilePath: null, state: 'stopped', progress: 0, updatedAt: this.nowIso() }));
      changed = true;
    }
    this.deps.reportPeerState(id, 'stopped', 0);
    if (this.forgetLocalPathByHash(m.file_info_hash, p)) changed = true;
    if (changed) this.save();
  }

  async verifyLoadedFileMessages(messages: readonly FileMessageLike[] = this.deps.messages()): Promise<void> {
    for (const m of messages) {
      if (positiveNumber(m.file_message_id) === null || !this.localPathOfFileMessage(m)) continue;
      await this.verifiedLocalPath(m);
    }
  }

  /** Start-up: every remembered path is checked once against the disk. */
  async reconcileLocalPaths(): Promise<void> {
    const known = new Map<string, boolean>();
    const present = async (p: string) => {
      if (!known.has(p)) {
        let ok = false;
        try {
          await this.deps.native('get_local_file_metadata', { path: p });
          ok = true;
        } catch {
          ok = false;
        }
        known.set(p, ok);
      }
      return known.get(p)!;
    };
    let changed = false;
    const now = this.nowIso();
    if (this.tasks.some((t) => !(t.fileMessageId > 0))) {
      this.tasks = this.tasks.filter((t) => t.fileMessageId > 0);
      changed = true;
    }
    const lose = (task: TransferTask): TransferTask => {
      if (task.state !== 'completed' && !task.localFilePath) return task;
      changed = true;
      return task.state === 'completed'
        ? { ...task, state: 'stopped', progress: 0, localFilePath: null, updatedAt: now }
        : { ...task, localFilePath: null, updatedAt: now };
    };
    // Each task is changed as it is when its disk check answers: a task removed or changed
    // meanwhile (a message deleted for good, a clean-up timer) stays removed or changed.
    for (const t of this.tasks.slice()) {
      const key = String(t.fileMessageId);
      const path = normalizeLocalPath(t.localFilePath) || this.localPathsById.get(key) || '';
      const found = path !== '' && (await present(path));
      const current = this.find(t.fileMessageId);
      if (!current || (normalizeLocalPath(current.localFilePath) || this.localPathsById.get(key) || '') !== path) continue;
      if (!found) {
        if (path !== '' && this.localPathsById.delete(key)) changed = true;
        this.replace(current.fileMessageId, lose);
      } else {
        if (this.localPathsById.get(key) !== path) {
          this.localPathsById.set(key, path);
          changed = true;
        }
        if (current.localFilePath !== path) {
          changed = true;
          this.replace(current.fileMessageId, (x) => ({ ...x, localFilePath: path, updatedAt: now }));
        }
      }
    }
    for (const [key, path] of [...this.localPathsById]) {
      const p = normalizeLocalPath(path);
      if (positiveNumber(key) === null || p === '' || !(await present(p))) {
        this.localPathsById.delete(key);
        changed = true;
      } else if (p !== path) {
        this.localPathsById.set(key, p);
        changed = true;
      }
    }
    for (const [key, path] of [...this.localPathsByHash]) {
      const k = hashKey(key);
      const p = normalizeLocalPath(path);
      if (k === '' || p === '' || !(await present(p))) {
        this.localPathsByHash.delete(key);
        changed = true;
      } else if (k !== key || p !== path) {
        this.localPathsByHash.delete(key);
        this.localPathsByHash.set(k, p);
        changed = true;
      }
    }
    if (changed) this.save();
  }

  async ensureDownloadDirReady(preferred?: string | null): Promise<string> {
    const want = normalizeLocalPath(preferred ?? this.downloadDir);
    try {
      const answer = await this.deps.native('get_or_create_transfer_download_dir', { preferredPath: want === '' ? null : want });
      const dir = typeof answer === 'string' ? answer.trim() : '';
      if (dir !== '') {
        if (dir !== this.downloadDir) {
          this.downloadDir = dir;
          this.save();
        }
        return dir;
      }
    } catch (error) {
      this.log.warn('⚠️ Не удалось подготовить папку загрузок:', error);
    }
    return this.downloadDir;
  }
}
