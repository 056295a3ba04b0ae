import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ancestorKeysOf,
  coveredByAncestor,
  deletionQuestion,
  formatChatDataBytes,
  formatChatDataDate,
  indexNodes,
  isCovered,
  rowCaption,
  toggleSelection,
  type ChatDataNode,
} from './chatDataTree';
import { ChatDataTreeState } from './chatDataTree.svelte';

const node = (over: Partial<ChatDataNode> & { node_key: string }): ChatDataNode => ({ node_type: 'folder', label: over.node_key, has_children: true, ...over });
const folder = node({ node_key: 'folder:2', node_type: 'folder', room_id: 2, label: 'Гавань', message_count: 7 });
const room = node({ node_key: 'room:3', node_type: 'room', room_id: 2, element_id: 3, label: 'Флудилка', message_count: 7 });
const year = node({ node_key: 'year:3:2019', node_type: 'year', room_id: 2, element_id: 3, year: 2019, label: '2019', message_count: 7 });
const month = node({ node_key: 'month:3:2019:03', node_type: 'month', room_id: 2, element_id: 3, year: 2019, month: 3, label: 'Март 2019', message_count: 5 });
const message = node({
  node_key: 'message:40', node_type: 'message', room_id: 2, element_id: 3, year: 2019, month: 3, message_id: 40, has_children: false, message_count: 1,
  label: 'Сообщение #40', preview: 'привет', author: 'Админ', message_badges: ['картинка'], created_at: '2019-03-10T10:00:00Z',
});

describe('ancestorKeysOf', () => {
  it.each([
    // a folder carries its own id as room_id, but is not inside itself
    [folder, []],
    [room, ['folder:2']],
    [year, ['folder:2', 'room:3']],
    [month, ['folder:2', 'room:3', 'year:3:2019']],
    [message, ['folder:2', 'room:3', 'year:3:2019', 'month:3:2019:03']],
    // without a folder id, and with a year that is not a number
    [node({ node_key: 'm', node_type: 'message', element_id: 5, year: Number.NaN, month: 1 }), ['room:5']],
    [node({ node_key: 'y', node_type: 'year', room_id: 0, element_id: 5, year: 2020 }), ['folder:0', 'room:5']],
  ])('%#: %o', (n, keys) => expect(ancestorKeysOf(n)).toEqual(keys));
});

describe('selection', () => {
  const index = indexNodes([folder], new Map([['folder:2', [room]], ['room:3', [year]], ['year:3:2019', [month]], ['month:3:2019:03', [message]]]));

  it('ticking a room drops its month and message from the selection, and they then show covered', () => {
    let selected = toggleSelection([], month, true, index);
    selected = toggleSelection(selected, message, true, index);
    expect(selected).toEqual(['month:3:2019:03', 'message:40']);
    selected = toggleSelection(selected, room, true, index);
    expect(selected).toEqual(['room:3']);
    expect([isCovered(month, selected), isCovered(message, selected), isCovered(folder, selected)]).toEqual([true, true, false]);
    expect(toggleSelection(selected, room, false, index)).toEqual([]);
  });

  // What a row's box shows under a selection: [ticked, locked]. Only an enclosing level's
  // selection locks a box; a node's own selection leaves it changeable.
  it.each([
    ['folder', ['folder:2'], { folder: [true, false], room: [true, true], month: [true, true], message: [true, true] }],
    ['room', ['room:3'], { folder: [false, false], room: [true, false], year: [true, true], message: [true, true] }],
    ['month', ['month:3:2019:03'], { room: [false, false], year: [false, false], month: [true, false], message: [true, true] }],
    ['message', ['message:40'], { month: [false, false], message: [true, false] }],
    ['nothing', [], { folder: [false, false], message: [false, false] }],
  ])('the boxes with the %s selected', (_name, selected, expected) => {
    const nodes: Record<string, ChatDataNode> = { folder, room, year, month, message };
    const shown = Object.fromEntries(Object.keys(expected).map((k) => [k, [isCovered(nodes[k], selected), coveredByAncestor(nodes[k], selected)]]));
    expect(shown).toEqual(expected);
  });

  it('a ticked folder is unticked again by its own box', () => {
    const selected = toggleSelection([], folder, true, index);
    expect(selected).toEqual(['folder:2']);
    expect(coveredByAncestor(folder, selected)).toBe(false);
    expect(toggleSelection(selected, folder, false, index)).toEqual([]);
  });

  it('keeps unrelated nodes and the order of selection; a selected key whose node is unknown stays', () => {
    const other = node({ node_key: 'folder:9', room_id: 9 });
    const big = indexNodes([folder, other], new Map([['folder:2', [room]]]));
    expect(toggleSelection(['gone', 'folder:9'], room, true, big)).toEqual(['gone', 'folder:9', 'room:3']);
  });
});

describe('the deletion question', () => {
  it('estimates, lists six nodes and counts the rest', () => {
    const nodes = [folder, room, year, month, message, node({ node_key: 'x', node_type: 'weird', label: 'Что-то', message_count: -4 }), ...[1, 2].map((i) => node({ node_key: `f${i}`, label: `F${i}`, message_count: 1 }))];
    expect(deletionQuestion(nodes).split('\n')).toEqual([
      'Будет удалено примерно 29 сообщений.',
      '• Раздел: Гавань',
      '• Комната: Флудилка',
      '• Год: 2019',
      '• Месяц: Март 2019',
      '• Сообщение: привет',
      '• Что-то',
      '• Ещё элементов: 2',
      'Удаление будет физическим и без восстановления. Продолжить?',
    ]);
  });

  it('a message without a preview is described by its label', () => {
    expect(deletionQuestion([{ ...message, preview: '' }]).split('\n')[1]).toBe('• Сообщение: Сообщение #40');
  });
});

describe('formats', () => {
  it.each([
    [undefined, '0 Б'],
    [-5, '0 Б'],
    [1023, '1023 Б'],
    [1536, '1.5 КБ'],
    [1048576 * 2.25, '2.3 МБ'],
    [1073741824 * 3, '3.0 ГБ'],
  ])('bytes %s → %s', (bytes, text) => expect(formatChatDataBytes(bytes as number)).toBe(text));

  it('dates: "—" for nothing or nonsense, else day.month.year, hour:minute', () => {
    expect([formatChatDataDate(''), formatChatDataDate(null), formatChatDataDate('вчера')]).toEqual(['—', '—', '—']);
    expect(formatChatDataDate('2019-03-10T10:05:00')).toBe('10.03.2019, 10:05');
  });

  it('a message row reads date, author, badges and preview; others their label', () => {
    const date = formatChatDataDate(message.created_at);
    expect(rowCaption(message)).toBe(`${date}  Админ  картинка  привет`);
    expect(rowCaption({ ...message, author: '', message_badges: [], preview: '' })).toBe(`${date}  Сообщение #40`);
    expect(rowCaption(month)).toBe('Март 2019');
  });
});

describe('the tree state', () => {
  type Call = { query: Record<string, string>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  let calls: Call[];
  let state: ChatDataTreeState;
  const levels: Record<string, ChatDataNode[]> = { root: [folder], folder: [room], room: [year], year: [month], month: [message] };
  const answerAll = async () => {
    // answers every pending request (and those they cause) from the fixture
    for (let i = 0; i < 50; i++) {
      await Promise.resolve();
      const call = calls.shift();
      if (!call) {
        await new Promise((r) => setTimeout(r, 0));
        if (calls.length === 0) return;
        continue;
      }
      call.resolve(levels[call.query.node_type]);
    }
  };

  beforeEach(() => {
    calls = [];
    state = new ChatDataTreeState({
      fetch: (url) =>
        new Promise((resolve, reject) => {
          calls.push({ query: Object.fromEntries(new URL(url).searchParams), resolve, reject });
        }),
      confirm: async () => true,
      emitJump: async () => undefined,
      refresh: async () => undefined,
    });
    state.setSession('http://svc', 'tok', 'super-admin');
  });
  afterEach(() => state.dispose());
  // The root loaded, then a folder, its room and the room's year opened by hand.
  const openThree = async () => {
    const first = state.reload(false, true);
    await answerAll();
    await first;
    for (const n of [folder, room, year]) {
      const t = state.toggle(n);
      await answerAll();
      await t;
    }
  };

  it('a reload asks for the root and every open list at once, upper levels first, and brings the expansion back three levels deep', async () => {
    await openThree();
    expect(state.rows.map((r) => [r.node.node_key, r.depth])).toEqual([['folder:2', 0], ['room:3', 1], ['year:3:2019', 2], ['month:3:2019:03', 3]]);

    const again = state.reload(true, false);
    await vi.waitFor(() => expect(calls.length).toBe(4));
    const asked = calls.splice(0);
    expect(asked.map((c) => c.query.node_type)).toEqual(['root', 'folder', 'room', 'year']);
    // the deepest answers first
    for (const c of asked.reverse()) c.resolve(levels[c.query.node_type]);
    await again;
    expect(calls).toHaveLength(0);
    expect(state.rows.map((r) => r.node.node_key)).toEqual(['folder:2', 'room:3', 'year:3:2019', 'month:3:2019:03']);
  });

  it('a reload asks for the open nodes of one level together and keeps their rows in tree order', async () => {
    const year2 = node({ ...year, node_key: 'year:3:2020', year: 2020, label: '2020' });
    const month2 = node({ ...month, node_key: 'month:3:2020:01', year: 2020, month: 1, label: 'Январь 2020' });
    const answer = (call: Call) =>
      call.resolve(call.query.node_type === 'room' ? [year, year2] : call.query.node_type === 'year' ? [call.query.year === '2020' ? month2 : month] : levels[call.query.node_type]);
    const first = state.reload(false, true);
    await answerAll();
    await first;
    for (const n of [folder, room, year, year2]) {
      const t = state.toggle(n);
      await vi.waitFor(() => expect(calls.length).toBe(1));
      answer(calls.shift()!);
      await t;
    }
    const shown = ['folder:2', 'room:3', 'year:3:2019', 'month:3:2019:03', 'year:3:2020', 'month:3:2020:01'];
    expect(state.rows.map((r) => r.node.node_key)).toEqual(shown);

    const again = state.reload(true, false);
    await vi.waitFor(() => expect(calls.length).toBe(5));
    const asked = calls.splice(0);
    expect(asked.map((c) => c.query.node_type + (c.query.year ? `:${c.query.year}` : '')).sort()).toEqual(['folder', 'room', 'root', 'year:2019', 'year:2020']);
    // the later year answers first
    for (const c of asked.reverse()) answer(c);
    await again;
    expect(calls).toHaveLength(0);
    expect(state.rows.map((r) => r.node.node_key)).toEqual(shown);
  });

  describe('many open nodes', () => {
    // More open rooms than the refresh asks for at once (48 beside the root).
    const rooms = Array.from({ length: 60 }, (_, i) => node({ ...room, node_key: `room:${10 + i}`, element_id: 10 + i, label: `Комната ${i}` }));
    const openAll = async () => {
      const first = state.reload(false, true);
      await answerAll();
      await first;
      const f = state.toggle(folder);
      await vi.waitFor(() => expect(calls.length).toBe(1));
      calls.shift()!.resolve(rooms);
      await f;
      for (const r of rooms) {
        const t = state.toggle(r);
        await vi.waitFor(() => expect(calls.length).toBe(1));
        calls.shift()!.resolve([]);
        await t;
      }
    };
    const answerOne = (c: Call, folderList: ChatDataNode[]) => c.resolve(c.query.node_type === 'root' ? [folder] : c.query.node_type === 'folder' ? folderList : []);

    it('48 lists are asked for at once beside the root, the rest as answers come; a room gone from the new tree stays shut', async () => {
      await openAll();
      const again = state.reload(true, false);
      await vi.waitFor(() => expect(calls.length).toBe(49));
      await new Promise((r) => setTimeout(r, 0));
      expect(calls).toHaveLength(49);
      const seen: string[] = [];
      while (calls.length > 0 || seen.length < 62) {
        await vi.waitFor(() => expect(calls.length).toBeGreaterThan(0));
        const c = calls.shift()!;
        seen.push(c.query.node_type + (c.query.element_id && c.query.node_type === 'room' ? `:${c.query.element_id}` : ''));
        answerOne(c, rooms.slice(0, 59));
        await new Promise((r) => setTimeout(r, 0));
      }
      await again;
      expect(seen.slice(0, 2)).toEqual(['root', 'folder']);
      expect(seen).toHaveLength(62);
      expect(state.expanded.has('room:69')).toBe(false);
      expect(state.rows.map((r) => r.node.node_key)).toEqual(['folder:2', ...rooms.slice(0, 59).map((r) => r.node_key)]);
    });

    it('a failed root answer asks for none of the lists still waiting', async () => {
      await openAll();
      const again = state.reload(true, false);
      await vi.waitFor(() => expect(calls.length).toBe(49));
      calls.shift()!.reject(new Error('Не удалось загрузить данные чата (503): занято'));
      for (const c of calls.splice(0)) answerOne(c, rooms);
      await again;
      await new Promise((r) => setTimeout(r, 0));
      expect(calls).toHaveLength(0);
      expect(state.feedback.error).toBe('Не удалось загрузить данные чата (503): занято');
    });
  });

  describe('a reload with three levels open', () => {

    it('shows the open levels in one update once the deepest is in, with no loading rows before', async () => {
      await openThree();
      const again = state.reload(true, false);
      await vi.waitFor(() => expect(calls.length).toBe(4));
      const byType = Object.fromEntries(calls.splice(0).map((c) => [c.query.node_type, c]));
      for (const type of ['root', 'folder', 'room']) byType[type].resolve(levels[type]);
      await new Promise((r) => setTimeout(r, 0));
      // the new roots are shown at once, still shut while the year's list is out
      expect(state.treeLoading).toBe(false);
      expect(state.rows.map((r) => [r.node.node_key, !!r.loading])).toEqual([['folder:2', false]]);
      expect(state.expanded.size).toBe(0);
      byType.year.resolve(levels.year);
      await again;
      expect(state.rows.map((r) => [r.node.node_key, r.depth])).toEqual([['folder:2', 0], ['room:3', 1], ['year:3:2019', 2], ['month:3:2019:03', 3]]);
      expect([...state.expanded]).toEqual(expect.arrayContaining(['folder:2', 'room:3', 'year:3:2019']));
    });

    it('a level that fails is shown open with the levels above it, and its error', async () => {
      await openThree();
      const again = state.reload(true, false);
      await vi.waitFor(() => expect(calls.length).toBe(4));
      for (const c of calls.splice(0)) {
        if (c.query.node_type === 'room') c.reject(new Error('Не удалось загрузить данные чата (500): упало'));
        else c.resolve(levels[c.query.node_type]);
      }
      await again;
      expect(state.feedback.error).toBe('Не удалось загрузить данные чата (500): упало');
      // the room stays open without rows; the year below it is not in the tree
      expect(state.rows.map((r) => r.node.node_key)).toEqual(['folder:2', 'room:3']);
      expect(state.expanded.has('room:3')).toBe(true);
      expect(state.loaded.has('room:3')).toBe(false);
      // opening it again by hand asks for it
      void state.toggle(room); // shut
      const t = state.toggle(room);
      await vi.waitFor(() => expect(calls.length).toBe(1));
      calls.shift()!.resolve([year]);
      await t;
      expect(state.rows.map((r) => r.node.node_key)).toEqual(['folder:2', 'room:3', 'year:3:2019']);
    });
  });

  it('a child list asked for before a reload does not come back after it', async () => {
    const first = state.reload(false, true);
    await answerAll();
    await first;
    void state.toggle(folder);
    await vi.waitFor(() => expect(calls.length).toBe(1));
    const stale = calls.shift()!;
    const reload = state.reload(false, false);
    await vi.waitFor(() => expect(calls.length).toBe(1));
    calls.shift()!.resolve([folder]);
    await reload;
    stale.resolve([room]);
    await new Promise((r) => setTimeout(r, 0));
    expect(state.children.size).toBe(0);
    expect(state.loading.size).toBe(0);
    expect(state.rows.map((r) => r.node.node_key)).toEqual(['folder:2']);
  });

  it('a failed expansion shows the service text and keeps the node open; the old roots stay after a failed reload', async () => {
    const first = state.reload(false, true);
    await answerAll();
    await first;
    const t = state.toggle(folder);
    await vi.waitFor(() => expect(calls.length).toBe(1));
    calls.shift()!.reject(new Error('Не удалось загрузить данные чата (500): упало'));
    await t;
    expect(state.feedback.error).toBe('Не удалось загрузить данные чата (500): упало');
    expect(state.expanded.has('folder:2')).toBe(true);

    // the open folder's list is asked for beside the root's
    const again = state.reload(true, false);
    await vi.waitFor(() => expect(calls.length).toBe(2));
    calls.shift()!.reject({});
    calls.shift()!.resolve([room]);
    await again;
    expect(state.feedback.error).toBe('Не удалось загрузить дерево данных чата.');
    expect(state.rows.map((r) => r.node.node_key)).toEqual(['folder:2']);
  });
});
