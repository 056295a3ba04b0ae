// Where the message list stands: its scroll metrics for the timeline, jumps to a message (also
// from the administration panel), the way to the newest message and the unread messages in view.
import { apiGet, queryString } from './api';
import { readPositiveId } from './ids';
import type { TimelineView } from './timeline';
import type { ChatPage } from './chatPage';

export class ListNavigation {
  private bottomPending = false;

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
      setScrollTop: (top) => {
        const list = this.list();
        if (list) list.scrollTop = top;
      },
      scrollToBottom: () => this.scrollToBottom(),
      centreMessage: (id, behaviour) => {
        const el = this.list()?.querySelector(`.message[data-message-id="${id}"]`);
        if (!el) return false;
        el.scrollIntoView({ block: 'center', behavior: behaviour });
        return true;
      },
      seenUnreadIds: () => this.seenUnreadIds(),
      nextFrame: (fn) => (this.page.deps.nextFrame ?? requestAnimationFrame)(fn),
    };
  }

  /** The search's way to its current hit. */
  centreSearchHit(id: number): void {
    void this.page.deps.tick().then(() =>
      this.list()?.querySelector(`.message[data-message-id="${id}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' }),
    );
  }

  async jumpToMessage(messageId: unknown): Promise<void> {
    const page = this.page;
    const id = readPositiveId(messageId);
    if (id === null || !page.token) return;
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
      await page.selectElement(element);
      if (page.current?.id !== element.id) return;
      await page.timeline.bringIntoList(target, body.messages as unknown[]);
      await page.deps.tick();
      this.scrollToMessage(target, 'smooth');
    } catch (error) {
      page.log.warn('⚠️ Не удалось перейти к сообщению из админки:', error);
    }
  }

  scrollToMessage(id: number, behaviour: 'smooth' | 'auto' = 'smooth'): void {
    requestAnimationFrame(() => {
      const el = this.list()?.querySelector(`.message[data-message-id="${id}"]`);
      if (!el) return;
      el.scrollIntoView({ block: 'center', behavior: behaviour });
      el.classList.add('thread-target-highlight');
      setTimeout(() => el.classList.remove('thread-target-highlight'), 1600);
    });
  }

  /** To the newest message before the next paint (once for a whole burst of messages). */
  scrollToBottom(): void {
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
      if (r.bottom >= middle && r.top <= box.bottom) ids.push(Number(el.dataset.messageId));
    });
    return ids;
  }
}
