import { afterAll, describe, expect, it, vi } from 'vitest';
import { normalizeChatMessage, type ChatMessage } from '../chatMessage';
import { dateRange, findMessages, MessageSearch, queryValid, searchText, searchWords, type SearchQuery } from './messageSearch';

// Local midnights five hours ahead of UTC, so a day boundary is not a UTC one.
const savedTz = process.env.TZ;
process.env.TZ = 'Asia/Yekaterinburg';
afterAll(() => {
  process.env.TZ = savedTz;
});

const msg = (id: number, content: string, extra: Record<string, unknown> = {}): ChatMessage =>
  normalizeChatMessage({ id, user_id: 7, element_id: 2, content, created_at: '2026-03-10T10:00:00Z', ...extra });

const q = (over: Partial<SearchQuery>): SearchQuery => ({ mode: 'exact', query: '', dateFrom: '', dateTo: '', ...over });

describe('searchText', () => {
  it.each([
    ['<p>Привет <b>МИР</b></p>', 'привет мир'],
    ['a&NBSP;b&nbsp;&nbsp;c', 'a b c'],
    ['<img class="custom-emoji" src="/uploads/x.png">ура', '[смайлик] ура'],
    ["<img class='big custom-emoji' src=x>", '[смайлик]'],
    ['<img src="/p.png">', '[картинка]'],
    ['<img class="custom-emojis" src=x>', '[картинка]'],
    ['  line<br>break\n\tend ', 'line break end'],
    [null, ''],
  ])('%j reads %j', (html, text) => {
    expect(searchText(html)).toBe(text);
  });

  it('splits distinct words', () => {
    expect(searchWords('Один два  один <b>ТРИ</b>')).toEqual(['один', 'два', 'три']);
  });
});

describe('findMessages', () => {
  const messages = [
    msg(1, '<p>Встреча <b>ЗАВТРА</b> утром</p>'),
    msg(2, 'перенесли встречу на послезавтра'),
    msg(3, '<img class="custom-emoji" src="/uploads/e.png">'),
    msg(4, 'просто текст', { real_name: 'Андрей Смирнов', game_nickname: 'Ветролом', username: 'admin', role: 'admin' }),
    msg(5, 'без роли', { username: 'nobody', role: '', custom_title: 'Летописец' }),
  ];

  it.each([
    [q({ query: 'встреча завтра' }), [1]],
    [q({ query: '  ВСТРЕЧА   завтра ' }), [1]],
    [q({ query: 'смайлик' }), [3]],
    [q({ query: 'нет такого' }), []],
    [q({ mode: 'abstract', query: 'встреча' }), []],
    // "встреч" only inside a longer word, "послезавтра" as it is
    [q({ mode: 'abstract', query: 'встреч послезавтра' }), [2]],
    [q({ mode: 'abstract', query: 'завтра утром вечером' }), [1]],
    [q({ mode: 'profile', query: 'ветролом админ' }), [4]],
    [q({ mode: 'profile', query: 'смирнов [ветролом]' }), [4]],
    [q({ mode: 'profile', query: 'novice летописец' }), [5]],
    [q({ mode: 'profile', query: 'ветролом новичок' }), []],
  ])('%j finds %j', (query, ids) => {
    expect(findMessages(messages, query)).toEqual(ids);
  });

  it.each([
    // local days of UTC+5: 2026-03-09T19:00Z is 10 March 00:00 there
    [{ dateFrom: '2026-03-10', dateTo: '2026-03-10' }, [2, 3]],
    [{ dateFrom: '2026-03-11', dateTo: '2026-03-10' }, [2, 3, 4]],
    [{ dateTo: '2026-03-10' }, [1, 2, 3]],
    [{ dateFrom: '2026-03-11' }, [4]],
    [{ dateFrom: 'garbage', dateTo: '2026-03-09' }, [1]],
    [{ dateFrom: '2026-3' }, []],
    [{}, []],
  ])('dates %j find %j', (dates, ids) => {
    const dated = [
      msg(1, 'a', { created_at: '2026-03-09T18:59:59Z' }),
      msg(2, 'b', { created_at: '2026-03-09T19:00:00Z' }),
      msg(3, 'c', { created_at: '2026-03-10T18:59:59Z' }),
      msg(4, 'd', { created_at: '2026-03-10T19:00:00Z' }),
      msg(5, 'e', { created_at: 'not a date' }),
    ];
    expect(findMessages(dated, q({ mode: 'date', ...dates }))).toEqual(ids);
  });

  it('takes local midnights for the range', () => {
    expect(dateRange('2026-03-10', '')).toEqual({ start: Date.parse('2026-03-09T19:00:00Z'), end: Infinity });
  });

  it.each([
    [q({ query: ' ' }), false],
    [q({ query: 'x' }), true],
    [q({ mode: 'abstract', query: 'один один' }), false],
    [q({ mode: 'abstract', query: 'один два' }), true],
    [q({ mode: 'profile', query: 'a' }), true],
    [q({ mode: 'date', dateTo: '2026-01-01' }), true],
    [q({ mode: 'date', query: 'text' }), false],
  ])('%j is valid: %s', (query, valid) => {
    expect(queryValid(query)).toBe(valid);
  });
});

describe('the search panel', () => {
  function setup(messages: ChatMessage[]) {
    const centre = vi.fn();
    const loadAll = vi.fn(async () => {});
    const search = new MessageSearch({
      messages: () => messages,
      loadAll,
      centre,
      changed: () => {},
      viewport: () => ({ width: 1000, height: 800 }),
    });
    return { search, centre, loadAll };
  }

  it('loads the whole history first, then steps through the results with wrap-around', async () => {
    const { search, centre, loadAll } = setup([msg(1, 'кот'), msg(2, 'пёс'), msg(3, 'кот и пёс'), msg(4, 'кот')]);
    search.toggle({ left: 900, top: 700, width: 40 });
    search.set({ query: 'кот' });
    await search.run();
    expect(loadAll).toHaveBeenCalledTimes(1);
    expect(search.view()).toMatchObject({ count: 3, position: 1, currentId: 1 });
    search.previous();
    expect(search.view()).toMatchObject({ position: 3, currentId: 4 });
    search.next();
    search.next();
    expect(search.view()).toMatchObject({ position: 2, currentId: 3 });
    expect(centre.mock.calls.map(([id]) => id)).toEqual([1, 4, 1, 3]);
  });

  it('does not load or find anything for an invalid query, and a mode change clears the results', async () => {
    const { search, loadAll } = setup([msg(1, 'один два')]);
    search.toggle();
    search.setMode('abstract');
    search.set({ query: 'один' });
    await search.run();
    expect(loadAll).not.toHaveBeenCalled();
    expect(search.view()).toMatchObject({ count: 0, position: 0, currentId: null, valid: false });
    search.set({ query: 'один два' });
    await search.run();
    expect(search.view()).toMatchObject({ count: 1, position: 1 });
    search.setMode('exact');
    expect(search.view()).toMatchObject({ count: 0, query: 'один два', mode: 'exact' });
  });

  it('resets on closing, and drops a run that was still loading', async () => {
    let release = () => {};
    const { search } = setup([msg(1, 'x')]);
    (search as unknown as { deps: { loadAll: () => Promise<void> } }).deps.loadAll = () => new Promise<void>((r) => (release = r));
    search.toggle();
    search.setMode('date');
    search.set({ dateFrom: '2026-01-01', query: 'q' });
    const pending = search.run();
    search.close();
    release();
    await pending;
    expect(search.view()).toMatchObject({ open: false, mode: 'exact', query: '', dateFrom: '', dateTo: '', count: 0, currentId: null });
  });

  it.each([
    [{ left: 900, top: 700, width: 40 }, { x: 580, y: 354 }],
    [{ left: 100, top: 100, width: 40 }, { x: 10, y: 10 }],
    [null, { x: 616, y: 352 }],
  ])('opens above the button %j at %j', (button, place) => {
    const { search } = setup([]);
    search.toggle(button);
    expect(search.view().panel).toEqual(place);
    search.moveTo(5000, -50);
    expect(search.view().panel).toEqual({ x: 630, y: 10 });
  });
});
