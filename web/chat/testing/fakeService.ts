// An in-memory stand-in for the service's history paths, answering through a fetch function.
export interface FakeServiceOptions {
  runtime?: boolean;
  summary?: boolean;
  /** Per element: message count (ids 1..n per element, offset by element * 100000). */
  elements?: Record<number, number>;
  unread?: Record<number, { last_read: number | null }>;
  /** A fixed answer of the message-context request instead of the stored messages around the id. */
  context?: { status?: number; body: unknown };
  /** Delay of the history answers, in ms (with fake timers). */
  delayMs?: number;
}

export function makeMessages(elementId: number, count: number) {
  const base = elementId * 100_000;
  return Array.from({ length: count }, (_, i) => ({
    id: base + i + 1,
    user_id: 7,
    username: 'other',
    element_id: elementId,
    content: `m${i + 1}`,
    created_at: '2026-12-15T10:00:00Z',
  }));
}

export function fakeService(opts: FakeServiceOptions = {}) {
  const store = new Map<number, ReturnType<typeof makeMessages>>();
  for (const [id, n] of Object.entries(opts.elements ?? {})) store.set(Number(id), makeMessages(Number(id), n));
  const lastRead = new Map<number, number | null>();
  for (const [id, v] of Object.entries(opts.unread ?? {})) lastRead.set(Number(id), v.last_read);
  const requests: { method: string; path: string; query: URLSearchParams; auth: string | null; body?: unknown }[] = [];

  function readState(el: number) {
    const list = store.get(el) ?? [];
    const lr = lastRead.get(el) ?? null;
    const unread = list.filter((m) => lr === null || m.id > lr);
    return {
      unread_count: lr === null ? 0 : unread.length,
      last_read_message_id: lr,
      first_unread_message_id: lr === null ? null : unread[0]?.id ?? null,
      newest_message_id: list[list.length - 1]?.id ?? null,
    };
  }

  function page(q: URLSearchParams) {
    const el = Number(q.get('element_id'));
    const limit = Number(q.get('limit'));
    const before = Number(q.get('before_message_id') ?? 0);
    const list = (store.get(el) ?? []).filter((m) => !before || m.id < before);
    return list.slice(-limit).reverse();
  }

  const json = (status: number, body: unknown) =>
    new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

  const fetchFn = (async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const method = init.method ?? 'GET';
    const headers = (init.headers ?? {}) as Record<string, string>;
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    requests.push({ method, path: url.pathname, query: url.searchParams, auth: headers.Authorization ?? null, body });
    if (opts.delayMs) await new Promise((r) => setTimeout(r, opts.delayMs));
    switch (url.pathname) {
      case '/api/chat/history/runtime':
        if (opts.runtime === false) return json(404, { message: 'no' });
        return json(200, { messages: page(url.searchParams), ...readState(Number(url.searchParams.get('element_id'))) });
      case '/api/chat/history':
        return json(200, page(url.searchParams));
      case '/api/chat/unread-summary': {
        if (opts.summary === false) return json(404, { message: 'no' });
        const element_unread: Record<string, unknown> = {};
        for (const el of store.keys()) element_unread[String(el)] = readState(el);
        return json(200, { element_unread });
      }
      case '/api/chat/history/context': {
        const target = Number(url.searchParams.get('message_id'));
        if (opts.context) return json(opts.context.status ?? 200, opts.context.body);
        for (const [el, list] of store) {
          const at = list.findIndex((m) => m.id === target);
          if (at >= 0) return json(200, { element_id: el, target_message_id: target, messages: list.slice(Math.max(0, at - 25), at + 26) });
        }
        return json(404, { message: 'not found' });
      }
      case '/api/chat/history/mark-read': {
        const el = Number(body.element_id);
        lastRead.set(el, Math.max(lastRead.get(el) ?? 0, Number(body.up_to_message_id)));
        return json(200, { element_id: el, ...readState(el) });
      }
    }
    return json(404, { message: 'not found' });
  }) as unknown as typeof fetch;

  return { fetch: fetchFn, requests, store, lastRead };
}
