// Where the message list stands: its scroll metrics for the timeline, jumps to a message (also
// from the administration panel), the way to the newest message and the unread messages in view.
import { apiGet, queryString } from './api';
import { readPositiveId } from './ids';
import { ListWindow } from '$lib/listWindow';
import type { TimelineView } from './timeline';
import type { ChatPage } from './chatPage';

const LIST_PADDING_PX = 8;
const HIGHLIGHT_MS = 1600;
const AIM_ATTEMPTS = 4;

/** A message's drawn item in the full list or line in a voice room's compact chat. */
const itemSelector = (id: number) => `.message[data-message-id="${id}"], .voice-room-compact-message[data-message-id="${id}"]`;

export class ListNavigation {
  /** The drawn part of the message list and the measured heights of its items. */
  readonly window = new ListWindow();
  /** The message highlighted after a jump to it (kept here: its item may be drawn later). */
  threadTarget: number | null = null;
  private bottomPending = false;
  private highlightTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly page: ChatPage) {}

  private list(): HTMLElement | null {
    return this.page.dom.list();
  }

  /** What the timeline reads of and does to the drawn list. */
  timelineView(): Partial<TimelineView> {
    return {
      afterRender: () => this.page.deps.tick(),
      scrollMetrics: () => {
        const list = this.list();
        return list ? { scrollTop: list.scrollTop, scrollHeight: list.scrollHeight, clientHeight: list.clientHeight } : { scrollTop: 0, scrollHeight: 0, clientHeight: 0 };
      },
      setScrollTop: (top) => this.moveTo(top),
      scrollToBottom: () => this.scrollToBottom(),
      centreMessage: (id, behaviour) => this.centreMessage(id, behaviour),
      seenUnreadIds: () => this.seenUnreadIds(),
      nextFrame: (fn) => (this.page.deps.nextFrame ?? requestAnimationFrame)(fn),
    };
  }

  /**
   * Centres a listed message, drawn or not: an undrawn one is scrolled to by its estimated place
   * first and centred exactly once it is drawn. False when the message is not in the list.
   */
  centreMessage(id: number, behaviour: 'auto' | 'smooth', centred: () => void = () => {}): boolean {
    const list = this.list();
    if (!list) return false;
    this.window.setItems(this.page.visibleMessages());
    const top = this.window.centreTop(id, list.clientHeight);
    if (top === null) return false;
    this.window.stick = false;
    const drawn = list.querySelector(itemSelector(id));
    if (drawn) {
      drawn.scrollIntoView({ block: 'center', behavior: behaviour });
      centred();
      return true;
    }
    this.aimAt(id, top, 0, centred);
    return true;
  }

  /**
   * Moves the list and has what follows its scroll (the drawn part, the timeline) read the new place
   * in this task: the engine's scroll event comes with the next frame, and until then the items
   * drawn would be those of the old place (after an older page, not the ones in view).
   */
  private moveTo(top: number): boolean {
    const list = this.list();
    if (!list) return false;
    list.scrollTop = top;
    list.dispatchEvent(new Event('scroll'));
    return true;
  }

  /**
   * Scrolls to an undrawn message's estimated place; two frames later the items there are drawn and
   * measured. Items taller than the estimate move the message on, out of what is drawn: it is aimed
   * at again with what is measured now, a few times, and centred once it is drawn.
   */
  private aimAt(id: number, top: number, attempt: number, centred: () => void): void {
    if (!this.moveTo(top + LIST_PADDING_PX)) return;
    void this.page.deps
      .tick()
      .then(() => this.page.deps.tick())
      .then(() => {
        this.window.stick = false;
        const current = this.list();
        const drawn = current?.querySelector(itemSelector(id));
        const again = drawn || !current ? null : this.window.centreTop(id, current.clientHeight);
        if (again !== null && attempt + 1 < AIM_ATTEMPTS) {
          this.aimAt(id, again, attempt + 1, centred);
          return;
        }
        drawn?.scrollIntoView({ block: 'center', behavior: 'auto' });
        centred();
        // The unread items are drawn only now; a list too short to scroll sends no scroll event.
        this.page.timeline.restartVisibilityTimers();
      });
  }

  /** The search's way to its current hit. */
  centreSearchHit(id: number): void {
    void this.page.deps.tick().then(() => this.centreMessage(id, 'smooth'));
  }

  async jumpToMessage(messageId: unknown): Promise<void> {
    const page = this.page;
    const id = readPositiveId(messageId);
    if (id === null || !page.token) return;
    // A message of the open element's list needs no context: it is scrolled to at once.
    if (page.current && page.timeline.elementId === page.current.id && page.timeline.hasMessage(id)) {
      this.scrollToMessage(id, 'smooth');
      return;
    }
    try {
      const res = await apiGet(page.api, `/api/chat/history/context${queryString({ message_id: id })}`);
      if (!res.ok) throw new Error(`Не удалось получить контекст сообщения (${res.status}).`);
      const body = res.body as Record<string, unknown> | null;
      if (!body || !Number.isFinite(Number(body.element_id)) || !Number.isFinite(Number(body.target_message_id)) || !Array.isArray(body.messages)) {
        throw new Error('Сервер вернул некорректный контекст сообщения.');
      }
      const elementId = readPositiveId(body.element_id);
      const target = readPositiveId(body.target_message_id);
      if (elementId === null || target === null) throw new Error('Не удалось определить комнату или сообщение для перехода.');
      let element = page.elements.find((e) => e.id === elementId);
      if (!element) {
        await page.loadRooms();
        element = page.elements.find((e) => e.id === elementId);
      }
      if (!element) throw new Error('Нужная комната больше недоступна.');
      // Within the open element the list stays as it is (older pages, reply target, search).
      if (page.current?.id !== element.id) {
        await page.selectElement(element);
        if (page.current?.id !== element.id) return;
      }
      await page.timeline.bringIntoList(target, body.messages as unknown[]);
      await page.deps.tick();
      this.scrollToMessage(target, 'smooth');
    } catch (error) {
      page.log.warn('⚠️ Не удалось перейти к сообщению из админки:', error);
    }
  }

  scrollToMessage(id: number, behaviour: 'smooth' | 'auto' = 'smooth'): void {
    requestAnimationFrame(() => {
      // The light starts once the message stands in view, however long the way there took.
      this.centreMessage(id, behaviour, () => this.highlight(id, HIGHLIGHT_MS));
    });
  }

  /** Marks a message as the thread target for a while; a later highlight takes over. */
  highlight(id: number, ms: number): void {
    this.threadTarget = id;
    this.page.deps.changed();
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.highlightTimer = setTimeout(() => {
      this.highlightTimer = null;
      if (this.threadTarget === id) this.threadTarget = null;
      this.page.deps.changed();
    }, ms);
  }

  /** To the newest message before the next paint (once for a whole burst of messages). */
  scrollToBottom(): void {
    this.window.stick = true;
    if (this.bottomPending) return;
    this.bottomPending = true;
    void this.page.deps.tick().then(() => {
      this.bottomPending = false;
      const list = this.list();
      if (list) list.scrollTop = list.scrollHeight;
    });
  }

  private seenUnreadIds(): number[] {
    const list = this.list();
    if (!list) return [];
    const box = list.getBoundingClientRect();
    const middle = box.top + box.height / 2;
    const ids: number[] = [];
    list.querySelectorAll<HTMLElement>('.message.message-unread[data-message-id]').forEach((el) => {
      const r = el.getBoundingClientRect();
      // Past the middle of the view, or wholly in it: a room too short to scroll keeps its
      // messages above the middle, where they are seen all the same.
      const pastMiddle = r.bottom >= middle && r.top <= box.bottom;
      const whole = r.top >= box.top && r.bottom <= box.bottom;
      if (pastMiddle || whole) ids.push(Number(el.dataset.messageId));
    });
    return ids;
  }

  dispose(): void {
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
  }
}
