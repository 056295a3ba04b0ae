import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTOSAVE_MS, DEFAULT_TEXT_TITLE, DocumentController, SESSION_EXPIRED, guideRouteId, textRouteId, type DocumentKindName } from './documentState';

type Handler = (method: string, path: string, body: unknown) => { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;

const guide = (over = {}) => ({ id: 11, title: 'Гайд', content_html: '<p>a</p>', author_username: 'moderator', created_at: '2026-01-01T10:00:00Z', updated_at: null, ...over });

function setup(kind: DocumentKindName, role: string, handler: Handler) {
  const alerts: string[] = [];
  const calls: Array<[string, string, unknown]> = [];
  const fetchFake = (async (url: string, init: RequestInit = {}) => {
    const path = new URL(url).pathname;
    const body = init.body ? JSON.parse(String(init.body)) : undefined;
    calls.push([init.method ?? 'GET', path, body]);
    const answer = await handler(init.method ?? 'GET', path, body);
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  }) as unknown as typeof fetch;
  const doc = new DocumentController(kind, {
    origin: () => 'http://svc',
    token: () => 'tok',
    role: () => role,
    alert: (m) => alerts.push(m),
    confirm: async () => true,
    changed: () => {},
    tick: async () => {},
    navigate: () => {},
    fetch: fetchFake,
  });
  return { doc, alerts, calls };
}

describe('route ids', () => {
  it('reads guide ids as numbers and text ids by their leading digits', () => {
    expect([guideRouteId('12'), guideRouteId('12abc'), guideRouteId('x')].map(String)).toEqual(['12', 'NaN', 'NaN']);
    expect([textRouteId('7'), textRouteId('7abc'), textRouteId('abc')]).toEqual([7, 7, 0]);
  });
});

describe('DocumentController', () => {
  it('turns load answers into the texts the page shows', async () => {
    const cases: Array<[DocumentKindName, number, string | null]> = [
      ['guide', 401, SESSION_EXPIRED],
      ['guide', 404, 'Гайд не найден'],
      ['guide', 500, 'Не удалось загрузить гайд'],
      ['text', 500, 'Не удалось загрузить страницу'],
      ['text', 404, null],
    ];
    for (const [kind, status, error] of cases) {
      const { doc } = setup(kind, 'member', () => ({ status, body: { message: 'x' } }));
      await doc.show(5);
      expect([doc.error, doc.doc], `${kind} ${status}`).toEqual([error, null]);
    }
    for (const [kind, id] of [['guide', Number.NaN], ['text', 0]] as const) {
      const { doc, calls } = setup(kind, 'admin', () => ({ status: 200, body: guide() }));
      await doc.show(id);
      expect(doc.error).toBe(kind === 'guide' ? 'Некорректный идентификатор гайда' : 'Некорректный идентификатор страницы');
      expect(calls).toEqual([]);
    }
  });

  it('an administrator opening a missing text page gets it created from the template', async () => {
    const { doc, calls } = setup('text', 'admin', (method) =>
      method === 'GET' ? { status: 404, body: { message: 'нет' } } : { status: 200, body: { ...guide({ id: 3, title: DEFAULT_TEXT_TITLE }), element_id: 12 } },
    );
    await doc.show(12);
    expect(calls[1][0]).toBe('POST');
    expect((calls[1][2] as { title: string; content_html: string }).title).toBe(DEFAULT_TEXT_TITLE);
    expect((calls[1][2] as { content_html: string }).content_html).toContain('<h1>Правила комнат</h1>');
    expect(doc.doc?.id).toBe(3);
  });

  it('only the latest load counts', async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const { doc } = setup('guide', 'member', async (_m, path) => {
      if (path.endsWith('/1')) await slow;
      return { status: 200, body: guide({ id: Number(path.split('/').pop()), title: path }) };
    });
    const first = doc.show(1);
    await doc.show(2);
    release();
    await first;
    expect(doc.doc?.id).toBe(2);
  });

  it('a 403 on save alerts and leaves editing; other failures keep the texts', async () => {
    let status = 403;
    const { doc, alerts } = setup('guide', 'moderator', (method) => (method === 'GET' ? { status: 200, body: guide() } : { status, body: { message: 'нет' } }));
    await doc.show(11);
    doc.edit();
    doc.setTitle('Новое');
    await doc.save();
    expect([alerts.pop(), doc.editing, doc.title]).toEqual(['Недостаточно прав для редактирования', false, 'Гайд']);
    status = 500;
    doc.edit();
    doc.setTitle('Новое');
    await doc.save();
    expect([alerts.pop(), doc.editing, doc.title]).toEqual(['Не удалось сохранить гайд', true, 'Новое']);
    doc.setTitle('   ');
    await doc.save();
    expect(alerts.pop()).toBe('Введите название гайда');
  });

  it.each([
    ['answers after the other guide loaded', 200],
    ['fails after the other guide loaded', 500],
  ])('a save of guide A that %s leaves guide B as loaded; the next save goes to B', async (_label, status) => {
    let releasePut: () => void = () => {};
    const { doc, alerts, calls } = setup('guide', 'moderator', async (method, path, body) => {
      if (method === 'GET') return { status: 200, body: guide({ id: Number(path.split('/').pop()), title: `Гайд ${path.split('/').pop()}`, content_html: `<p>${path}</p>` }) };
      if (path === '/api/guides/11') {
        await new Promise<void>((r) => (releasePut = r));
        return { status, body: status === 200 ? guide({ id: 11, ...(body as object) }) : { message: 'нет' } };
      }
      return { status: 200, body: guide({ id: 12, ...(body as object) }) };
    });
    await doc.show(11);
    doc.edit();
    doc.setTitle('Текст A');
    const saving = doc.save();
    await vi.waitFor(() => expect(calls.some(([m]) => m === 'PUT')).toBe(true));
    await doc.show(12);
    releasePut();
    await saving;
    expect([doc.doc?.id, doc.title, doc.content, doc.editing, doc.saving, doc.lastSavedAt]).toEqual([12, 'Гайд 12', '<p>/api/guides/12</p>', false, false, null]);
    expect(alerts).toEqual(status === 200 ? [] : ['Не удалось сохранить гайд']);
    doc.edit();
    doc.setTitle('Текст B');
    await doc.save();
    expect(calls.at(-1)).toEqual(['PUT', '/api/guides/12', { title: 'Текст B', content_html: '<p>/api/guides/12</p>' }]);
  });

  describe('autosave', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('saves every 30 s only when changed, and never while a save runs', async () => {
      let puts = 0;
      let release: (() => void) | null = null;
      const { doc, alerts } = setup('guide', 'moderator', async (method, _p, body) => {
        if (method === 'GET') return { status: 200, body: guide() };
        puts++;
        await new Promise<void>((r) => (release = r));
        return { status: 200, body: guide(body as object) };
      });
      await doc.show(11);
      doc.startAutosave();
      doc.edit();
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
      expect(puts).toBe(0);
      doc.setContent('<p>b</p>');
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
      expect(puts).toBe(1);
      // Typed while the save is out: the answer must not take it back, and no second save starts.
      doc.setContent('<p>bc</p>');
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
      expect(puts).toBe(1);
      release!();
      await vi.advanceTimersByTimeAsync(0);
      expect([doc.content, doc.editing, alerts]).toEqual(['<p>bc</p>', true, []]);
      expect(doc.lastSavedAt).not.toBeNull();
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
      expect(puts).toBe(2);
      release!();
      await vi.advanceTimersByTimeAsync(0);
      doc.stopAutosave();
    });

    it("reads the editor's text only when it is needed, and then its latest change", async () => {
      let sent: unknown = null;
      const { doc } = setup('guide', 'moderator', async (method, _p, body) => {
        if (method === 'GET') return { status: 200, body: guide() };
        sent = body;
        return { status: 200, body: guide(body as object) };
      });
      await doc.show(11);
      doc.startAutosave();
      doc.edit();
      let reads = 0;
      for (const html of ['<p>a1</p>', '<p>a12</p>', '<p>a123</p>']) doc.setContent(() => (reads++, html));
      expect(reads).toBe(0);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
      expect([reads, (sent as { content_html?: string } | null)?.content_html, doc.content]).toEqual([1, '<p>a123</p>', '<p>a123</p>']);
      doc.stopAutosave();
    });
  });
});
