// Messages the member sent that the service has not confirmed yet. Each stays in the list, marked
// "Отправляется", until the service relays it back (or names an error); one written while the
// socket is down leaves when it opens again. The composer is cleared only once a message is kept
// here, so nothing typed vanishes.

export const PENDING_TEXT = 'Отправляется';

export interface PendingMessage {
  key: string;
  elementId: number;
  /** The text as sent (stored form, trimmed): the relayed message carries the same. */
  content: string;
  frame: Record<string, unknown>;
  /** Left on the socket; an unsent one goes at the next open. */
  sent: boolean;
  /** The service's own words when it refused the message. */
  failure: string | null;
}

interface RelayedMessage {
  element_id?: unknown;
  content?: unknown;
  user_id?: unknown;
}

let counter = 0;

export class PendingMessages {
  items: PendingMessage[] = [];

  constructor(
    private readonly send: (frame: Record<string, unknown>) => boolean,
    private readonly changed: () => void = () => {},
  ) {}

  /** Keeps the message and sends it now when the socket takes it. */
  add(frame: Record<string, unknown>): PendingMessage {
    const item: PendingMessage = {
      key: `pending-${++counter}`,
      elementId: Number(frame.element_id),
      content: String(frame.content ?? ''),
      frame,
      sent: false,
      failure: null,
    };
    item.sent = this.send(frame);
    this.items = [...this.items, item];
    this.changed();
    return item;
  }

  /**
   * A message of the member relayed by the service: the pending one with its text goes, else (the
   * service may have rewritten the text) the oldest one sent to that element, as the service
   * relays one member's messages in the order they came.
   */
  confirm(message: RelayedMessage, ownUserId: string): boolean {
    if (ownUserId === '' || String(message.user_id ?? '') !== ownUserId) return false;
    const elementId = Number(message.element_id);
    const content = String(message.content ?? '').trim();
    let index = this.items.findIndex((p) => p.elementId === elementId && p.content === content);
    if (index < 0) index = this.items.findIndex((p) => p.elementId === elementId && p.sent && p.failure === null);
    if (index < 0) return false;
    this.items = this.items.filter((_, i) => i !== index);
    this.changed();
    return true;
  }

  /** The service refused the last message it was sent: it says why, and stays. */
  refused(text: string): void {
    const target = this.items.find((p) => p.sent && p.failure === null);
    if (!target) return;
    this.items = this.items.map((p) => (p === target ? { ...p, failure: text } : p));
    this.changed();
  }

  /**
   * After a reconnect: the ones the service has (found in the fresh history) go; the ones it
   * never had are sent again.
   */
  resume(history: readonly RelayedMessage[], ownUserId: string): void {
    for (const m of history) this.confirm(m, ownUserId);
    let touched = false;
    this.items = this.items.map((p) => {
      if (p.failure !== null) return p;
      touched = true;
      return { ...p, sent: this.send(p.frame) };
    });
    if (touched) this.changed();
  }

  /** The socket dropped: what was sent but not confirmed may be lost with it. */
  lost(): void {
    if (!this.items.some((p) => p.sent)) return;
    this.items = this.items.map((p) => (p.failure === null ? { ...p, sent: false } : p));
    this.changed();
  }

  forElement(elementId: number | null): PendingMessage[] {
    return elementId === null ? [] : this.items.filter((p) => p.elementId === elementId);
  }

  dismiss(key: string): void {
    this.items = this.items.filter((p) => p.key !== key);
    this.changed();
  }
}
