// Link previews: the service request (member only, with the bearer token), the first link of a
// text, and the preview state of the composer with its debounce and dismissal.
import { apiGet, queryString, type ChatApiContext } from './api';
import type { LinkPreview } from './editor/htmlEmbed';
import { parseLinkPreviewJson } from './jsonFields';

export const LINK_PREVIEW_DEBOUNCE_MS = 700;

export type LinkPreviewAnswer = { kind: 'preview'; preview: LinkPreview } | { kind: 'none' } | { kind: 'failed'; status: number };

/**
 * GET "/api/chat/link-preview" for one address (composer, edit form and editor). The token goes
 * with it: the service fetches the page for the caller, and it must know who asks. 204 is "no
 * preview"; a network failure rejects.
 */
export async function requestLinkPreview(api: ChatApiContext, url: string): Promise<LinkPreviewAnswer> {
  const res = await apiGet(api, `/api/chat/link-preview${queryString({ url })}`);
  if (res.status === 204) return { kind: 'none' };
  if (!res.ok) return { kind: 'failed', status: res.status };
  const preview = parseLinkPreviewJson(res.body);
  if (!preview) throw new Error('Сервер вернул некорректный preview ссылки');
  return { kind: 'preview', preview: preview as LinkPreview };
}

const TRAILING = /[)\],.!?:;]+$/;

/** The first http(s) link of the text (trailing punctuation dropped), normalised; else null. */
export function detectComposerLink(text: string): string | null {
  const m = /https?:\/\/[^\s<>"']+/i.exec(String(text ?? ''));
  if (!m) return null;
  const candidate = m[0].replace(TRAILING, '');
  try {
    const url = new URL(candidate);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

/** The composer's visible text, else the text of its HTML. */
export function composerPlainText(editor: Pick<HTMLElement, 'innerText' | 'textContent'> | null): string {
  if (!editor) return '';
  const visible = typeof editor.innerText === 'string' ? editor.innerText : '';
  return visible.trim() !== '' ? visible : (editor.textContent ?? '');
}

export interface LinkPreviewDeps {
  request(url: string): Promise<LinkPreviewAnswer>;
  changed(): void;
  log?: Pick<Console, 'log' | 'warn'>;
}

/** The preview of the link the composer (or an edit box) holds. */
export class LinkPreviewState {
  preview: LinkPreview | null = null;
  loading = false;
  link: string | null = null;
  dismissed: string | null = null;
  error: string | null = null;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly log: Pick<Console, 'log' | 'warn'>;

  constructor(private readonly deps: LinkPreviewDeps) {
    this.log = deps.log ?? console;
  }

  /** After every input: the found link's preview, requested 700 ms after it last changed. */
  refresh(text: string, force = false): void {
    const found = detectComposerLink(text);
    if (found === null) {
      this.dismissed = null;
      this.clear();
      return;
    }
    if (this.dismissed !== null && this.dismissed !== found) this.dismissed = null;
    if (found === this.dismissed) {
      this.cancelTimer();
      this.preview = null;
      this.loading = false;
      this.error = null;
      this.link = found;
      this.deps.changed();
      return;
    }
    if (!force && found === this.link && (this.preview !== null || this.loading)) return;
    this.cancelTimer();
    this.preview = null;
    this.loading = true;
    this.error = null;
    this.link = found;
    const generation = ++this.generation;
    this.deps.changed();
    if (force) void this.load(found, generation);
    else this.timer = setTimeout(() => void this.load(found, generation), LINK_PREVIEW_DEBOUNCE_MS);
  }

  private async load(url: string, generation: number): Promise<void> {
    this.timer = null;
    const stale = () => generation !== this.generation || this.dismissed === url;
    try {
      const answer = await this.deps.request(url);
      if (stale()) return;
      if (answer.kind === 'none') {
        this.preview = null;
        this.loading = false;
        this.log.log('🔗 Preview не найден для ссылки: ' + url);
      } else if (answer.kind === 'failed') {
        this.preview = null;
        this.loading = false;
        this.error = `preview_unavailable_${answer.status}`;
        this.log.log(`🔗 Preview недоступен для ссылки: ${url} (${answer.status})`);
      } else {
        this.preview = answer.preview;
        this.loading = false;
        this.error = null;
        this.link = url;
        this.log.log('🔗 Preview подготовлен для ссылки:', url);
      }
    } catch (error) {
      if (stale()) return;
      this.preview = null;
      this.loading = false;
      this.error = 'preview_request_failed';
      this.log.warn('⚠️ Не удалось подготовить preview ссылки:', error);
    }
    this.deps.changed();
  }

  /** The card's "✕": this link gets no preview until the text no longer holds it. */
  dismiss(): void {
    this.dismissed = this.link ?? null;
    this.generation++;
    this.cancelTimer();
    this.preview = null;
    this.loading = false;
    this.deps.changed();
  }

  /** No preview, nothing waiting (the dismissal stays). */
  clear(): void {
    this.generation++;
    this.cancelTimer();
    const had = this.preview !== null || this.loading || this.link !== null || this.error !== null;
    this.preview = null;
    this.loading = false;
    this.link = null;
    this.error = null;
    if (had) this.deps.changed();
  }

  /** After a send: everything forgotten, the dismissal too. */
  reset(): void {
    this.dismissed = null;
    this.clear();
  }

  /** What a sent message carries: the preview, when it belongs to a link that was not dismissed. */
  framePreview(): LinkPreview | null {
    return this.preview && this.link && this.link !== this.dismissed ? this.preview : null;
  }

  /** Card shown: while loading or with a preview. */
  get visible(): boolean {
    return this.loading || this.preview !== null;
  }

  dispose(): void {
    this.generation++;
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
