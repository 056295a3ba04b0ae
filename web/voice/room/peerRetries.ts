// A peer link's watchdog and its bounded retries, for the voice mesh and a broadcast's source: a
// link that has not connected in time is closed and made again, at most MAX_RETRIES times and
// never twice within RETRY_COOLDOWN_MS.
import { MAX_RETRIES, RETRY_COOLDOWN_MS, RETRY_START_DELAY_MS } from './rtcCommon';

/** What the retries need of the mesh or the broadcast runtime. */
export interface PeerRetryHost {
  /** The member is still one to link with (listed, the owner still open, and for a broadcast the source's side). */
  wanted(userId: string): boolean;
  /** The member's current link's connection, if there is a link. */
  connection(userId: string): RTCPeerConnection | undefined;
  now(): number;
  log(event: string, data?: Record<string, unknown>): void;
  emitPeerState(userId: string, state: 'retrying' | 'error'): void;
  closePeer(userId: string, reason: string, sendLeave: boolean): void;
  ensurePeer(userId: string): Promise<unknown>;
  /** What the watchdog's timeout line tells of the stuck connection, each owner in its own fields. */
  timeoutDetails(pc: RTCPeerConnection): Record<string, unknown>;
  /** The failed remake's error as its line carries it. */
  errorDetail(error: unknown): unknown;
  /** Whether arming a watchdog writes its own line (the broadcast's log has none). */
  readonly logArmed: boolean;
}

export class PeerRetries {
  private readonly watchdogs = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly retryStarts = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly retryCounts = new Map<string, number>();
  private readonly lastRetryAt = new Map<string, number>();

  constructor(private readonly host: PeerRetryHost) {}

  /** A link that connected, or a member who left, has its retries counted afresh. */
  resetCount(userId: string): void {
    this.retryCounts.delete(userId);
    this.lastRetryAt.delete(userId);
  }

  schedulePeerWatchdog(userId: string, reason: string, delayMs: number): void {
    if (!userId || !this.host.wanted(userId)) return;
    this.clearPeerWatchdog(userId);
    if (this.host.logArmed) this.host.log('peer watchdog armed', { remoteUserId: userId, reason, delayMs });
    this.watchdogs.set(
      userId,
      setTimeout(() => {
        this.watchdogs.delete(userId);
        const pc = this.host.connection(userId);
        if (!pc || !this.host.wanted(userId)) return;
        const c = pc.connectionState;
        const i = pc.iceConnectionState;
        if (['new', 'connecting', 'disconnected', 'failed'].includes(c) || ['new', 'checking', 'disconnected', 'failed'].includes(i)) {
          this.host.log('peer watchdog timeout', { remoteUserId: userId, reason, ...this.host.timeoutDetails(pc) });
          this.retryPeer(userId, `peer-watchdog-timeout:${reason}`);
        }
      }, delayMs),
    );
  }

  clearPeerWatchdog(userId: string): void {
    const t = this.watchdogs.get(userId);
    if (t !== undefined) clearTimeout(t);
    this.watchdogs.delete(userId);
  }

  clearPeerRetryStart(userId: string): void {
    const t = this.retryStarts.get(userId);
    if (t !== undefined) clearTimeout(t);
    this.retryStarts.delete(userId);
  }

  retryPeer(userId: string, reason: string): void {
    if (!userId || !this.host.wanted(userId)) return;
    const now = this.host.now();
    const last = this.lastRetryAt.get(userId);
    if (last !== undefined && now - last < RETRY_COOLDOWN_MS) {
      this.host.log('peer retry skipped: cooldown', { remoteUserId: userId, reason, cooldownMs: RETRY_COOLDOWN_MS });
      return;
    }
    const n = (this.retryCounts.get(userId) ?? 0) + 1;
    this.retryCounts.set(userId, n);
    this.lastRetryAt.set(userId, now);
    if (n > MAX_RETRIES) {
      this.clearPeerWatchdog(userId);
      this.clearPeerRetryStart(userId);
      this.host.emitPeerState(userId, 'error');
      this.host.log('peer retry exhausted', { remoteUserId: userId, reason, attempts: n - 1, maxAttempts: MAX_RETRIES });
      return;
    }
    this.host.log('peer retry scheduled', { remoteUserId: userId, reason, attempt: n, maxAttempts: MAX_RETRIES });
    this.clearPeerWatchdog(userId);
    this.clearPeerRetryStart(userId);
    this.host.closePeer(userId, reason, true);
    this.host.emitPeerState(userId, 'retrying');
    this.retryStarts.set(
      userId,
      setTimeout(() => {
        this.retryStarts.delete(userId);
        if (!this.host.wanted(userId)) return;
        this.host.ensurePeer(userId).catch((error) => {
          this.host.emitPeerState(userId, 'error');
          this.host.log('peer retry create error', { remoteUserId: userId, error: this.host.errorDetail(error) });
        });
      }, RETRY_START_DELAY_MS),
    );
  }

  /** Every timer stopped and every count dropped: the owner closes. */
  clearAll(): void {
    for (const id of [...this.watchdogs.keys()]) this.clearPeerWatchdog(id);
    for (const id of [...this.retryStarts.keys()]) this.clearPeerRetryStart(id);
    this.retryCounts.clear();
    this.lastRetryAt.clear();
  }
}
