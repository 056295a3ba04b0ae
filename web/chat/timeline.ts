// The open element's messages (newest last), its history paging, and the read state of the open
// element and the unread counters of all text chats.
import { FIRST_PAGE, historyQuery } from './startRequests';
import { mergeNewestPage } from './connectionWatch';
import { apiGet, apiPost, queryString, type ChatApiContext } from './api';
import { normalizeChatMessage, type ChatMessage } from './chatMessage';
import { normalizeUnreadEntry, countsAsUnread, type ReadStateAnswer, type UnreadEntry } from './readState';

export { FIRST_PAGE };
export const LIST_CAP = 1000;
export const OLDER_PAGE = 500;
export const JUMP_MAX_PAGES = 40;
export const BOTTOM_TOLERANCE_PX = 48;
export const PAGING_TRIGGER_PX = 120;
export const PAGING_ARM_PX = 240;
export const MARK_READ_DEBOUNCE_MS = 180;
export const VISIBILITY_DWELL_MS = 1500;
export const OVER_CAP_IDLE_MS = 3_600_000;
export const OVER_CAP_CHECK_MS = 60_000;

export interface HistoryPage {
  messages: ChatMessage[];
  readState: ReadStateAnswer | null;
}

/** What the timeline needs of the page's view; all of it is optional for tests. */
export interface TimelineView {
  /** Waits until the list shows the current state. */
  afterRender(): Promise<void>;
  scrollMetrics(): { scrollTop: number; scrollHeight: number; clientHeight: number };
  setScrollTop(top: number): void;
  scrollToBottom(): void;
  /** Scrolls a rendered message into the centre; false when it is not rendered. */
  centreMessage(id: number, behaviour: 'auto' | 'smooth'): boolean;
  /** Ids of the rendered unread messages that are seen now. */
  seenUnreadIds(): number[];
  /** Runs fn before the next paint; a burst of messages then measures the list once. */
  nextFrame(fn: () => void): void;
}

export interface TimelineDeps {
  api: ChatApiContext;
  view?: Partial<TimelineView>;
  /** Active text chats (element ids), for the unread summary. */
  activeTextChats(): number[];
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
  now?: () => number;
  /** Follow-up work after a history load; abandoned when `stale()` turns true. */
  hydrate?(messages: readonly ChatMessage[], stale: () => boolean): Promise<void>;
  /** Called after every change of the state the page shows. */
  changed?(): void;
}

export class HistoryError extends Error {}

export class ChatTimeline {
  private list: ChatMessage[] = [];
  /** `list` has not been handed out since it was copied: a burst's appends go into it in place. */
  private listOwned = false;
  /** How many of the oldest in `list` went over the cap and leave it when it is next read. */
  private dropFront = 0;

  /** The open element's messages, oldest first; a new array after any change since the last read. */
  get messages(): ChatMessage[] {
    if (this.dropFront > 0) {
      this.list = this.list.slice(this.dropFront);
      this.dropFront = 0;
    }
    this.listOwned = false;
    return this.list;
  }

  set messages(list: ChatMessage[]) {
    this.list = list;
    this.listOwned = false;
    this.dropFront = 0;
  }
  elementId: number | null = null;
  elementType = '';
  ownUserId = '';

  moreOlder = false;
  olderLoading = false;
  overCap = false;
  lastOverCapActivity: number | null = null;
  pagingArmed = false;
  hydrating = false;
  historyLoaded = false;
  loading = true;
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

  private ids = new Set<string>();
  /** Messages the socket delivered while the element's first page was on its way. */
  private arrivedDuringLoad: ChatMessage[] = [];
  private loadSeq = 0;
  private markReadTimer: ReturnType<typeof setTimeout> | null = null;
  private markReadInFlight = false;
  private summaryRunning = false;
  private summarySeq = 0;
  private visibilityTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private visibilityPending = false;
  private knownAtBottom: boolean | null = null;
  private lastScrollTop = 0;
  private readonly deps: TimelineDeps;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  private readonly now: () => number;

  constructor(deps: TimelineDeps) {
    this.deps = deps;
    this.log = deps.log ?? console;
    this.now = deps.now ?? (() => Date.now());
  }

  private get view(): Partial<TimelineView> {
    return this.deps.view ?? {};
  }

  private changed(): void {
    this.deps.changed?.();
  }

  hasMessage(id: unknown): boolean {
    return this.ids.has(String(id));
  }

  private setMessages(list: ChatMessage[]): void {
    this.messages = list;
    this.ids = new Set(list.map((m) => String(m.id)));
  }

  // ---- history requests ------------------------------------------------------------------

  /** The first page of an element's history, asked for before its load reads it. */
  async fetchHistoryPage(limit: number, elementId: number | null, beforeId?: number | null): Promise<HistoryPage> {
    const { params, query } = historyQuery(limit, elementId, beforeId);
    if (this.runtimeAvailable && this.deps.api.token()) {
      const res = await apiGet(this.deps.api, `/api/chat/history/runtime${query}`);
      this.log.log('📡 Статус runtime-истории:', res.status, 'params =', params);
      if (res.status === 401 || res.status === 403) throw new HistoryError(`Ошибка загрузки runtime-истории: ${res.status}`);
      const body = res.body as Record<string, unknown> | null;
      if (res.ok && body && Array.isArray(body.messages) && typeof body.unread_count === 'number') {
        return {
          messages: (body.messages as Record<string, unknown>[]).slice().reverse().map(normalizeChatMessage),
          readState: body as ReadStateAnswer,
        };
      }
      this.runtimeAvailable = false;
    }
    const res = await apiGet(this.deps.api, `/api/chat/history${query}`);
    this.log.log('📡 Статус legacy-истории:', res.status, 'params =', params);
    if (!res.ok) throw new HistoryError(`Ошибка загрузки истории: ${res.status}`);
    if (!Array.isArray(res.body)) throw new HistoryError('История чата вернулась в неожиданном формате');
    return { messages: (res.body as Record<string, unknown>[]).slice().reverse().map(normalizeChatMessage), readState: null };
  }

  /** Opening an element: paging and read state start over. */
  async loadElementHistory(elementId: number, elementType: string): Promise<void> {
    const seq = ++this.loadSeq;
    this.elementId = elementId;
    this.elementType = elementType;
    this.moreOlder = false;
    this.olderLoading = false;
    this.overCap = false;
    this.lastOverCapActivity = null;
    this.pagingArmed = false;
    this.hydrating = false;
    this.historyLoaded = false;
    this.runtimeAvailable = true;
    this.summaryAvailable = true;
    this.resetReadState();
    this.loading = true;
    this.knownAtBottom = null;
    this.arrivedDuringLoad = [];
    this.changed();
    this.log.log('📥 Загрузка истории чата...');
    try {
      const page = await this.fetchHistoryPage(FIRST_PAGE, elementId);
      if (seq !== this.loadSeq) return;
      this.log.log('✅ История загружена:', page.messages.length);
      // A message that came over the socket after the page was read is not in it: keep it.
      const inPage = new Set(page.messages.map((m) => String(m.id)));
      const late = this.arrivedDuringLoad.filter((m) => !inPage.has(String(m.id)));
      this.arrivedDuringLoad = [];
      this.setMessages(late.length > 0 ? [...page.messages, ...late] : page.messages);
      this.moreOlder = page.messages.length === FIRST_PAGE;
      this.applyReadState(page.readState ?? {});
      this.loading = false;
      this.historyLoaded = true;
      this.changed();
      // The follow-up work starts at once: paging to the first unread message may take many pages.
      void this.runHydration(seq);
      await this.unreadJumpAfterLoad(seq);
    } catch (error) {
      this.log.error('❌ Ошибка загрузки истории:', error);
      if (seq === this.loadSeq) {
        this.setMessages([]);
        this.moreOlder = false;
        this.historyLoaded = true;
        this.resetReadState();
      }
    } finally {
      if (seq === this.loadSeq) {
        this.loading = false;
        this.changed();
      }
    }
  }

  /** No element to open: the list stops loading and stays empty. */
  noElement(): void {
    this.loadSeq++;
    this.elementId = null;
    this.setMessages([]);
    this.loading = false;
    this.changed();
  }

  private async runHydration(seq: number): Promise<void> {
    if (!this.deps.hydrate) return;
    this.hydrating = true;
    try {
      await this.deps.hydrate(this.messages, () => seq !== this.loadSeq);
    } catch (error) {
      this.log.warn('⚠️ Ошибка догрузки данных истории:', error);
    } finally {
      if (seq === this.loadSeq) this.hydrating = false;
    }
  }

  private async unreadJumpAfterLoad(seq: number): Promise<void> {
    await this.view.afterRender?.();
    if (seq !== this.loadSeq) return;
    if (this.firstUnread === null || this.unreadCount === 0) {
      this.jumpAllowed = false;
      this.unreadButtonVisible = false;
      this.view.scrollToBottom?.();
      this.changed();
      return;
    }
    const target = this.firstUnread;
    await this.pageUntil(target, seq);
    if (seq !== this.loadSeq) return;
    await this.view.afterRender?.();
    if (this.view.centreMessage?.(target, 'auto')) {
      this.jumpAllowed = true;
      this.updateUnreadButton();
      this.restartVisibilityTimers();
    } else {
      this.jumpAllowed = false;
      this.unreadButtonVisible = false;
      this.view.scrollToBottom?.();
    }
    this.changed();
  }

  /** Older pages until the target is in the list (at most 40 pages). */
  private async pageUntil(target: number, seq: number): Promise<void> {
    for (let pages = 0; pages < JUMP_MAX_PAGES; pages++) {
      if (seq !== this.loadSeq || this.messages.length === 0 || !this.moreOlder || this.hasMessage(target)) return;
      const oldest = this.messages[0].id;
      if (!(oldest > target)) return;
      await this.loadOlderHistory(OLDER_PAGE);
    }
  }

  /** One older page before the oldest message; the view stays on what it showed. */
  async loadOlderHistory(pageSize = OLDER_PAGE): Promise<void> {
    if (this.elementType !== 'text_chat' || !this.moreOlder || this.olderLoading || this.messages.length === 0) return;
    const oldest = this.messages[0].id;
    if (!(oldest > 0)) {
      this.moreOlder = false;
      return;
    }
    const seq = this.loadSeq;
    const elementId = this.elementId;
    this.olderLoading = true;
    this.changed();
    try {
      const page = await this.fetchHistoryPage(pageSize, elementId, oldest);
      if (seq !== this.loadSeq || elementId !== this.elementId) return;
      if (page.messages.length === 0) {
        this.moreOlder = false;
        return;
      }
      const merged: ChatMessage[] = [];
      const seen = new Set<string>();
      for (const m of [...page.messages, ...this.messages]) {
        const key = String(m.id);
        if (seen.has(key)) continue;
        seen.add(key);
        merged.push(m);
      }
      // Read as the page lands, not as it was asked for: drawn items measured meanwhile (taller
      // than their estimate) grow the list too, and that is no part of the page's height.
      const before = this.view.scrollMetrics?.();
      this.setMessages(merged);
      this.overCap = merged.length > LIST_CAP;
      this.moreOlder = page.messages.length === pageSize;
      this.pagingArmed = true;
      this.lastOverCapActivity = this.now();
      this.olderLoading = false;
      this.changed();
      if (before) {
        await this.view.afterRender?.();
        const after = this.view.scrollMetrics?.();
        if (after) this.view.setScrollTop?.(before.scrollTop + (after.scrollHeight - before.scrollHeight));
      }
      this.restartVisibilityTimers();
    } catch (error) {
      this.log.error('❌ Ошибка догрузки старой истории:', error);
    } finally {
      this.olderLoading = false;
      this.changed();
    }
  }

  /** Every older page (the message search needs the whole history). */
  async loadAllOlderHistory(): Promise<void> {
    if (this.elementType !== 'text_chat') return;
    while (this.moreOlder && this.elementId !== null) {
      const before = this.messages.length;
      await this.loadOlderHistory(OLDER_PAGE);
      if (this.messages.length === before) break;
    }
    if (this.messages.length > LIST_CAP) {
      this.overCap = true;
      this.lastOverCapActivity = this.now();
    }
  }

  /** Every scroll event of the list. */
  onScroll(): void {
    const m = this.view.scrollMetrics?.();
    if (!m) return;
    if (this.overCap) this.lastOverCapActivity = this.now();
    // A list at its bottom stays there while the view did not move up: what grew below it before
    // the list followed (a burst's newest items drawn after the last follow) or a shorter box moved
    // the bottom away, not the member, and the next message must still follow.
    const near = m.scrollHeight - m.scrollTop - m.clientHeight <= BOTTOM_TOLERANCE_PX;
    this.knownAtBottom = near || (this.knownAtBottom === true && m.scrollTop >= this.lastScrollTop);
    this.lastScrollTop = m.scrollTop;
    if (this.pagingArmed) {
      if (m.scrollTop <= PAGING_TRIGGER_PX && !this.olderLoading && this.moreOlder) void this.loadOlderHistory(OLDER_PAGE);
    } else if (m.scrollTop > PAGING_ARM_PX && !this.hydrating) {
      this.pagingArmed = true;
    }
    const buttonWas = this.unreadButtonVisible;
    if (this.atBottom()) {
      this.unreadButtonVisible = false;
    } else {
      this.updateUnreadButton();
    }
    this.restartVisibilityTimers();
    // A scroll redraws the page only when what it shows changed; the list follows its own scroll.
    if (this.unreadButtonVisible !== buttonWas) this.changed();
  }

  /**
   * Whether the list is within 48 px of its bottom. The answer of the last scroll event is kept,
   * so that a burst of incoming messages does not measure the list once per message.
   */
  atBottom(): boolean {
    if (this.knownAtBottom !== null) return this.knownAtBottom;
    return this.measureAtBottom();
  }

  private measureAtBottom(): boolean {
    const m = this.view.scrollMetrics?.();
    if (!m) return true;
    return m.scrollHeight - m.scrollTop - m.clientHeight <= BOTTOM_TOLERANCE_PX;
  }

  /** A message that the dispatcher took for the open element. */
  append(message: ChatMessage): void {
    if (this.loading) this.arrivedDuringLoad.push(message);
    // One copy of the list per read, not per message: a burst of a thousand messages would
    // otherwise copy the whole list a thousand times between two frames.
    if (!this.listOwned) {
      this.list = this.dropFront > 0 ? this.list.slice(this.dropFront) : this.list.slice();
      this.dropFront = 0;
      this.listOwned = true;
    }
    this.list.push(message);
    this.ids.add(String(message.id));
    // Over the cap the oldest go; only their ids leave the index at once.
    const excess = this.overCap ? 0 : this.list.length - this.dropFront - LIST_CAP;
    for (let i = 0; i < excess; i++) this.ids.delete(String(this.list[this.dropFront + i].id));
    if (excess > 0) this.dropFront += excess;
    this.changed();
  }

  /** Replaces one message in place (attachments, seeds and peers); false when it is not in the list. */
  update(id: number, change: (m: ChatMessage) => ChatMessage): boolean {
    const index = this.messages.findIndex((m) => m.id === id);
    if (index < 0) return false;
    const next = this.messages.slice();
    next[index] = change(next[index]);
    this.messages = next;
    this.changed();
    return true;
  }

  /** Replaces every message the test picks; false when none matched. */
  updateWhere(pick: (m: ChatMessage) => boolean, change: (m: ChatMessage) => ChatMessage): boolean {
    let hit = false;
    const next = this.messages.map((m) => {
      if (!pick(m)) return m;
      hit = true;
      return change(m);
    });
    if (!hit) return false;
    this.messages = next;
    this.changed();
    return true;
  }

  /** After a reconnect: the newest page as it now is replaces the part of the list it covers. */
  replaceNewest(fresh: ChatMessage[], limit: number): void {
    const listed = this.messages;
    const merged = mergeNewestPage(listed, fresh, fresh.length >= limit);
    if (merged === listed) return;
    this.setMessages(merged);
    this.changed();
  }

  /** Takes a message out of the list (deleted for good); false when it is not there. */
  remove(id: number): boolean {
    if (!this.ids.has(String(id))) return false;
    this.setMessages(this.messages.filter((m) => m.id !== id));
    this.changed();
    return true;
  }

  /** The minute check: an hour over cap without activity brings the list back to 1000. */
  checkOverCapTrim(): void {
    if (!this.overCap || this.lastOverCapActivity === null) return;
    if (this.now() - this.lastOverCapActivity < OVER_CAP_IDLE_MS) return;
    if (this.messages.length > LIST_CAP) {
      this.setMessages(this.messages.slice(-LIST_CAP));
      this.moreOlder = true;
      this.pagingArmed = false;
    }
    this.overCap = false;
    this.changed();
  }

  // ---- read state ------------------------------------------------------------------------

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
    this.summarySeq++;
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

  /** Page teardown. */
  dispose(): void {
    this.loadSeq++;
    this.resetReadState();
  }

  // ---- jump to a message -----------------------------------------------------------------

  /** Older pages until the target is in the list, else the context's messages in front. */
  async bringIntoList(targetId: number, contextMessages: unknown[]): Promise<void> {
    await this.pageUntil(targetId, this.loadSeq);
    if (this.hasMessage(targetId) || contextMessages.length === 0) return;
    const merged: ChatMessage[] = [];
    const seen = new Set<string>();
    for (const m of [...contextMessages.map((c) => normalizeChatMessage(c as Record<string, unknown>)), ...this.messages]) {
      const key = String(m.id);
      if (seen.has(key)) continue;
      seen.add(key);
      merged.push(m);
    }
    this.setMessages(merged);
    if (merged.length > LIST_CAP) {
      this.overCap = true;
      this.lastOverCapActivity = this.now();
    }
    this.changed();
  }
}
