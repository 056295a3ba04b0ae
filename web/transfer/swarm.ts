// The service's side of a swarm: the member's peer-state per file (throttled: one post in flight,
// one pending, at most one per 1.2 s, unchanged states not again within 8 s), the announce of the
// native session's address and the list of the file's other peers.
import { apiPath, authHeaders, jsonHeaders } from '$shell/rest';
import {
  P2P_ANNOUNCE_MAX_BACKOFF_MS,
  P2P_ANNOUNCE_MIN_INTERVAL_MS,
  P2P_INITIAL_PEERS_MAX,
  PEER_STATE_MIN_INTERVAL_MS,
  PEER_STATE_PROGRESS_EPSILON,
  PEER_STATE_REPEAT_MS,
  type NativeInvoke,
} from './constants';
import type { DebugLevel } from './debugLog';
import { normalizePeerAddress } from './fileMessage';

export type PeerState = 'downloading' | 'seeding' | 'paused' | 'stopped';

export interface SwarmServiceOptions {
  apiUrl: string;
  getToken(): string | null | undefined;
  addTransferDebugLog(fileMessageId: number, level: DebugLevel, text: string): void;
  getTransferDebugErrorText(error: unknown): string;
  applyFileSwarmUpdate?(fileMessageId: number, seeds: number, peers: number): void;
  /** Whether the service no longer knows the file message (its requests end). */
  isGone?(fileMessageId: number): boolean;
  /** Every answer of the service to a file's request, by status (a refused token, a missing message). */
  answered?(fileMessageId: number, status: number): void;
  native?: NativeInvoke;
  fetch?: typeof fetch;
  now?: () => number;
  log?: Pick<Console, 'warn'>;
}

interface Report {
  state: PeerState;
  progress: number;
}

interface FileMemory {
  last: (Report & { at: number }) | null;
  pending: Report | null;
  timer: ReturnType<typeof setTimeout> | null;
  inFlight: boolean;
  /** When the last post failed (the next one is not held back, but a repeat is). */
  failedAt: number | null;
  /** The file's last report is on its way: the memory goes once it is sent. */
  closing: boolean;
}

const filePath = (id: number, suffix: string) => `/api/chat/file-message/${id}${suffix}`;

function reportOf(state: PeerState, progress: unknown): Report {
  const p = Number(progress);
  return { state, progress: Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 0 };
}

interface AnnounceRecord {
  /** The service holds the file's announce (until the member's connection drops). */
  ok: boolean;
  at: number;
  failures: number;
}

export class TransferPeerStateReporter {
  private files = new Map<number, FileMemory>();
  private readonly o: SwarmServiceOptions;
  private readonly now: () => number;

  constructor(options: SwarmServiceOptions) {
    this.o = options;
    this.now = options.now ?? (() => Date.now());
  }

  private memory(id: number): FileMemory {
    let m = this.files.get(id);
    if (!m) {
      m = { last: null, pending: null, timer: null, inFlight: false, failedAt: null, closing: false };
      this.files.set(id, m);
    }
    return m;
  }

  reportFilePeerState(fileMessageId: unknown, state: PeerState, progress: unknown = 0): void {
    const id = Number(fileMessageId);
    if (!this.o.getToken() || !Number.isFinite(id) || this.o.isGone?.(id)) return;
    const report = reportOf(state, progress);
    const m = this.memory(id);
    m.closing = false;
    const now = this.now();
    if (
      m.last &&
      m.last.state === report.state &&
      Math.abs(m.last.progress - report.progress) < PEER_STATE_PROGRESS_EPSILON &&
      now - m.last.at < PEER_STATE_REPEAT_MS
    ) {
      return;
    }
    if (m.inFlight) {
      m.pending = report;
      return;
    }
    if (m.last && now - m.last.at < PEER_STATE_MIN_INTERVAL_MS) {
      m.pending = report;
      if (m.timer === null) this.arm(id, m, Math.max(80, PEER_STATE_MIN_INTERVAL_MS - (now - m.last.at)));
      return;
    }
    if (m.timer !== null) {
      clearTimeout(m.timer);
      m.timer = null;
    }
    void this.post(id, m, report);
  }

  private arm(id: number, m: FileMemory, delay: number): void {
    m.timer = setTimeout(() => {
      m.timer = null;
      const next = m.pending;
      m.pending = null;
      if (next) this.reportFilePeerState(id, next.state, next.progress);
    }, delay);
  }

  private async post(id: number, m: FileMemory, report: Report): Promise<void> {
    m.inFlight = true;
    const f = this.o.fetch ?? fetch;
    const log = this.o.log ?? console;
    let ok = false;
    try {
      const res = await f(apiPath(this.o.apiUrl, filePath(id, '/peer-state')), {
        method: 'POST',
        headers: jsonHeaders(this.o.getToken() ?? undefined),
        body: JSON.stringify(report),
      });
      this.o.answered?.(id, res.status);
      if (!res.ok) {
        this.o.addTransferDebugLog(id, 'warn', `Сервер не принял peer-state (${res.status})`);
        log.warn('⚠️ Не удалось обновить peer-state:', res.status);
      } else {
        ok = true;
        let body: Record<string, unknown> | null = null;
        try {
          body = (await res.json()) as Record<string, unknown>;
        } catch {
          body = null;
        }
        const seeds = Number(body?.file_seeds);
        const peers = Number(body?.file_peers);
        if (body && typeof body.file_seeds === 'number' && typeof body.file_peers === 'number' && Number.isFinite(seeds) && Number.isFinite(peers)) {
          this.o.applyFileSwarmUpdate?.(id, seeds, peers);
        }
      }
    } catch (error) {
      this.o.addTransferDebugLog(id, 'error', `Ошибка отправки peer-state: ${this.o.getTransferDebugErrorText(error)}`);
      log.warn('⚠️ Ошибка отправки peer-state:', error);
    }
    if (this.files.get(id) !== m) return;
    m.inFlight = false;
    if (ok) m.last = { ...report, at: this.now() };
    m.failedAt = ok ? null : this.now();
    if (m.closing) {
      const last = m.pending;
      m.pending = null;
      if (last && this.o.getToken() && !this.o.isGone?.(id)) void this.post(id, m, last);
      else this.files.delete(id);
      return;
    }
    if (m.pending) {
      const age = m.last ? this.now() - m.last.at : Infinity;
      if (age < PEER_STATE_MIN_INTERVAL_MS) {
        if (m.timer === null) this.arm(id, m, Math.max(80, PEER_STATE_MIN_INTERVAL_MS - age));
      } else {
        const next = m.pending;
        m.pending = null;
        this.reportFilePeerState(id, next.state, next.progress);
      }
    }
  }

  /**
   * The file's last report (a removed task's "stopped"): it goes at once, or right after the post
   * in flight, whatever the throttle says, and the file's memory goes with it.
   */
  finishPeerStateTracking(fileMessageId: unknown, state: PeerState, progress: unknown = 0): void {
    const id = Number(fileMessageId);
    if (!Number.isFinite(id)) return;
    if (!this.o.getToken() || this.o.isGone?.(id)) {
      this.clearPeerStateTracking(id);
      return;
    }
    const m = this.memory(id);
    if (m.timer !== null) clearTimeout(m.timer);
    m.timer = null;
    m.closing = true;
    if (m.inFlight) m.pending = reportOf(state, progress);
    else {
      m.pending = null;
      void this.post(id, m, reportOf(state, progress));
    }
  }

  /** Forgets the file's memory; a last report still on its way is kept until it is sent. */
  clearPeerStateTracking(fileMessageId: unknown): void {
    const id = Number(fileMessageId);
    const m = this.files.get(id);
    if (m?.closing) return;
    if (m?.timer) clearTimeout(m.timer);
    this.files.delete(id);
  }

  /**
   * Whether the service knows this state of the file, or is about to: accepted, on its way, or
   * refused less than 8 s ago (a repeat would only fail again).
   */
  settled(fileMessageId: number, state: PeerState): boolean {
    const m = this.files.get(fileMessageId);
    if (!m) return false;
    if (m.inFlight || m.pending) return true;
    if (m.failedAt !== null) return this.now() - m.failedAt < PEER_STATE_REPEAT_MS;
    return m.last?.state === state;
  }

  /** The service forgot every accepted state (the member's connection dropped): none holds back a report. */
  forgetAccepted(): void {
    for (const m of this.files.values()) {
      m.last = null;
      m.failedAt = null;
    }
  }

  reset(): void {
    for (const m of this.files.values()) if (m.timer) clearTimeout(m.timer);
    this.files.clear();
  }
}

export interface TransferStatus {
  file_message_id?: number;
  available: boolean;
  state: string;
  progress_percent: number;
  progress_bytes?: number;
  total_bytes?: number;
  uploaded_bytes: number;
  download_speed_mbps: number;
  upload_speed_mbps: number;
  info_hash?: string | null;
  completed_path?: string | null;
}

export class P2pSwarmCoordinator {
  private readonly o: SwarmServiceOptions;
  private announces = new Map<number, AnnounceRecord>();
  /** Files whose announce awaits its answer: a slow service must not draw a second unforced one. */
  private readonly announcing = new Map<number, number>();
  private readonly now: () => number;

  constructor(options: SwarmServiceOptions) {
    this.o = options;
    this.now = options.now ?? (() => Date.now());
  }

  private get native(): NativeInvoke {
    if (!this.o.native) throw new Error('native bridge missing');
    return this.o.native;
  }

  async fetchP2pInitialPeers(fileMessageId: unknown): Promise<string[]> {
    const id = Number(fileMessageId);
    const token = this.o.getToken();
    if (!token || !Number.isFinite(id) || id <= 0 || this.o.isGone?.(id)) return [];
    const log = this.o.log ?? console;
    this.o.addTransferDebugLog(id, 'info', 'Запрашиваем список стартовых P2P-пиров у сервера');
    try {
      const res = await (this.o.fetch ?? fetch)(apiPath(this.o.apiUrl, filePath(id, '/p2p/peers')), { method: 'GET', headers: authHeaders(token) });
      this.o.answered?.(id, res.status);
      if (!res.ok) {
        this.o.addTransferDebugLog(id, 'warn', `Peer-list недоступен (${res.status})`);
        return [];
      }
      let body: unknown = null;
      try {
        body = await res.json();
      } catch {
        body = null;
      }
      const list = (body as { peers?: unknown } | null)?.peers;
      if (!body || typeof body !== 'object' || !Array.isArray(list)) return [];
      const peers: string[] = [];
      for (const entry of list) {
        const p = normalizePeerAddress(entry);
        if (p && !peers.includes(p)) peers.push(p);
        if (peers.length >= P2P_INITIAL_PEERS_MAX) break;
      }
      if (peers.length > 0) this.o.addTransferDebugLog(id, 'info', `Получено начальных пиров: ${peers.length}`);
      else this.o.addTransferDebugLog(id, 'warn', 'Начальные пиры не найдены');
      return peers;
    } catch (error) {
      this.o.addTransferDebugLog(id, 'error', `Ошибка peer-list: ${this.o.getTransferDebugErrorText(error)}`);
      log.warn('⚠️ Не удалось получить P2P peer-list:', error);
      return [];
    }
  }

  async getP2pAdvertiseAddress(): Promise<{ ip: string; port: number } | null> {
    try {
      const a = (await this.native('p2p_get_advertise_address', {})) as Record<string, unknown> | null;
      if (!a || typeof a !== 'object') return null;
      const ip = typeof a.ip === 'string' ? a.ip.trim() : '';
      const port = a.port;
      if (ip === '' || typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null;
      return { ip, port };
    } catch (error) {
      (this.o.log ?? console).warn('⚠️ Не удалось получить адрес P2P-анонса:', error);
      return null;
    }
  }

  /** With quiet, the attempt itself leaves no line (only its outcome does). */
  async announceP2pPresence(fileMessageId: unknown, infoHash: string | null | undefined, quiet = false): Promise<{ ok: boolean; skipped: boolean }> {
    const id = Number(fileMessageId);
    const token = this.o.getToken();
    if (!token || !Number.isFinite(id) || id <= 0 || this.o.isGone?.(id)) return { ok: false, skipped: true };
    const address = await this.getP2pAdvertiseAddress();
    if (!address) {
      this.o.addTransferDebugLog(id, 'warn', 'P2P announce пропущен: локальный адрес недоступен');
      return { ok: false, skipped: true };
    }
    if (!quiet) this.o.addTransferDebugLog(id, 'info', `Отправляем P2P announce (${address.ip}:${address.port})`);
    const body: Record<string, unknown> = { listen_port: address.port, local_ip: address.ip };
    if (typeof infoHash === 'string' && infoHash.trim() !== '') body.info_hash = infoHash.trim();
    try {
      const res = await (this.o.fetch ?? fetch)(apiPath(this.o.apiUrl, filePath(id, '/p2p/announce')), {
        method: 'POST',
        headers: jsonHeaders(token),
        body: JSON.stringify(body),
      });
      this.o.answered?.(id, res.status);
      if (res.ok) {
        this.o.addTransferDebugLog(id, 'success', 'P2P announce принят сервером');
        return { ok: true, skipped: false };
      }
      this.o.addTransferDebugLog(id, 'warn', `P2P announce не принят сервером (${res.status})`);
      return { ok: false, skipped: false };
    } catch (error) {
      this.o.addTransferDebugLog(id, 'error', `Ошибка P2P announce: ${this.o.getTransferDebugErrorText(error)}`);
      (this.o.log ?? console).warn('⚠️ Не удалось отправить P2P announce:', error);
      return { ok: false, skipped: false };
    }
  }

  /**
   * The announce throttle. Forced announces (a start, a seed, a resume) always go out. The service
   * keeps an accepted announce for as long as the member's connection lives (a new connection
   * seeds again with a forced one), so an unforced announce goes out only while the file has none
   * accepted: the first at once, after a refusal 6 s later, each further one twice as late (at most
   * 5 min). It leaves a line only when it fails or when it is accepted after a failure. While an
   * announce of the file awaits its answer, an unforced one does not go out.
   */
  async announceTransferIfDue(fileMessageId: unknown, infoHash: string | null | undefined, force = false): Promise<void> {
    const id = Number(fileMessageId);
    if (!this.o.getToken() || !Number.isFinite(id) || id <= 0 || this.o.isGone?.(id)) return;
    const last = this.announces.get(id);
    if (!force && this.announcing.has(id)) return;
    if (!force && last) {
      if (last.ok) return;
      const wait = Math.min(P2P_ANNOUNCE_MIN_INTERVAL_MS * 2 ** (last.failures - 1), P2P_ANNOUNCE_MAX_BACKOFF_MS);
      if (this.now() - last.at < wait) return;
    }
    this.announcing.set(id, (this.announcing.get(id) ?? 0) + 1);
    let answer: { ok: boolean; skipped: boolean };
    try {
      answer = await this.announceP2pPresence(id, infoHash, !force);
    } finally {
      const left = (this.announcing.get(id) ?? 1) - 1;
      if (left > 0) this.announcing.set(id, left);
      else this.announcing.delete(id);
    }
    if (answer.skipped) return;
    this.announces.set(id, answer.ok ? { ok: true, at: this.now(), failures: 0 } : { ok: false, at: this.now(), failures: (last?.ok === false ? last.failures : 0) + 1 });
  }

  forgetAnnounce(fileMessageId: number): void {
    this.announces.delete(fileMessageId);
  }

  clearAnnounces(): void {
    this.announces.clear();
  }

  async queryP2pTransferStatus(fileMessageId: unknown): Promise<TransferStatus | null> {
    const id = Number(fileMessageId);
    if (!Number.isFinite(id) || id <= 0) return null;
    try {
      const s = (await this.native('p2p_get_transfer_status', { fileMessageId: id })) as TransferStatus | null;
      return s && typeof s === 'object' ? s : null;
    } catch (error) {
      (this.o.log ?? console).warn('⚠️ Не удалось получить P2P-статус:', error);
      return null;
    }
  }
}
