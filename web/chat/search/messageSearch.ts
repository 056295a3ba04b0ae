// Searching the open text chat's loaded messages: exact text, two shared words, the author, or a
// date range. The whole history is paged in first; the service is never asked to search.
import { authorLabel, roleLabel, type ChatMessage } from '../chatMessage';
import { clampInto } from '../windowListeners';

export type SearchMode = 'exact' | 'abstract' | 'profile' | 'date';

export const SEARCH_MODES: Array<{ mode: SearchMode; label: string }> = [
  { mode: 'exact', label: 'Точный поиск - [С 100% соответствием]' },
  { mode: 'abstract', label: 'Абстрактный поиск - [Совпадение от 2 слов]' },
  { mode: 'profile', label: 'Поиск по имени - [Имя / ник / роль]' },
  { mode: 'date', label: 'Поиск по дате - [Период от и до]' },
];

export const PANEL_WIDTH = 360;
export const PANEL_HEIGHT = 338;
const MARGIN = 10;

export function placeholderFor(mode: SearchMode): string {
  if (mode === 'abstract') return 'Минимум 2 слова для поиска';
  if (mode === 'profile') return 'Имя, ник или роль';
  return 'Текст для поиска';
}

/** The HTML as lower-case searchable text: pictures named, tags dropped, blanks collapsed. */
export function searchText(html: unknown): string {
  return String(html ?? '')
    .replace(/<img\b[^>]*>/gi, (tag) =>
      /\bclass\s*=\s*("[^"]*\bcustom-emoji\b[^"]*"|'[^']*\bcustom-emoji\b[^']*'|custom-emoji\b)/i.test(tag) ? ' [смайлик] ' : ' [картинка] ',
    )
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/gi, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

export function searchWords(text: unknown): string[] {
  return [...new Set(searchText(text).split(' ').filter((w) => w !== ''))];
}

function profileText(m: ChatMessage): string {
  const role = m.role || 'novice';
  const parts = [m.real_name, m.game_nickname, m.username, role, roleLabel(role, m.custom_title), m.custom_title, authorLabel(m)];
  return searchText(parts.map((p) => String(p ?? '')).join(' '));
}

/** A date box's "YYYY-MM-DD" as that day's local midnight (ms), or null. */
export function localMidnight(value: string): number | null {
  const match = /^(\d+)-(\d+)-(\d+)$/.exec(value.trim());
  if (!match) return null;
  const [, y, m, d] = match.map(Number);
  const date = new Date(y, m - 1, d);
  return Number.isNaN(date.getTime()) ? null : date.getTime();
}

const nextDay = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
};

/** [start, end) in ms; either side may be open. Null without any date. */
export function dateRange(from: string, to: string): { start: number; end: number } | null {
  const a = localMidnight(from);
  const b = localMidnight(to);
  if (a === null && b === null) return null;
  if (a !== null && b !== null) return { start: Math.min(a, b), end: nextDay(Math.max(a, b)) };
  if (a !== null) return { start: a, end: Infinity };
  return { start: -Infinity, end: nextDay(b as number) };
}

export interface SearchQuery {
  mode: SearchMode;
  query: string;
  dateFrom: string;
  dateTo: string;
}

export function queryValid(q: SearchQuery): boolean {
  switch (q.mode) {
    case 'exact':
      return searchText(q.query) !== '';
    case 'abstract':
      return searchWords(q.query).length >= 2;
    case 'profile':
      return searchWords(q.query).length >= 1;
    case 'date':
      return localMidnight(q.dateFrom) !== null || localMidnight(q.dateTo) !== null;
  }
}

/** The ids of the matching messages, in list order. */
export function findMessages(messages: readonly ChatMessage[], q: SearchQuery): number[] {
  let test: (m: ChatMessage) => boolean;
  switch (q.mode) {
    case 'exact': {
      const needle = searchText(q.query);
      if (needle === '') return [];
      test = (m) => searchText(m.content).includes(needle);
      break;
    }
    case 'abstract': {
      const words = searchWords(q.query);
      if (words.length < 2) return [];
      test = (m) => {
        const text = searchText(m.content);
        let shared = 0;
        for (const w of words) if (text.includes(w) && ++shared >= 2) return true;
        return false;
      };
      break;
    }
    case 'profile': {
      const words = searchWords(q.query);
      if (words.length === 0) return [];
      test = (m) => {
        const text = profileText(m);
        return words.every((w) => text.includes(w));
      };
      break;
    }
    case 'date': {
      const range = dateRange(q.dateFrom, q.dateTo);
      if (!range) return [];
      test = (m) => {
        const at = Date.parse(String(m.created_at ?? ''));
        return !Number.isNaN(at) && at >= range.start && at < range.end;
      };
      break;
    }
  }
  return messages.filter(test).map((m) => m.id);
}

// ---- the panel ---------------------------------------------------------------------------

export interface MessageSearchDeps {
  messages(): readonly ChatMessage[];
  /** Pages in every older page of the open text chat. */
  loadAll(): Promise<void>;
  /** Scrolls the message into the centre of the list, smoothly, in the next frame. */
  centre(id: number): void;
  changed(): void;
  viewport?(): { width: number; height: number };
}

export interface SearchView extends SearchQuery {
  open: boolean;
  count: number;
  position: number;
  currentId: number | null;
  valid: boolean;
  panel: { x: number; y: number };
}

export class MessageSearch {
  open = false;
  mode: SearchMode = 'exact';
  query = '';
  dateFrom = '';
  dateTo = '';
  results: number[] = [];
  position = 0;
  currentId: number | null = null;
  panel: { x: number; y: number } | null = null;
  private runs = 0;
  private readonly deps: MessageSearchDeps;

  constructor(deps: MessageSearchDeps) {
    this.deps = deps;
  }

  private viewport() {
    return this.deps.viewport?.() ?? { width: window.innerWidth, height: window.innerHeight };
  }

  /** The panel's place kept 10 px inside the window. */
  fit(x: number, y: number): { x: number; y: number } {
    const { width, height } = this.viewport();
    return {
      x: clampInto(x, MARGIN, width - PANEL_WIDTH - MARGIN),
      y: clampInto(y, MARGIN, height - PANEL_HEIGHT - MARGIN),
    };
  }

  /** Opens or closes the panel; `button` is the search button's box. */
  toggle(button?: { left: number; top: number; width: number } | null): void {
    if (this.open) {
      this.close();
      return;
    }
    if (!this.panel) {
      const { width, height } = this.viewport();
      this.panel = button
        ? this.fit(button.left - PANEL_WIDTH + button.width, button.top - PANEL_HEIGHT - 8)
        : this.fit(width - 24 - PANEL_WIDTH, height - 110 - PANEL_HEIGHT);
    }
    this.open = true;
    this.deps.changed();
  }

  close(): void {
    const was = this.open || this.results.length > 0;
    this.open = false;
    this.mode = 'exact';
    this.query = '';
    this.dateFrom = '';
    this.dateTo = '';
    this.clearResults();
    this.runs++;
    if (was) this.deps.changed();
  }

  private clearResults(): void {
    this.results = [];
    this.position = 0;
    this.currentId = null;
  }

  setMode(mode: SearchMode): void {
    this.mode = mode;
    this.clearResults();
    this.deps.changed();
  }

  set(fields: Partial<Pick<SearchQuery, 'query' | 'dateFrom' | 'dateTo'>>): void {
    Object.assign(this, fields);
    this.deps.changed();
  }

  valid(): boolean {
    return this.open && queryValid(this);
  }

  async run(): Promise<void> {
    const run = ++this.runs;
    if (this.valid()) await this.deps.loadAll();
    // Closed, or searched again, while the history was loading.
    if (run !== this.runs) return;
    this.results = findMessages(this.deps.messages(), this);
    if (this.results.length === 0) {
      this.clearResults();
      this.deps.changed();
      return;
    }
    this.goTo(0);
  }

  goTo(index: number): void {
    const id = this.results[index];
    if (id === undefined) return;
    this.position = index + 1;
    this.currentId = id;
    this.deps.changed();
    this.deps.centre(id);
  }

  previous(): void {
    if (this.results.length === 0) return;
    this.goTo(this.position <= 1 ? this.results.length - 1 : this.position - 2);
  }

  next(): void {
    if (this.results.length === 0) return;
    this.goTo(this.position >= this.results.length ? 0 : this.position);
  }

  moveTo(x: number, y: number): void {
    this.panel = this.fit(x, y);
    this.deps.changed();
  }

  view(): SearchView {
    return {
      open: this.open,
      mode: this.mode,
      query: this.query,
      dateFrom: this.dateFrom,
      dateTo: this.dateTo,
      count: this.results.length,
      position: this.position,
      currentId: this.open ? this.currentId : null,
      valid: this.valid(),
      panel: this.panel ?? { x: MARGIN, y: MARGIN },
    };
  }
}
