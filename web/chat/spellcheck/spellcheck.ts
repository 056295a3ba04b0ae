// The outside spell-check service: one form POST per check, findings located in the field's text.
// Nothing but the text and the service's three fixed fields leaves the page; no token.
import { hostEnv } from '$lib/native/internals';

export const SPELL_PATH = '/services/spellservice.json/checkText';
const DEFAULT_ORIGIN = 'https://speller.yandex.net';

export interface SpellFinding {
  word: unknown;
  suggestions?: unknown;
}

export interface SpellIssue {
  word: string;
  start: number;
  end: number;
  suggestions: string[];
}

const buildEnv: Record<string, string | undefined> =
  (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

/** The host's run-time override first, then the build's setting. */
export function spellcheckOrigin(): string {
  const origin = hostEnv().spellcheckOrigin || buildEnv.VITE_CORVANE_SPELLCHECK_ORIGIN || DEFAULT_ORIGIN;
  return origin.trim().replace(/\/+$/, '');
}

export interface SpellDeps {
  fetch?: typeof fetch;
  origin?: string;
  log?: Pick<Console, 'warn'>;
}

export async function checkSpelling(text: string, deps: SpellDeps = {}): Promise<SpellFinding[]> {
  if (text.trim() === '') return [];
  const log = deps.log ?? console;
  const body = new URLSearchParams();
  body.append('text', text);
  body.append('lang', 'ru');
  body.append('options', '518');
  body.append('format', 'json');
  try {
    const res = await (deps.fetch ?? fetch)(`${deps.origin ?? spellcheckOrigin()}${SPELL_PATH}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' },
      body: body.toString(),
      credentials: 'omit',
    });
    if (!res.ok) {
      log.warn('⚠️ Yandex Speller API не ответил:', res.status);
      return [];
    }
    const raw = await res.text();
    const data: unknown = raw.trim() === '' ? null : JSON.parse(raw);
    if (data == null) return [];
    return Array.isArray(data) ? (data as SpellFinding[]) : [];
  } catch (error) {
    log.warn('⚠️ Ошибка проверки орфографии:', error);
    return [];
  }
}

/**
 * Every occurrence of every reported word, also inside longer words and overlapping. A finding
 * without a usable word is skipped (an empty word would never advance the search), and each
 * place is one issue however many findings name it.
 */
export function locateIssues(text: string, findings: readonly SpellFinding[]): SpellIssue[] {
  const byPlace = new Map<string, SpellIssue>();
  for (const finding of findings) {
    if (!finding || typeof finding !== 'object') continue;
    const word = finding.word;
    if (typeof word !== 'string' || word === '') continue;
    const suggestions = Array.isArray(finding.suggestions)
      ? finding.suggestions.filter((s): s is string => typeof s === 'string')
      : [];
    for (let at = text.indexOf(word); at !== -1; at = text.indexOf(word, at + 1)) {
      const key = `${at}:${at + word.length}`;
      const known = byPlace.get(key);
      if (known) {
        for (const s of suggestions) if (!known.suggestions.includes(s)) known.suggestions.push(s);
      } else {
        byPlace.set(key, { word, start: at, end: at + word.length, suggestions: [...suggestions] });
      }
    }
  }
  return [...byPlace.values()].sort((a, b) => a.start - b.start || a.end - b.end);
}

export type OverlayPiece = { text: string } | { issue: SpellIssue };

/** The overlay's pieces: plain text between issues, each issue's word; no text repeated. */
export function overlayPieces(text: string, issues: readonly SpellIssue[]): OverlayPiece[] {
  const pieces: OverlayPiece[] = [];
  let cursor = 0;
  for (const issue of issues) {
    if (issue.start > cursor) pieces.push({ text: text.slice(cursor, issue.start) });
    pieces.push({ issue });
    cursor = Math.max(cursor, issue.end);
  }
  if (cursor < text.length) pieces.push({ text: text.slice(cursor) });
  return pieces;
}

/** The text with the issue's characters replaced by a suggestion. */
export function applySuggestion(text: string, issue: SpellIssue, suggestion: string): string {
  return text.slice(0, issue.start) + suggestion + text.slice(issue.end);
}

export interface SpellSessionDeps {
  /** The field's text now. */
  text(): string;
  changed(): void;
  check?: (text: string) => Promise<SpellFinding[]>;
  delayMs?: number;
}

/**
 * The checks of one field: one at a time (a check asked for while one runs is dropped), a pause
 * of 500 ms after typing, and the findings located in the text as it is when they arrive.
 */
export class SpellSession {
  issues: SpellIssue[] = [];
  enabled = true;
  private running = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly deps: SpellSessionDeps;

  constructor(deps: SpellSessionDeps) {
    this.deps = deps;
  }

  async check(): Promise<void> {
    if (this.running || !this.enabled) return;
    this.running = true;
    try {
      const findings = await (this.deps.check ?? checkSpelling)(this.deps.text());
      this.issues = locateIssues(this.deps.text(), findings);
      this.deps.changed();
    } finally {
      this.running = false;
    }
  }

  private clear(): void {
    if (this.issues.length === 0) return;
    this.issues = [];
    this.deps.changed();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** After every input in the field. */
  input(): void {
    this.cancel();
    if (this.enabled && this.deps.text().trim() !== '') {
      this.timer = setTimeout(() => void this.check(), this.deps.delayMs ?? 500);
    } else {
      this.clear();
    }
  }

  /** Every value of the switch, the first included. */
  setEnabled(on: boolean): void {
    this.enabled = on;
    if (on && this.deps.text() !== '') void this.check();
    if (!on) this.clear();
  }

  /** The text with the suggestion in place; the old underlines go at once. */
  replace(issue: SpellIssue, suggestion: string): string {
    this.issues = [];
    this.deps.changed();
    return applySuggestion(this.deps.text(), issue, suggestion);
  }

  dispose(): void {
    this.cancel();
  }
}
