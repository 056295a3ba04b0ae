// A fetch double answering "METHOD /path" routes; records every request with its JSON body.
export type Route = (body: unknown, url: URL) => { status?: number; body?: unknown } | Promise<{ status?: number; body?: unknown }>;

export function httpDouble(routes: Record<string, Route>) {
  const requests: { key: string; body: unknown; auth: string | null }[] = [];
  const fetchFn = (async (input: string, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const key = `${init.method ?? 'GET'} ${url.pathname}`;
    const headers = (init.headers ?? {}) as Record<string, string>;
    const body = typeof init.body === 'string' && init.body !== '' ? JSON.parse(init.body) : undefined;
    requests.push({ key, body, auth: headers.Authorization ?? null });
    const route = routes[key];
    if (!route) return new Response(JSON.stringify({ message: 'not found' }), { status: 404 });
    const answer = await route(body, url);
    const text = answer.body === undefined ? '' : JSON.stringify(answer.body);
    return new Response(text, { status: answer.status ?? 200, headers: { 'content-type': 'application/json' } });
  }) as unknown as typeof fetch;
  const sent = (key: string) => requests.filter((r) => r.key === key);
  return { fetch: fetchFn, requests, sent, routes };
}
