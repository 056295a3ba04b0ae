// The read state of the open element (its last read and first unread message, the unread button,
// marking read as the member reads) and the unread counters of all text chats.
import { apiGet, apiPost, queryString } from './api';
import type { ChatMessage } from './chatMessage';
import { normalizeUnreadEntry, countsAsUnread, type ReadStateAnswer, type UnreadEntry } from './readState';
import type { TimelineDeps, TimelineView } from './timeline';

export const MARK_READ_DEBOUNCE_MS = 180;
export const VISIBILITY_DWELL_MS = 1500;

export class HistoryError extends Error {}

export abstract class TimelineReadState {
  elementId: number | null = null;
  elementType = '';
  ownUserId = '';
  runtimeAvailable = true;
  summaryAvailable = true;

  lastRead: number | null = null;
  firstUnread: number | null = null;
  unreadCount = 0;
  jumpAllowed = false;
  unreadButtonVisible = false;
  pendingMarkRead: number | null = null;
  hoverQueued = new Set<number>();
  pointerMoved = false;
  summary = new Map<number, UnreadEntry>();

  private markReadTimer: ReturnType<typeof setTimeout> | null = null;
  private markReadInFlight = false;
  private summaryRunning = false;
  private visibilityTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private visibilityPending = false;
  protected readonly deps: TimelineDeps;
  protected readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  protected readonly now: () => number;

  constructor(deps: TimelineDeps) {
    this.deps = deps;
    this.log = deps.log ?? console;
    this.now = deps.now ?? (() => Date.now());
  }

  /** The open element's messages, oldest first. */
  abstract get messages(): ChatMessage[];

  abstract atBottom(): boolean;

  protected get view(): Partial<TimelineView> {
    return this.deps.view ?? {};
  }

  protected changed(): void {
    this.deps.changed?.();
  }

  resetReadState(): void {
    this.lastRead = null;
    this.firstUnread = null;
    this.unreadCount = 0;
    this.jumpAllowed = false;
    this.unreadButtonVisible = false;
    this.pendingMarkRead = null;
    this.hoverQueued.clear();
    this.pointerMoved = false;
    this.cancelVisibilityTimers();
    if (this.markReadTimer !== null) clearTimeout(this.markReadTimer);
    this.markReadTimer = null;
  }

  applyReadState(answer: ReadStateAnswer): void {
    const entry = normalizeUnreadEntry(answer);
    this.lastRead = entry.last_read_message_id;
    this.unreadCount = entry.unread_count;
    this.firstUnread = this.unreadCount > 0 ? entry.first_unread_message_id : null;
    if (this.unreadCount === 0 || this.firstUnread === null) {
      this.pendingMarkRead = null;
      this.hoverQueued.clear();
      this.cancelVisibilityTimers();
    }
    if (this.elementId !== null) {
      this.summary.set(this.elementId, {
        last_read_message_id: this.lastRead,
        first_unread_message_id: this.firstUnread,
        unread_count: this.unreadCount,
        newest_message_id: entry.newest_message_id,
      });
    }
    this.updateUnreadButton();
    this.changed();
  }

  registerIncomingUnread(id: number): void {
    if (this.firstUnread === null || this.unreadCount === 0) {
      this.firstUnread = id;
      this.unreadCount = 1;
    } else {
      this.unreadCount += 1;
    }
    if (this.elementId !== null) {
      this.summary.set(this.elementId, {
        last_read_message_id: this.lastRead,
        first_unread_message_id: this.firstUnread,
        unread_count: this.unreadCount,
        newest_message_id: id,
      });
    }
    this.updateUnreadButton();
    this.changed();
  }

  bumpElementUnread(elementId: number, delta: number): void {
    if (!(elementId > 0) || !Number.isInteger(delta) || delta === 0) return;
    const before = this.summary.get(elementId) ?? normalizeUnreadEntry({});
    this.log.log('🧭 [unread-counter] optimistic-bump', { elementId, delta, before: before.unread_count });
    this.summary.set(elementId, { ...before, unread_count: Math.max(0, before.unread_count + delta) });
    this.changed();
  }

  /** Whether the item shows as unread ("message-unread"). */
  isUnreadShown(m: ChatMessage): boolean {
    return this.firstUnread !== null && this.unreadCount > 0 && countsAsUnread(m, this.ownUserId) && m.id >= this.firstUnread;
  }

  updateUnreadButton(): void {
    this.unreadButtonVisible =
      this.elementType === 'text_chat' && this.jumpAllowed && this.unreadCount > 0 && !this.atBottom();
  }

  /** The read-all button: to the bottom and everything read at once. */
  async readAll(): Promise<void> {
    this.view.scrollToBottom?.();
    let newest = 0;
    for (const m of this.messages) if (m.message_scope === 'element' && m.id > newest) newest = m.id;
    this.unreadButtonVisible = false;
    if (this.elementId !== null && newest > 0) {
      this.queueMarkRead(this.elementId, newest);
      await this.flushMarkRead();
    }
    this.changed();
  }

  /**
   * The member acted at a message of the open element (reacted to it, wrote below it): the unread
   * messages up to it are read.
   */
  readUpTo(id: number): void {
    if (this.elementId === null || this.firstUnread === null || this.unreadCount === 0 || !(id >= this.firstUnread)) return;
    this.queueMarkRead(this.elementId, id);
  }

  /** The pointer over an unread message's author line (after it first moved over the list). */
  hoverAuthor(m: ChatMessage): void {
    if (!this.pointerMoved || !this.isUnreadShown(m) || this.hoverQueued.has(m.id) || this.elementId === null) return;
    this.hoverQueued.add(m.id);
    this.queueMarkRead(this.elementId, m.id);
  }

  readStateLine(step: string): void {
    let json: string;
    try {
      json = JSON.stringify({
        elementId: this.elementId,
        unreadCount: this.unreadCount,
        firstUnread: this.firstUnread,
        lastRead: this.lastRead,
        summary: Object.fromEntries([...this.summary.entries()].sort((a, b) => a[0] - b[0])),
      });
    } catch {
      json = '{"serialization":"failed"}';
    }
    this.log.log(`🧭 [unread-counter] ${step} ${json}`);
  }

  queueMarkRead(elementId: number, messageId: number): void {
    if (elementId !== this.elementId || !this.runtimeAvailable || !this.deps.api.token()) return;
    if (this.lastRead !== null && messageId <= this.lastRead) return;
    if (this.pendingMarkRead === null || messageId > this.pendingMarkRead) this.pendingMarkRead = messageId;
    this.readStateLine('queue-mark-read');
    if (this.markReadTimer !== null) clearTimeout(this.markReadTimer);
    this.markReadTimer = setTimeout(() => {
      this.markReadTimer = null;
      void this.flushMarkRead();
    }, MARK_READ_DEBOUNCE_MS);
  }

  /** Sends the pending mark-read now (one request at a time). */
  async flushMarkRead(): Promise<void> {
    if (this.markReadTimer !== null) clearTimeout(this.markReadTimer);
    this.markReadTimer = null;
    if (this.elementType !== 'text_chat' || this.markReadInFlight || this.pendingMarkRead === null || this.elementId === null) return;
    const upTo = this.pendingMarkRead;
    const elementId = this.elementId;
    this.pendingMarkRead = null;
    this.markReadInFlight = true;
    try {
      const res = await apiPost(this.deps.api, '/api/chat/history/mark-read', { element_id: elementId, up_to_message_id: upTo });
      if (res.status === 404) {
        this.runtimeAvailable = false;
        this.resetReadState();
        return;
      }
      if (!res.ok) throw new HistoryError(`Ошибка mark-read: ${res.status}`);
      const body = res.body as Record<string, unknown> | null;
      if (!body || typeof body.element_id !== 'number' || typeof body.unread_count !== 'number') {
        throw new HistoryError('Некорректный ответ mark-read');
      }
      if (body.element_id !== this.elementId) return;
      this.applyReadState(body);
      void this.refreshUnreadSummary();
    } catch (error) {
      this.log.warn('⚠️ Не удалось обновить read-state чата:', error);
    } finally {
      this.markReadInFlight = false;
      if (this.pendingMarkRead !== null && this.markReadTimer === null) {
        this.markReadTimer = setTimeout(() => {
          this.markReadTimer = null;
          void this.flushMarkRead();
        }, MARK_READ_DEBOUNCE_MS);
      }
    }
  }

  async refreshUnreadSummary(): Promise<void> {
    if (!this.deps.api.token() || this.summaryRunning) return;
    const chats = this.deps.activeTextChats();
    if (chats.length === 0) {
      this.summary = new Map();
      this.changed();
      return;
    }
    this.summaryRunning = true;
    this.readStateLine('refresh-start');
    try {
      if (this.summaryAvailable) {
        try {
          const res = await apiGet(this.deps.api, '/api/chat/unread-summary');
          if (res.status === 404) {
            this.summaryAvailable = false;
          } else {
            const body = res.body as Record<string, unknown> | null;
            const map = body?.element_unread;
            if (res.ok && map && typeof map === 'object' && !Array.isArray(map)) {
              const next = new Map<number, UnreadEntry>();
              for (const id of chats) next.set(id, normalizeUnreadEntry((map as Record<string, unknown>)[String(id)]));
              this.summary = next;
              this.changed();
              return;
            }
          }
        } catch (error) {
          this.log.warn('⚠️ [unread-counter] unread-summary-fetch-failed', error);
        }
      }
      if (!this.runtimeAvailable) return;
      const entries = await Promise.all(
        chats.map(async (id): Promise<[number, UnreadEntry | undefined]> => {
          try {
            const res = await apiGet(this.deps.api, `/api/chat/history/runtime${queryString({ element_id: id, limit: 1 })}`);
            if (res.status === 404) {
              this.runtimeAvailable = false;
              return [id, normalizeUnreadEntry({})];
            }
            const body = res.body as Record<string, unknown> | null;
            if (res.ok && body && Array.isArray(body.messages) && typeof body.unread_count === 'number') {
              return [id, normalizeUnreadEntry(body)];
            }
            return [id, this.summary.get(id)];
          } catch {
            return [id, this.summary.get(id)];
          }
        }),
      );
      const next = new Map<number, UnreadEntry>();
      for (const [id, entry] of entries) if (entry) next.set(id, entry);
      this.summary = next;
      this.changed();
    } finally {
      this.summaryRunning = false;
    }
  }

  // ---- visibility timers -----------------------------------------------------------------

  restartVisibilityTimers(): void {
    const nextFrame = this.view.nextFrame;
    if (!nextFrame) {
      this.restartVisibilityTimersNow();
      return;
    }
    if (this.visibilityPending) return;
    this.visibilityPending = true;
    nextFrame(() => {
      this.visibilityPending = false;
      this.restartVisibilityTimersNow();
    });
  }

  private restartVisibilityTimersNow(): void {
    if (this.firstUnread === null || this.unreadCount === 0) {
      this.cancelVisibilityTimers();
      return;
    }
    const seen = new Set(this.view.seenUnreadIds?.() ?? []);
    for (const [id, timer] of this.visibilityTimers) {
      if (!seen.has(id)) {
        clearTimeout(timer);
        this.visibilityTimers.delete(id);
      }
    }
    for (const id of seen) {
      if (this.visibilityTimers.has(id)) continue;
      this.visibilityTimers.set(
        id,
        setTimeout(() => {
          this.visibilityTimers.delete(id);
          const still = this.view.seenUnreadIds?.() ?? [];
          if (still.includes(id) && this.elementId !== null) this.queueMarkRead(this.elementId, id);
        }, VISIBILITY_DWELL_MS),
      );
    }
  }

  cancelVisibilityTimers(): void {
    for (const timer of this.visibilityTimers.values()) clearTimeout(timer);
    this.visibilityTimers.clear();
  }
}
