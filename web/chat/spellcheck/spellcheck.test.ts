import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { checkSpelling, locateIssues, overlayPieces, SPELL_PATH, SpellSession, type SpellFinding } from './spellcheck';
import { createSpellcheckStore, SPELLCHECK_KEY } from './spellcheckStore';

const ORIGIN = 'http://127.0.0.1:4999';

function recorder(answer: () => Response | Promise<Response>) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return answer();
  }) as unknown as typeof globalThis.fetch;
  return { calls, fetch };
}
const quiet = () => ({ warn: vi.fn() });

describe('checkSpelling', () => {
  it('posts the four form fields in order, with the form header and nothing else', async () => {
    const { calls, fetch } = recorder(() => new Response('[{"word":"превет","suggestions":["привет"]}]'));
    const findings = await checkSpelling('превет & мир', { fetch, origin: ORIGIN });
    expect(findings).toEqual([{ word: 'превет', suggestions: ['привет'] }]);
    expect(calls).toHaveLength(1);
    const { url, init } = calls[0];
    expect(url).toBe(ORIGIN + SPELL_PATH);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' });
    expect(init.body).toBe('text=%D0%BF%D1%80%D0%B5%D0%B2%D0%B5%D1%82+%26+%D0%BC%D0%B8%D1%80&lang=ru&options=518&format=json');
    expect(init.credentials).toBe('omit');
  });

  it.each(['', '   \n\t '])('sends nothing for %j', async (text) => {
    const { calls, fetch } = recorder(() => new Response('[]'));
    expect(await checkSpelling(text, { fetch, origin: ORIGIN })).toEqual([]);
    expect(calls).toHaveLength(0);
  });

  it.each([
    ['an error status', () => new Response('busy', { status: 503 }), '⚠️ Yandex Speller API не ответил:', 503],
    ['an unreadable body', () => new Response('<html>'), '⚠️ Ошибка проверки орфографии:', undefined],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), '⚠️ Ошибка проверки орфографии:', undefined],
  ])('answers an empty list for %s, with its console line', async (_name, answer, line, status) => {
    const log = quiet();
    const { fetch } = recorder(answer as () => Response);
    expect(await checkSpelling('превет', { fetch, origin: ORIGIN, log })).toEqual([]);
    expect(log.warn).toHaveBeenCalledTimes(1);
    expect(log.warn.mock.calls[0][0]).toBe(line);
    if (status !== undefined) expect(log.warn.mock.calls[0][1]).toBe(status);
  });

  it.each(['', 'null', '{"word":"x"}'])('reads %j as no findings', async (body) => {
    const { fetch } = recorder(() => new Response(body));
    expect(await checkSpelling('превет', { fetch, origin: ORIGIN, log: quiet() })).toEqual([]);
  });
});

describe('locateIssues', () => {
  it('finds every occurrence, also inside longer words and overlapping', () => {
    const issues = locateIssues('ааа превет, Превет; превета', [{ word: 'аа', suggestions: ['а'] }, { word: 'превет' }]);
    expect(issues.map((i) => [i.word, i.start, i.end])).toEqual([
      ['аа', 0, 2],
      ['аа', 1, 3],
      ['превет', 4, 10],
      ['превет', 20, 26],
    ]);
    expect(issues[2].suggestions).toEqual([]);
  });

  it('skips findings without a usable word and drops suggestions that are not texts', () => {
    const findings = [{ word: '' }, { word: 5 }, null, 'x', { suggestions: ['a'] }, { word: 'дила', suggestions: ['дела', 7, null, 'дали'] }];
    expect(locateIssues('как дила', findings as SpellFinding[])).toEqual([{ word: 'дила', start: 4, end: 8, suggestions: ['дела', 'дали'] }]);
  });

  it('makes one issue per place when the service reports a word once per occurrence', () => {
    const finding = { word: 'превет', suggestions: ['привет'] };
    const other = { word: 'превет', suggestions: ['привет', 'предмет'] };
    const issues = locateIssues('превет превет превет', [finding, finding, other]);
    expect(issues.map((i) => i.start)).toEqual([0, 7, 14]);
    expect(issues[0].suggestions).toEqual(['привет', 'предмет']);
    expect(overlayPieces('превет превет превет', issues).map((p) => ('text' in p ? p.text : `[${p.issue.word}]`)).join('')).toBe(
      '[превет] [превет] [превет]',
    );
  });

  it('repeats no text under overlapping issues', () => {
    const text = 'xaaay';
    const pieces = overlayPieces(text, locateIssues(text, [{ word: 'aa' }]));
    expect(pieces.map((p) => ('text' in p ? p.text : `[${p.issue.word}]`))).toEqual(['x', '[aa]', '[aa]', 'y']);
  });
});

describe('the field session', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function session(initial: string) {
    let text = initial;
    const answers: Array<(f: SpellFinding[]) => void> = [];
    const check = vi.fn(() => new Promise<SpellFinding[]>((resolve) => answers.push(resolve)));
    const s = new SpellSession({ text: () => text, changed: () => {}, check });
    return { s, check, answers, setText: (t: string) => (text = t) };
  }

  it('waits 500 ms after typing, runs one check at a time and locates in the text of the answer', async () => {
    const { s, check, answers, setText } = session('превет');
    s.input();
    await vi.advanceTimersByTimeAsync(499);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    setText('ой превет');
    s.input();
    await vi.advanceTimersByTimeAsync(500);
    expect(check).toHaveBeenCalledTimes(1);
    answers[0]([{ word: 'превет' }]);
    await vi.runAllTimersAsync();
    expect(s.issues.map((i) => i.start)).toEqual([3]);
  });

  it('clears the underlines for blank text and when switched off, and checks at once when switched on', async () => {
    const { s, check, answers, setText } = session('превет');
    s.setEnabled(true);
    expect(check).toHaveBeenCalledTimes(1);
    answers[0]([{ word: 'превет' }]);
    await vi.runAllTimersAsync();
    expect(s.issues).toHaveLength(1);
    setText('   ');
    s.input();
    expect(s.issues).toEqual([]);
    setText('превет');
    s.setEnabled(false);
    s.input();
    await vi.runAllTimersAsync();
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('replaces an issue, dropping every underline until the next check', () => {
    const { s } = session('превет мир');
    s.issues = locateIssues('превет мир', [{ word: 'превет', suggestions: ['привет'] }, { word: 'мир' }]);
    expect(s.replace(s.issues[0], 'привет')).toBe('привет мир');
    expect(s.issues).toEqual([]);
  });
});

describe('the switch', () => {
  function memory(initial: Record<string, string> = {}) {
    const data = new Map(Object.entries(initial));
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data } as unknown as Storage & {
      data: Map<string, string>;
    };
  }

  it.each([
    [undefined, true, 'true'],
    ['true', true, 'true'],
    ['false', false, 'false'],
    ['yes', false, 'false'],
  ])('stored %j starts %s and is written back as %j', (stored, on, written) => {
    const store = memory(stored === undefined ? {} : { [SPELLCHECK_KEY]: stored });
    const enabled = createSpellcheckStore(store);
    expect(get(enabled)).toBe(on);
    expect(store.data.get(SPELLCHECK_KEY)).toBe(written);
    enabled.set(!on);
    expect(store.data.get(SPELLCHECK_KEY)).toBe(String(!on));
  });
});
