// The VK post page: VK's widget script draws a wall post at a width that fits the frame, and the
// page keeps telling the page around it how tall the post is.
//
// It is its own classic script, not a route of the application: its frames are sandboxed into an
// opaque origin (VK's script must reach neither the token in web storage nor the chat page), where
// module loads would be cross-origin requests. It reads no session and starts none of the
// application's background work.
import { embedHosts } from '../../../chat/editor/embedHosts';

export const MOUNT_ID = 'cv_vk_post_mount';
export const REPORT_TYPE = 'cv-vk-post-size';
export const MIN_WIDTH = 320;
export const MAX_WIDTH = 1200;
export const MIN_HEIGHT = 360;
export const REPORT_TIMES_MS = [0, 120, 350, 800, 1600, 3200];
export const RESIZE_DEBOUNCE_MS = 120;
export const WIDTH_TOLERANCE_PX = 24;

export const TEXT_MISSING = 'Не хватает owner_id / post_id / hash для VK Post.';
export const TEXT_NO_CONTAINER = 'Не удалось подготовить контейнер VK Post.';
export const TEXT_FAILED = 'VK Post не удалось встроить в чат. Открой его во внешнем браузере.';

export interface VkPostParams {
  ownerId: string;
  postId: string;
  hash: string;
}

export function readParams(search: string): VkPostParams {
  const q = new URLSearchParams(search);
  const get = (name: string) => (q.get(name) ?? '').trim();
  return { ownerId: get('owner_id'), postId: get('post_id'), hash: get('hash') };
}

/** VK's address of the wall post, or VK's main page without owner and post. */
export function externalLink(p: VkPostParams, host = embedHosts.vk): string {
  return p.ownerId && p.postId ? `https://${host}/wall${p.ownerId}_${p.postId}` : `https://${host}/`;
}

/** The widget width for an available width: 4 px less, whole pixels, held between 320 and 1200. */
export function widgetWidth(available: number): number {
  const w = Math.max(0, Math.floor(available) - 4);
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w));
}

interface VkApi {
  Widgets?: { Post?: (id: string, owner: number, post: number, hash: string, options: { width: number }) => unknown };
}

export class VkPostPage {
  private params: VkPostParams = { ownerId: '', postId: '', hash: '' };
  private reportTimers: ReturnType<typeof setTimeout>[] = [];
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private mutationObserver: MutationObserver | null = null;
  private lastWidth = 0;
  private container: HTMLElement | null = null;
  private fallback: HTMLElement | null = null;
  private disposed = false;

  constructor(
    private readonly win: Window,
    private readonly root: HTMLElement,
  ) {}

  get drawnWidth(): number {
    return this.lastWidth;
  }

  report(): void {
    const win = this.win;
    if (!win.parent || win.parent === win) return;
    const doc = win.document;
    const height = Math.max(doc.documentElement?.scrollHeight ?? 0, doc.body?.scrollHeight ?? 0, this.container?.scrollHeight ?? 0, MIN_HEIGHT);
    win.parent.postMessage({ type: REPORT_TYPE, height }, '*');
  }

  private burst(): void {
    this.cancelReports();
    for (const at of REPORT_TIMES_MS) this.reportTimers.push(setTimeout(() => this.report(), at));
  }

  private availableWidth(): number {
    const c = this.container;
    let w = c ? c.getBoundingClientRect().width || c.clientWidth || 0 : 0;
    if (!(w > 0)) w = this.win.document.documentElement?.clientWidth || this.win.innerWidth || 1200;
    return widgetWidth(w);
  }

  /** The widget container while drawing, else the fallback card with its text. */
  private show(fallbackText: string): void {
    const doc = this.win.document;
    this.root.replaceChildren();
    this.container = null;
    this.fallback = null;
    if (fallbackText === '') {
      const mount = doc.createElement('div');
      mount.className = 'vk-post-embed-widget';
      mount.id = MOUNT_ID;
      this.root.append(mount);
      this.container = mount;
      return;
    }
    const card = doc.createElement('div');
    card.className = 'vk-post-embed-fallback';
    const title = doc.createElement('div');
    title.className = 'vk-post-embed-title';
    title.textContent = 'VK Post';
    const text = doc.createElement('div');
    text.className = 'vk-post-embed-description';
    text.textContent = fallbackText;
    const link = doc.createElement('a');
    link.className = 'vk-post-embed-link';
    link.href = externalLink(this.params);
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    link.textContent = 'Открыть пост';
    card.append(title, text, link);
    this.root.append(card);
    this.fallback = card;
  }

  private loadScript(): Promise<void> {
    const win = this.win as Window & { VK?: VkApi };
    if (typeof win.VK?.Widgets?.Post === 'function') return Promise.resolve();
    const doc = win.document;
    return new Promise<void>((resolve, reject) => {
      const failed = () => reject(new Error('VK script failed to load'));
      const existing = doc.querySelector<HTMLScriptElement>('script[data-cv-vk-openapi="1"]');
      if (existing) {
        existing.addEventListener('load', () => resolve(), { once: true });
        existing.addEventListener('error', failed, { once: true });
        return;
      }
      const script = doc.createElement('script');
      script.async = true;
      script.src = `https://${embedHosts.vk}/js/api/openapi.js?173`;
      script.dataset.cvVkOpenapi = '1';
      script.addEventListener('load', () => resolve(), { once: true });
      script.addEventListener('error', failed, { once: true });
      doc.head.append(script);
    });
  }

  async draw(): Promise<void> {
    this.params = readParams(this.win.location.search);
    const { ownerId, postId, hash } = this.params;
    if (!ownerId || !postId || !hash) {
      this.show(TEXT_MISSING);
      this.report();
      return;
    }
    this.show('');
    await Promise.resolve();
    if (this.disposed) return;
    const container = this.win.document.getElementById(MOUNT_ID);
    if (!container) {
      this.show(TEXT_NO_CONTAINER);
      this.report();
      return;
    }
    try {
      await this.loadScript();
      if (this.disposed) return;
      const vk = (this.win as Window & { VK?: VkApi }).VK;
      if (typeof vk?.Widgets?.Post !== 'function') throw new Error('VK.Widgets.Post is unavailable');
      container.replaceChildren();
      this.lastWidth = this.availableWidth();
      vk.Widgets.Post(MOUNT_ID, Number(ownerId), Number(postId), hash, { width: this.lastWidth });
    } catch (error) {
      console.warn('⚠️ Не удалось отрисовать VK Post:', error);
      this.show(TEXT_FAILED);
      this.report();
      return;
    }
    this.watch();
  }

  private watch(): void {
    this.report();
    this.burst();
    this.resizeObserver?.disconnect();
    this.mutationObserver?.disconnect();
    const doc = this.win.document;
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => {
        this.report();
        this.debounceResize();
      });
      this.resizeObserver.observe(doc.body);
      this.resizeObserver.observe(doc.documentElement);
    }
    if (typeof MutationObserver === 'function') {
      this.mutationObserver = new MutationObserver(() => this.report());
      this.mutationObserver.observe(doc.body, { childList: true, subtree: true, attributes: true, characterData: true });
    }
  }

  private debounceResize(): void {
    if (this.resizeTimer !== null) clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.resizeTimer = null;
      if (this.disposed) return;
      const width = this.availableWidth();
      if (Math.abs(width - this.lastWidth) < WIDTH_TOLERANCE_PX) this.report();
      else void this.draw();
    }, RESIZE_DEBOUNCE_MS);
  }

  private cancelReports(): void {
    for (const t of this.reportTimers) clearTimeout(t);
    this.reportTimers = [];
  }

  dispose(): void {
    this.disposed = true;
    this.cancelReports();
    if (this.resizeTimer !== null) clearTimeout(this.resizeTimer);
    this.resizeObserver?.disconnect();
    this.mutationObserver?.disconnect();
  }
}

/** The page's start: runs once the document is there. */
export function startVkPostPage(win: Window = window): VkPostPage | null {
  const root = win.document.querySelector<HTMLElement>('.vk-post-embed-root');
  if (!root) return null;
  const page = new VkPostPage(win, root);
  win.addEventListener('pagehide', () => page.dispose(), { once: true });
  void page.draw();
  return page;
}
