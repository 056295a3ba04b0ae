// A document element's state: loading by element id (only the latest load counts), editing,
// saving and the 30 s autosave. The same controller serves guides and text pages; what differs is
// in `DocumentKind`.
import { apiPath, authHeaders, jsonHeaders } from '$shell/rest';
import { roleRank } from '$shell/roles';

export const AUTOSAVE_MS = 30_000;
export const SESSION_EXPIRED = 'Сессия авторизации истекла. Перезайдите в Corvane.';

export const DEFAULT_TEXT_TITLE = 'Правила комнат';
export const DEFAULT_TEXT_BODY =
  '<h1>Правила комнат</h1><p><strong>Заполните правила для этой папки.</strong></p><p>Рекомендуется указать:</p>' +
  '<ul><li><p>основные требования к участникам;</p></li><li><p>допустимый формат общения;</p></li>' +
  '<li><p>ограничения и ответственность за нарушения.</p></li></ul><p><em>Этот шаблон нужно отредактировать под ваши правила.</em></p>';

export interface DocumentRecord {
  id: number;
  element_id?: number;
  title: string;
  content_html: string;
  author_id?: string;
  author_username: string;
  created_at: string;
  updated_at: string | null;
}

export type DocumentKindName = 'guide' | 'text';

export interface DocumentDeps {
  origin(): string;
  token(): string;
  role(): string;
  alert(message: string): void;
  confirm(message: string): Promise<boolean>;
  changed(): void;
  /** Waits until the view shows the current state. */
  tick(): Promise<void>;
  navigate(path: string): void;
  fetch?: typeof fetch;
  now?(): Date;
}

/** Whether the role may write documents of this kind (the service decides in the end). */
export function canWrite(kind: DocumentKindName, role: string): boolean {
  return kind === 'guide' ? roleRank(role || 'novice') >= 3 : roleRank(role || 'novice') >= 4;
}

/**
 * The start of a guide's HTML for its list card: the first 200 characters and "...". A cut inside
 * a tag would leave the parser an unfinished tag that swallows the "..." (and the tag), so such a
 * cut goes back to the tag's start.
 */
export function listPreviewSource(html: unknown, length = 200): string {
  let head = String(html ?? '').slice(0, length);
  const open = head.lastIndexOf('<');
  if (open > head.lastIndexOf('>')) head = head.slice(0, open);
  return `${head}...`;
}

/** "/guides/<id>": a number, else not a number; "/text/<id>": its leading decimal digits, else 0. */
export function guideRouteId(param: string): number {
  return Number(param);
}
export function textRouteId(param: string): number {
  const n = Number.parseInt(param, 10);
  return Number.isNaN(n) ? 0 : n;
}

async function readJson(res: Response): Promise<Record<string, unknown> | null> {
  try {
    const body = await res.json();
    return body && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export class DocumentController {
  doc: DocumentRecord | null = null;
  loading = false;
  error: string | null = null;
  editing = false;
  saving = false;
  title = '';
  private contentText = '';
  // The editor's latest change, read into the text only when something asks for it: its HTML
  // walks the whole document, too much for every key.
  private contentSource: (() => string) | null = null;
  lastSavedAt: Date | null = null;
  private seq = 0;
  private loadedId: number | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    readonly kind: DocumentKindName,
    private readonly deps: DocumentDeps,
  ) {}

  get writable(): boolean {
    return canWrite(this.kind, this.deps.role());
  }

  private get noun(): string {
    return this.kind === 'guide' ? 'гайда' : 'страницы';
  }

  private path(id: number): string {
    return this.kind === 'guide' ? `/api/guides/${id}` : `/api/text/${id}`;
  }

  private request(path: string, init: RequestInit): Promise<Response> {
    return (this.deps.fetch ?? fetch)(apiPath(this.deps.origin(), path), init);
  }

  startAutosave(): void {
    this.stopAutosave();
    this.timer = setInterval(() => void this.autosave(), AUTOSAVE_MS);
  }

  stopAutosave(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  /** Element id changes (and the first load). */
  async show(elementId: number): Promise<void> {
    if (!Number.isFinite(elementId) || elementId <= 0) {
      this.seq++;
      this.doc = null;
      this.loading = false;
      this.editing = false;
      this.loadedId = null;
      this.error = `Некорректный идентификатор ${this.noun}`;
      this.deps.changed();
      return;
    }
    if (elementId === this.loadedId) return;
    this.loadedId = elementId;
    await this.load(elementId);
  }

  async load(elementId: number): Promise<void> {
    const seq = ++this.seq;
    const current = () => seq === this.seq;
    this.loading = true;
    this.error = null;
    this.doc = null;
    this.editing = false;
    this.title = '';
    this.content = '';
    this.deps.changed();
    try {
      const token = this.deps.token();
      const res = await this.request(this.path(elementId), { method: 'GET', headers: token ? authHeaders(token) : {} });
      if (!current()) return;
      if (res.status === 401) this.error = SESSION_EXPIRED;
      else if (res.status === 404) {
        if (this.kind === 'guide') this.error = 'Гайд не найден';
        else if (this.writable && token) await this.createDefaultPage(elementId, current);
      } else if (!res.ok) this.error = this.kind === 'guide' ? 'Не удалось загрузить гайд' : 'Не удалось загрузить страницу';
      else {
        const body = await readJson(res);
        if (!current()) return;
        if (!body) throw new Error(this.kind === 'guide' ? 'Не удалось загрузить гайд' : 'Не удалось загрузить страницу');
        this.setDocument(body as unknown as DocumentRecord);
      }
    } catch (error) {
      if (!current()) return;
      this.error = failureText(error, 'Ошибка');
    }
    if (current()) {
      this.loading = false;
      this.deps.changed();
    }
  }

  /** An administrator opening a text page the service lacks gets it created from the template. */
  private async createDefaultPage(elementId: number, current: () => boolean): Promise<void> {
    const res = await this.request(this.path(elementId), {
      method: 'POST',
      headers: jsonHeaders(this.deps.token()),
      body: JSON.stringify({ element_id: elementId, title: this.title.trim() || DEFAULT_TEXT_TITLE, content_html: this.content || DEFAULT_TEXT_BODY }),
    });
    if (!current()) return;
    const body = await readJson(res);
    if (!current()) return;
    if (!res.ok || !body) {
      this.error = (typeof body?.message === 'string' && body.message) || 'Не удалось создать страницу';
      return;
    }
    this.setDocument(body as unknown as DocumentRecord);
  }

  private setDocument(doc: DocumentRecord): void {
    this.doc = doc;
    this.title = doc.title ?? '';
    this.content = doc.content_html ?? '';
  }

  /** The text page's "✏️ Создать страницу": a page of this client only, until it is saved. */
  startLocalPage(elementId: number): void {
    this.setDocument({
      id: 0,
      element_id: elementId,
      title: DEFAULT_TEXT_TITLE,
      content_html: DEFAULT_TEXT_BODY,
      author_id: '',
      author_username: '',
      created_at: (this.deps.now?.() ?? new Date()).toISOString(),
      updated_at: null,
    });
    this.editing = true;
    this.deps.changed();
  }

  edit(): void {
    if (!this.writable || !this.doc) return;
    this.editing = true;
    this.title = this.doc.title;
    this.content = this.doc.content_html;
    this.deps.changed();
  }

  cancel(): void {
    this.editing = false;
    this.title = this.doc?.title ?? '';
    this.content = this.doc?.content_html ?? '';
    this.deps.changed();
  }

  setTitle(title: string): void {
    this.title = title;
  }

  get content(): string {
    if (this.contentSource) {
      this.contentText = this.contentSource();
      this.contentSource = null;
    }
    return this.contentText;
  }

  set content(html: string) {
    this.contentSource = null;
    this.contentText = html;
  }

  /** The edited text, or a reader of it that is called when the text is next needed. */
  setContent(html: string | (() => string)): void {
    if (typeof html === 'string') this.content = html;
    else this.contentSource = html;
  }

  get changedSinceLoad(): boolean {
    return !!this.doc && (this.title !== this.doc.title || this.content !== this.doc.content_html);
  }

  /** Every 30 s: a changed document being edited is saved without leaving the editor. */
  async autosave(): Promise<void> {
    // A save that is still running would answer with older text; the next tick tries again.
    if (!this.editing || this.saving || !this.changedSinceLoad) return;
    await this.save(false);
  }

  async save(explicit = true, elementId = this.loadedId ?? this.doc?.element_id ?? 0): Promise<void> {
    if (!this.doc || this.saving) return;
    const title = this.title;
    const content = this.content;
    if (title.trim() === '') {
      this.deps.alert(this.kind === 'guide' ? 'Введите название гайда' : 'Введите название');
      return;
    }
    if (!Number.isFinite(elementId) || elementId <= 0) {
      this.deps.alert(`Некорректный идентификатор ${this.noun}`);
      return;
    }
    const creating = this.kind === 'text' && this.doc.id <= 0;
    // The answer belongs to this document only while no other load started meanwhile.
    const seq = this.seq;
    const stillLoaded = () => seq === this.seq && this.loadedId === elementId;
    this.saving = true;
    this.deps.changed();
    try {
      const body = this.kind === 'guide' ? { title, content_html: content } : { element_id: elementId, title, content_html: content };
      const res = await this.request(this.path(elementId), { method: creating ? 'POST' : 'PUT', headers: jsonHeaders(this.deps.token()), body: JSON.stringify(body) });
      const answer = await readJson(res);
      if (!stillLoaded()) {
        // Another document is shown now: its text stays; this one's failure is still told.
        if (!res.ok) this.deps.alert(this.kind === 'guide' ? 'Не удалось сохранить гайд' : 'Не удалось сохранить страницу');
        return;
      }
      if (res.status === 403) {
        this.deps.alert(
          this.kind === 'guide' ? 'Недостаточно прав для редактирования' : creating ? 'Недостаточно прав для создания страницы' : 'Недостаточно прав для редактирования',
        );
        this.cancel();
        return;
      }
      if (!res.ok || !answer) {
        if (this.kind === 'guide') this.deps.alert('Не удалось сохранить гайд');
        else this.deps.alert((typeof answer?.message === 'string' && answer.message) || (creating ? 'Не удалось создать страницу' : 'Не удалось сохранить страницу'));
        return;
      }
      const saved = answer as unknown as DocumentRecord;
      // Text typed while the request was out stays: only unchanged texts take the answer's.
      const untouched = this.title === title && this.content === content;
      this.doc = saved;
      if (untouched) {
        this.title = saved.title ?? title;
        this.content = saved.content_html ?? content;
      }
      await this.deps.tick();
      if (!stillLoaded()) return;
      this.lastSavedAt = this.deps.now?.() ?? new Date();
      if (explicit) {
        this.editing = false;
        this.deps.alert(this.kind === 'guide' ? '✅ Гайд сохранён!' : creating ? '✅ Страница создана!' : '✅ Страница сохранена!');
      }
    } catch (error) {
      this.deps.alert(failureText(error, 'Ошибка при сохранении'));
    } finally {
      this.saving = false;
      this.deps.changed();
    }
  }

  async remove(): Promise<void> {
    if (this.kind !== 'guide' || !this.doc || this.loadedId === null) return;
    if (!(await this.deps.confirm('Вы уверены что хотите удалить этот гайд?'))) return;
    try {
      const res = await this.request(this.path(this.loadedId), { method: 'DELETE', headers: authHeaders(this.deps.token()) });
      if (res.status === 403) this.deps.alert('Недостаточно прав для удаления');
      else if (!res.ok) this.deps.alert('Не удалось удалить гайд');
      else this.deps.navigate('/guides');
    } catch (error) {
      this.deps.alert(failureText(error, 'Ошибка при удалении'));
    }
  }
}

const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];
const two = (n: number) => String(n).padStart(2, '0');

/** "05 марта 2026, 14:07". */
export function longDate(value: string | null | undefined): string {
  const d = value ? new Date(value) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  return `${two(d.getDate())} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "05.03.26". */
export function shortDate(value: string | null | undefined): string {
  const d = value ? new Date(value) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${two(d.getFullYear() % 100)}`;
}

export function timeOf(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}
