// State of the HTML+ frames in the message list, keyed by message id (not by a mounted node): the
// height each VK post page reports, and a per-message counter that reloads one frame alone.

export const VK_POST_SIZE_TYPE = 'cv-vk-post-size';
export const VK_POST_MIN_HEIGHT = 360;
export const VK_POST_MAX_HEIGHT = 1800;

/** A report's height, rounded up and held between 360 and 1800; null when it is no report. */
export function vkPostReportHeight(data: unknown): number | null {
  if (!data || typeof data !== 'object') return null;
  const d = data as { type?: unknown; height?: unknown };
  if (d.type !== VK_POST_SIZE_TYPE) return null;
  const h = typeof d.height === 'number' ? d.height : typeof d.height === 'string' && d.height.trim() !== '' ? Number(d.height) : NaN;
  if (!Number.isFinite(h)) return null;
  return Math.min(VK_POST_MAX_HEIGHT, Math.max(VK_POST_MIN_HEIGHT, Math.ceil(h)));
}

export class MessageEmbedFrames {
  readonly heights = new Map<number, number>();
  readonly generations = new Map<number, number>();

  constructor(
    private readonly root: () => ParentNode | null,
    private readonly changed: () => void,
  ) {}

  /** The VK post frame of a message whose content window sent the event, or null. */
  private frameOf(source: unknown): { id: number; frame: HTMLIFrameElement } | null {
    const root = this.root();
    if (!root || !source) return null;
    for (const frame of root.querySelectorAll<HTMLIFrameElement>('iframe.message-html-embed-frame.provider-vk_post')) {
      if (frame.contentWindow !== source) continue;
      const id = Number(frame.dataset.messageId);
      return Number.isInteger(id) && id > 0 ? { id, frame } : null;
    }
    return null;
  }

  onMessage(event: Pick<MessageEvent, 'data' | 'source'>): void {
    const height = vkPostReportHeight(event.data);
    if (height === null) return;
    const found = this.frameOf(event.source);
    if (!found || this.heights.get(found.id) === height) return;
    this.heights.set(found.id, height);
    // At once, without waiting for a redraw of the list.
    const wrap = found.frame.closest<HTMLElement>('.message-html-embed-frame-wrap');
    if (wrap) wrap.style.height = `${height}px`;
    this.changed();
  }

  listen(win: Window): () => void {
    const handler = (event: MessageEvent) => this.onMessage(event);
    win.addEventListener('message', handler);
    return () => win.removeEventListener('message', handler);
  }

  /** "↻": a new frame for this message alone; a VK post measures itself again. */
  reload(id: number): void {
    this.heights.delete(id);
    this.generations.set(id, (this.generations.get(id) ?? 0) + 1);
    this.changed();
  }

  /** Forgets messages that left the list. */
  keepOnly(ids: Iterable<number>): void {
    const keep = new Set(ids);
    for (const id of [...this.heights.keys()]) if (!keep.has(id)) this.heights.delete(id);
    for (const id of [...this.generations.keys()]) if (!keep.has(id)) this.generations.delete(id);
  }
}
