// Receiving: the start of a download (peers from the service, the native transfer into a working
// folder, a 30 s bootstrap watched every 900 ms), the polling of every active task every 1.5 s,
// the loss and stall rules, the switch to the service's copies where the metadata allows it, and
// the member's pause, resume, stop and remove.
import {
  P2P_BOOTSTRAP_STEP_MS,
  P2P_BOOTSTRAP_WAIT_MS,
  P2P_PEERS_RETRY_FIRST_MS,
  P2P_PEERS_RETRY_MAX_MS,
  P2P_STALL_MS,
  TRANSFER_STATUS_POLL_MS,
  normalizeLocalPath,
  transferWorkingDir,
} from './constants';
import { getTransferDebugErrorText } from './debugLog';
import type { TransferEngine } from './engine';
import { positiveNumber, serverCopiesAllowed, torrentOfFileMessage, type FileMessageLike, type TorrentOfMessage } from './fileMessage';
import type { ServerCopies } from './serverCopies';
import type { TransferStatus } from './swarm';
import type { TransferSource } from './transferTask';

interface ActivityRecord {
  bestProgress: number;
  lastMeaningfulActivityAt: number;
}

const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const percent = (v: unknown) => Math.min(100, Math.max(0, num(v)));
const speed = (v: unknown) => Math.max(0, num(v));

function noSeed(m: FileMessageLike | null | undefined): boolean {
  const seeds = m?.file_seeds;
  return !(typeof seeds === 'number' && seeds > 0);
}

export class TransferReceiving {
  private activity = new Map<number, ActivityRecord>();
  private switching = new Set<number>();
  /** Files the member paused: a late "live" answer (the native pause settles asynchronously) does not undo it. */
  private userPaused = new Set<number>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  /** Per file, the sequence number of the last status applied (older answers are dropped). */
  private statusSeq = 0;
  private appliedSeq = new Map<number, number>();
  /** Per download without data: when its peers were last asked again, the wait before the next ask, and whether one runs. */
  private peerAsks = new Map<number, { at: number; wait: number; busy: boolean }>();
  private readonly e: TransferEngine;
  private readonly copies: ServerCopies;

  constructor(engine: TransferEngine, copies: ServerCopies) {
    this.e = engine;
    this.copies = copies;
  }

  isSwitching(id: number): boolean {
    return this.switching.has(id);
  }

  /** Drops the file's activity record, switching mark and announce time (forgetting a message). */
  forgetFile(id: number): void {
    this.userPaused.delete(id);
    this.activity.delete(id);
    this.switching.delete(id);
    this.appliedSeq.delete(id);
    this.peerAsks.delete(id);
    this.e.swarm.forgetAnnounce(id);
  }

  // ---- status queries in order ----------------------------------------------------------

  /** A status query whose answer is applied only when no newer answer of the file was. */
  private async queryInOrder(id: number): Promise<{ status: TransferStatus | null; fresh: () => boolean }> {
    const seq = ++this.statusSeq;
    const status = await this.e.swarm.queryP2pTransferStatus(id);
    return { status, fresh: () => seq > (this.appliedSeq.get(id) ?? 0) && (this.appliedSeq.set(id, seq), true) };
  }

  private markApplied(id: number): void {
    this.appliedSeq.set(id, ++this.statusSeq);
  }

  // ---- start ----------------------------------------------------------------------------

  async startTransferDownload(m: FileMessageLike, source: TransferSource): Promise<void> {
    const task = this.e.store.ensureTask(m, source);
    if (!task) return;
    const id = task.fileMessageId;
    this.activity.delete(id);
    this.switching.delete(id);
    this.userPaused.delete(id);
    this.peerAsks.delete(id);
    this.e.goneFiles.delete(id);
    this.e.addTransferDebugLog(id, 'info', source === 'manual' ? 'Запуск загрузки вручную' : 'Запуск автозагрузки');
    this.e.store.setState(id, 'downloading');
    this.e.reportPeerState(id, 'downloading', task.progress / 100);
    this.startTransferPolling();
    const started = await this.startP2pDownload(m);
    if (started === 'completed') return;
    const allowed = serverCopiesAllowed(m);
    if (started === 'started') {
      const boot = await this.waitForP2pBootstrap(id, m);
      if (boot !== 'timeout') return;
      if (!allowed) {
        this.e.store.setState(id, noSeed(this.currentMessage(id, m)) ? 'stalled_no_seed' : 'downloading');
        this.e.addTransferDebugLog(id, 'info', 'Серверный fallback отключён: P2P остаётся в режиме ожидания источника');
        this.e.store.recheckStallsFromSeeds();
        return;
      }
      await this.forgetNativeTransfer(id);
      this.activity.delete(id);
    }
    if (allowed) {
      await this.copies.serverCopyFallback(m, 'Переходим на резервные источники сервера', 'Ни один источник загрузки не сработал');
      return;
    }
    this.e.store.setState(id, noSeed(this.currentMessage(id, m)) ? 'stalled_no_seed' : 'stopped');
    this.e.addTransferDebugLog(id, 'error', 'Загрузка доступна только по P2P, серверный fallback отключён');
    this.e.store.recheckStallsFromSeeds();
  }

  /** The loaded copy of the message (swarm counts move while a start waits). */
  private currentMessage(id: number, fallback: FileMessageLike | null): FileMessageLike | null {
    return this.e.messageOfFile(id) ?? fallback;
  }

  async startP2pDownload(m: FileMessageLike): Promise<'completed' | 'started' | 'not_supported'> {
    const id = positiveNumber(m.file_message_id);
    if (id === null) return 'not_supported';
    this.activity.delete(id);
    this.switching.delete(id);
    const torrent = torrentOfFileMessage(m);
    if (!torrent) {
      this.e.addTransferDebugLog(id, 'warn', 'P2P недоступен: отсутствуют torrent-метаданные');
      return 'not_supported';
    }
    // The folder and the service's peer list do not wait for each other.
    const peersAsked = this.e.swarm.fetchP2pInitialPeers(id);
    const dir = await this.e.store.ensureDownloadDirReady();
    if (!dir) {
      this.e.addTransferDebugLog(id, 'error', 'P2P недоступен: не подготовлена папка загрузки');
      return 'not_supported';
    }
    this.e.addTransferDebugLog(id, 'info', `P2P target dir: ${dir}`);
    this.e.addTransferDebugLog(id, 'info', `P2P working dir: ${transferWorkingDir(dir, id) || dir}`);
    const peers = await peersAsked;
    this.e.addTransferDebugLog(id, 'info', 'Запускаем P2P-передачу');
    let status: TransferStatus | null;
    try {
      status = await this.startNative(id, m, torrent, dir, peers);
    } catch (error) {
      this.e.addTransferDebugLog(id, 'error', `Ошибка запуска P2P: ${getTransferDebugErrorText(error)}`);
      this.e.log.warn('⚠️ Не удалось запустить P2P-передачу:', error);
      return 'not_supported';
    }
    if (status?.available !== true) {
      this.e.addTransferDebugLog(id, 'warn', 'P2P не запущен: локальная сессия недоступна');
      return 'not_supported';
    }
    this.markApplied(id);
    this.applyTransferStatus(id, status, m);
    await this.e.swarm.announceTransferIfDue(id, torrent.infoHash, true);
    this.startTransferPolling();
    if (String(status.state).toLowerCase() === 'completed') {
      this.e.addTransferDebugLog(id, 'success', 'P2P сообщил о полном завершении');
      return 'completed';
    }
    if (peers.length > 0) this.e.addTransferDebugLog(id, 'success', `P2P-сеанс запущен, подключаемся к ${peers.length} пирам`);
    else this.e.addTransferDebugLog(id, 'info', 'P2P-сеанс запущен без стартовых пиров');
    return 'started';
  }

  /** The native start (or, for a transfer it runs already, a resume that reaches the given peers). */
  private async startNative(id: number, m: FileMessageLike, torrent: TorrentOfMessage, dir: string, peers: string[]): Promise<TransferStatus | null> {
    return (await this.e.native('p2p_start_or_resume_transfer', {
      fileMessageId: id,
      torrentBase64: torrent.torrentBase64,
      outputDir: transferWorkingDir(dir, id) || dir,
      finalDir: dir,
      fileName: this.e.fileName(m),
      sourcePath: null,
      initialPeers: peers,
    })) as TransferStatus | null;
  }

  /**
   * A download that has no data yet asks the service again for its file's peers while the file
   * has a seed: a sender that announced after the start is found. A rise of the seeds asks at
   * once; a poll without data asks after 3 s, then twice as late each time, at most every minute.
   */
  async askPeersAgain(id: number, reason: 'seeds' | 'stall'): Promise<void> {
    const task = this.e.store.find(id);
    if (!task || (task.state !== 'downloading' && task.state !== 'stalled_no_seed')) return;
    if (this.switching.has(id) || this.userPaused.has(id) || this.e.goneFiles.has(id)) return;
    if (task.progress > 0.1 || (this.activity.get(id)?.bestProgress ?? 0) > 0.1) return;
    const m = this.e.messageOfFile(id);
    const torrent = m ? torrentOfFileMessage(m) : null;
    if (!m || !torrent || noSeed(m)) return;
    const now = this.e.now();
    const last = this.peerAsks.get(id);
    if (last?.busy) return;
    if (reason === 'stall' && last && now - last.at < last.wait) return;
    const wait = reason === 'seeds' || !last ? P2P_PEERS_RETRY_FIRST_MS : Math.min(last.wait * 2, P2P_PEERS_RETRY_MAX_MS);
    const record = { at: now, wait, busy: true };
    this.peerAsks.set(id, record);
    try {
      const peers = await this.e.swarm.fetchP2pInitialPeers(id);
      if (peers.length === 0 || this.peerAsks.get(id) !== record) return;
      const dir = await this.e.store.ensureDownloadDirReady();
      if (!dir) return;
      const status = await this.startNative(id, m, torrent, dir, peers);
      this.e.addTransferDebugLog(id, 'success', `P2P: подключаемся к ${peers.length} пирам, найденным повторно`);
      if (status?.available === true) {
        this.markApplied(id);
        await this.applyTransferStatus(id, status, this.currentMessage(id, m));
      }
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось передать P2P-сессии новых пиров:', error);
    } finally {
      record.busy = false;
    }
  }

  async waitForP2pBootstrap(id: number, m: FileMessageLike): Promise<'completed' | 'active' | 'timeout'> {
    const started = this.e.now();
    while (this.e.now() - started < P2P_BOOTSTRAP_WAIT_MS) {
      const { status, fresh } = await this.queryInOrder(id);
      if (!status || status.available !== true) {
        this.e.addTransferDebugLog(id, 'info', 'P2P статус пока недоступен во время bootstrap, продолжаем ждать источник');
        return 'timeout';
      }
      if (fresh()) this.applyTransferStatus(id, status, this.currentMessage(id, m));
      const state = String(status.state ?? '').toLowerCase();
      const p = percent(status.progress_percent);
      const s = speed(status.download_speed_mbps);
      this.e.addTransferDebugLog(id, 'info', `Bootstrap poll: state=${state || 'unknown'}, progress=${p.toFixed(2)}%, speed=${s.toFixed(3)} MB/s`);
      if (state === 'completed') {
        this.e.addTransferDebugLog(id, 'success', 'P2P завершил загрузку во время bootstrap');
        return 'completed';
      }
      if (state === 'live' && (p > 0.1 || s > 0.01)) {
        this.activity.set(id, { bestProgress: p, lastMeaningfulActivityAt: this.e.now() });
        this.e.addTransferDebugLog(id, 'success', `P2P начал передавать данные (${Math.round(p)}%)`);
        return 'active';
      }
      await new Promise((r) => setTimeout(r, P2P_BOOTSTRAP_STEP_MS));
    }
    this.e.addTransferDebugLog(id, 'info', 'P2P пока не вышел на передачу в окне bootstrap, продолжаем ждать источник');
    return 'timeout';
  }

  // ---- statuses -------------------------------------------------------------------------

  /** Applies one status; answers the unforced announce of a completed file (the poll awaits it). */
  applyTransferStatus(id: number, status: TransferStatus | null, m: FileMessageLike | null): Promise<void> | undefined {
    if (!status || status.available !== true) return;
    const store = this.e.store;
    const task = store.find(id);
    // A status that arrives after its task was removed or forgotten (a poll was under way) must
    // not report the file again: the removal's "stopped" is the last word.
    if (!task) return;
    const previous = task?.progress ?? 0;
    const state = String(status.state ?? '').toLowerCase();
    const p = percent(status.progress_percent);
    if (state === 'completed') {
      const wasCompleted = task?.state === 'completed';
      const done = normalizeLocalPath(status.completed_path);
      if (task) {
        store.setStateQuietly(id, {
          state: 'completed',
          progress: 100,
          uploadedBytes: speed(status.uploaded_bytes),
          downloadSpeedMbps: speed(status.download_speed_mbps),
          uploadSpeedMbps: speed(status.upload_speed_mbps),
          localFilePath: done || task.localFilePath,
        });
      }
      if (done) {
        store.rememberLocalPath(id, done, (m?.file_info_hash as string | undefined) ?? status.info_hash ?? null);
        store.save();
      }
      this.activity.delete(id);
      this.switching.delete(id);
      this.peerAsks.delete(id);
      // A file that was complete before only keeps the service's record of it: each poll of a
      // seeding file would otherwise add a post and a line.
      if (!wasCompleted || !this.e.reporter.settled(id, 'seeding')) this.e.reportPeerState(id, 'seeding', 1);
      if (!wasCompleted) this.e.addTransferDebugLog(id, 'success', done ? 'P2P-файл полностью сохранён локально' : 'P2P-загрузка завершена');
      const hash = (status.info_hash || (m?.file_info_hash as string | undefined) || null) as string | null;
      return this.e.swarm.announceTransferIfDue(id, hash, false);
    }
    if (state === 'paused') {
      store.updateCounters(id, { uploadedBytes: speed(status.uploaded_bytes), downloadSpeedMbps: 0, uploadSpeedMbps: 0 });
      this.activity.delete(id);
      store.setState(id, 'paused', p);
      return;
    }
    if (state === 'error') {
      store.updateCounters(id, { uploadedBytes: 0, downloadSpeedMbps: 0, uploadSpeedMbps: 0 });
      this.activity.delete(id);
      store.setState(id, 'stopped', p);
      this.e.reportPeerState(id, 'stopped', p / 100);
      return;
    }
    if (state === 'live' || state === 'initializing') {
      if (this.userPaused.has(id)) return;
      store.updateCounters(id, {
        uploadedBytes: speed(status.uploaded_bytes),
        downloadSpeedMbps: speed(status.download_speed_mbps),
        uploadSpeedMbps: speed(status.upload_speed_mbps),
      });
      // Without data flowing, a file that has no seed stays waiting for a source.
      const idle = speed(status.download_speed_mbps) <= 0.01 && p <= previous;
      const waiting = task?.state === 'stalled_no_seed' && idle && noSeed(m);
      if (!waiting) store.setState(id, 'downloading', p);
      this.e.reportPeerState(id, 'downloading', p / 100);
      this.checkTransferActivity(id, status, m, previous);
    }
  }

  checkTransferActivity(id: number, status: TransferStatus, m: FileMessageLike | null, previous: number): void {
    if (!m || this.switching.has(id)) return;
    const p = percent(status.progress_percent);
    const s = speed(status.download_speed_mbps);
    const now = this.e.now();
    const record = this.activity.get(id);
    if (!record) {
      if (p > 0.1 || s > 0.01) this.activity.set(id, { bestProgress: p, lastMeaningfulActivityAt: now });
      return;
    }
    if (p > record.bestProgress + 0.25) {
      record.bestProgress = p;
      record.lastMeaningfulActivityAt = now;
    } else if (s > 0.01) record.lastMeaningfulActivityAt = now;
    const allowed = serverCopiesAllowed(m);
    if (previous - p >= 5 && record.bestProgress >= 10 && p <= 1) {
      const prev = Math.round(previous);
      const cur = Math.round(p);
      if (!allowed) {
        this.activity.delete(id);
        if (noSeed(m)) this.e.store.setState(id, 'stalled_no_seed', p);
        this.e.addTransferDebugLog(id, 'warn', `P2P потерял прогресс (${prev}% -> ${cur}%), продолжаем ждать стабильный источник`);
      } else {
        void this.switchToServerCopies(id, m, `P2P потерял уже полученный прогресс (${prev}% -> ${cur}%), переключаемся на резервный источник`);
      }
      return;
    }
    if (record.bestProgress > 0.1 && p < 100 && s <= 0.01 && now - record.lastMeaningfulActivityAt >= P2P_STALL_MS) {
      if (!allowed) {
        this.activity.delete(id);
        if (noSeed(m)) this.e.store.setState(id, 'stalled_no_seed');
        this.e.addTransferDebugLog(id, 'warn', 'P2P временно не двигается, продолжаем ждать активный источник без серверного fallback');
      } else {
        void this.switchToServerCopies(id, m, 'P2P завис после старта передачи, переключаемся на резервный источник');
      }
    }
  }

  async switchToServerCopies(id: number, m: FileMessageLike, warning: string): Promise<void> {
    if (this.switching.has(id)) return;
    this.switching.add(id);
    try {
      this.e.addTransferDebugLog(id, 'warn', warning);
      await this.forgetNativeTransfer(id);
      this.e.swarm.forgetAnnounce(id);
      this.activity.delete(id);
      await this.copies.serverCopyFallback(m, 'Переходим на резервные источники сервера', 'После сбоя P2P ни один источник загрузки не сработал');
    } finally {
      this.switching.delete(id);
    }
  }

  // ---- polling --------------------------------------------------------------------------

  startTransferPolling(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => void this.pollActiveTransfers(), TRANSFER_STATUS_POLL_MS);
  }

  /** An active task whose message the service still knows. */
  private pollable(id: number): boolean {
    const t = this.e.store.find(id);
    return t !== null && this.e.store.isActive(t) && !this.e.goneFiles.has(id);
  }

  stopTransferPollingIfIdle(): void {
    if (this.timer !== null && !this.e.store.tasks.some((t) => this.pollable(t.fileMessageId))) this.stopPolling();
  }

  stopPolling(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  get pollingActive(): boolean {
    return this.timer !== null;
  }

  /** One pass over the active tasks; passes never overlap, and the store is written once. */
  async pollActiveTransfers(): Promise<void> {
    if (this.polling) return;
    const ids = this.e.store.tasks.filter((t) => this.pollable(t.fileMessageId) && !this.switching.has(t.fileMessageId)).map((t) => t.fileMessageId);
    if (ids.length === 0) {
      this.stopPolling();
      return;
    }
    this.polling = true;
    try {
      await this.e.store.batch(async () => {
        for (const id of ids) {
          const { status, fresh } = await this.queryInOrder(id);
          if (status?.available === true && fresh()) await this.applyTransferStatus(id, status, this.e.messageOfFile(id));
          if (status?.available === true) void this.askPeersAgain(id, 'stall');
        }
      });
    } finally {
      this.polling = false;
    }
  }

  /**
   * The host's word that a transfer's data is complete: a download still running here is looked at
   * now instead of at its next poll, so the file is "completed" (and moved to its folder) at once.
   */
  async pollFinishedTransfer(id: number): Promise<void> {
    const task = this.e.store.find(id);
    if (!task || task.state === 'completed' || !this.pollable(id) || this.switching.has(id)) return;
    const { status, fresh } = await this.queryInOrder(id);
    if (status?.available === true && String(status.state).toLowerCase() === 'completed' && fresh()) {
      await this.applyTransferStatus(id, status, this.e.messageOfFile(id));
    }
  }

  // ---- operations -----------------------------------------------------------------------

  async forgetNativeTransfer(id: number): Promise<void> {
    if (!(id > 0)) return;
    try {
      await this.e.native('p2p_forget_transfer', { fileMessageId: id });
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось остановить P2P-задачу:', error);
    }
  }

  async pauseTransferTask(id: number): Promise<void> {
    this.copies.abortInlineDownload(id);
    this.e.addTransferDebugLog(id, 'info', 'Пользователь поставил загрузку на паузу');
    this.userPaused.add(id);
    let applied = false;
    try {
      const status = (await this.e.native('p2p_pause_transfer', { fileMessageId: id })) as TransferStatus | null;
      if (status?.available === true && String(status.state).toLowerCase() !== 'live' && String(status.state).toLowerCase() !== 'initializing') {
        this.markApplied(id);
        this.applyTransferStatus(id, status, this.e.messageOfFile(id));
        applied = true;
      }
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось поставить P2P-задачу на паузу:', error);
    }
    if (!applied) this.e.store.setState(id, 'paused');
    this.e.reportPeerState(id, 'paused', 0);
  }

  async resumeTransferTask(id: number): Promise<void> {
    this.copies.abortInlineDownload(id);
    this.activity.delete(id);
    this.switching.delete(id);
    this.userPaused.delete(id);
    const m = this.e.messageOfFile(id);
    if (!m) return;
    this.e.goneFiles.delete(id);
    this.e.addTransferDebugLog(id, 'info', 'Пользователь возобновил загрузку');
    this.e.store.setState(id, 'downloading');
    this.e.reportPeerState(id, 'downloading', 0);
    try {
      const status = (await this.e.native('p2p_resume_transfer', { fileMessageId: id })) as TransferStatus | null;
      if (status?.available === true) {
        this.markApplied(id);
        this.applyTransferStatus(id, status, m);
        await this.e.swarm.announceTransferIfDue(id, torrentOfFileMessage(m)?.infoHash ?? null, true);
        this.startTransferPolling();
        if (['completed', 'live', 'initializing'].includes(String(status.state).toLowerCase())) return;
      }
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось возобновить P2P-задачу:', error);
    }
    if (serverCopiesAllowed(m)) {
      await this.copies.serverCopyFallback(m, 'Повторно пробуем резервные источники сервера', 'Повторная попытка не нашла рабочий источник');
      return;
    }
    this.e.store.setState(id, noSeed(this.e.messageOfFile(id) ?? m) ? 'stalled_no_seed' : 'downloading');
    this.e.addTransferDebugLog(id, 'warn', 'P2P возобновлён без серверного fallback, продолжаем ждать источник');
  }

  async stopTransferTask(id: number): Promise<void> {
    this.copies.abortInlineDownload(id);
    await this.forgetNativeTransfer(id);
    this.forgetFile(id);
    this.e.addTransferDebugLog(id, 'warn', 'Пользователь остановил задачу');
    this.e.store.setState(id, 'stopped');
    this.e.reportPeerState(id, 'stopped', 0);
    this.stopTransferPollingIfIdle();
  }

  async removeTransferTask(id: number): Promise<void> {
    this.copies.abortInlineDownload(id);
    await this.forgetNativeTransfer(id);
    this.forgetFile(id);
    this.e.addTransferDebugLog(id, 'warn', 'Задача удалена из локального списка передач');
    const task = this.e.store.find(id);
    if (task?.localFilePath) this.e.store.rememberLocalPath(id, task.localFilePath, null);
    const removed = this.e.store.removeTask(id);
    if (removed) {
      const m = this.e.messageOfFile(id);
      if (m && removed.state === 'downloading') {
        this.e.applyFileSwarmUpdate(id, Math.max(0, num(m.file_seeds)), Math.max(0, num(m.file_peers) - 1));
      }
      // The last word to the service: sent at once (or right after the post in flight), not left
      // pending in a throttle that the forgetting below would drop.
      this.e.reporter.finishPeerStateTracking(id, 'stopped', 0);
    }
    this.stopTransferPollingIfIdle();
  }

  dispose(): void {
    this.stopPolling();
  }
}
