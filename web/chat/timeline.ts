// The open element's messages (newest last) and its history paging; the read state it extends is in
// timelineReadState.ts.
import { FIRST_PAGE, historyQuery } from './startRequests';
import { mergeNewestPage } from './connectionWatch';
import { apiGet, type ChatApiContext } from './api';
import { normalizeChatMessage, type ChatMessage } from './chatMessage';
import type { ReadStateAnswer } from './readState';
import { HistoryError, TimelineReadState } from './timelineReadState';

export { FIRST_PAGE };
export { HistoryError, MARK_READ_DEBOUNCE_MS, VISIBILITY_DWELL_MS } from './timelineReadState';
export const LIST_CAP = 1000;
export const OLDER_PAGE = 500;
export const JUMP_MAX_PAGES = 40;
export const BOTTOM_TOLERANCE_PX = 48;
export const PAGING_TRIGGER_PX = 120;
export const PAGING_ARM_PX = 240;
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

export class ChatTimeline extends TimelineReadState {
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

  moreOlder = false;
  olderLoading = false;
  overCap = false;
  lastOverCapActivity: number | null = null;
  pagingArmed = false;
  hydrating = false;
  historyLoaded = false;
  loading = true;

  private ids = new Set<string>();
  /** Messages the socket delivered while the element's first page was on its way. */
  private arrivedDuringLoad: ChatMessage[] = [];
  private loadSeq = 0;
  private knownAtBottom: boolean | null = null;
  private lastScrollTop = 0;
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
