import { describe, expect, it, vi } from 'vitest';
import { EarlyRequests } from './earlyRequests';

const URL_A = 'http://127.0.0.1:3000/api/rooms';
const auth = (token: string) => ({ Authorization: `Bearer ${token}` });

/** A network that answers every request with its own number, and counts them. */
function network() {
  const sent: Array<[string, string]> = [];
  const base = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push([String(input), init?.method ?? 'GET']);
    return new Response(JSON.stringify({ n: sent.length }), { status: 200 });
  });
  return { sent, early: new EarlyRequests(() => base as unknown as typeof fetch) };
}

describe('requests asked for ahead of their step', () => {
  it('the step gets the answer asked for ahead, once; later reads go to the network', async () => {
    const { sent, early } = network();
    void early.ask(URL_A, auth('t'));
    const first = await early.fetch(URL_A, { method: 'GET', headers: auth('t') });
    const second = await early.fetch(URL_A, { method: 'GET', headers: auth('t') });
    expect(await first.json()).toEqual({ n: 1 });
    expect(await second.json()).toEqual({ n: 2 });
    expect(sent).toHaveLength(2);
  });

  // [what the step sends differently, its init]: never the answer asked under other terms.
  const others: Array<[string, RequestInit]> = [
    ['another token', { method: 'GET', headers: auth('other') }],
    ['no token', { method: 'GET' }],
    ['a POST', { method: 'POST', headers: auth('t'), body: '{}' }],
    ['a signal of its own', { method: 'GET', headers: auth('t'), signal: new AbortController().signal }],
  ];
  it.each(others)('%s goes to the network', async (_what, init) => {
    const { sent, early } = network();
    void early.ask(URL_A, auth('t'));
    expect(await (await early.fetch(URL_A, init)).json()).toEqual({ n: 2 });
    expect(sent).toHaveLength(2);
  });

  it('a peek reads a copy: the step still reads the whole answer', async () => {
    const { sent, early } = network();
    const peeked = early.ask(URL_A, auth('t'), { peek: true });
    const step = early.fetch(URL_A, { method: 'GET', headers: auth('t') });
    expect(await (await step).json()).toEqual({ n: 1 });
    expect(await (await peeked).json()).toEqual({ n: 1 });
    expect(sent).toHaveLength(1);
  });

  it('what no step read is dropped by clear', async () => {
    const { sent, early } = network();
    void early.ask(URL_A, auth('t'));
    early.clear();
    expect(await (await early.fetch(URL_A, { method: 'GET', headers: auth('t') })).json()).toEqual({ n: 2 });
    expect(sent).toHaveLength(2);
  });

  it('a failed request ahead fails the step that reads it, and nothing before', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    const early = new EarlyRequests(() => (async () => Promise.reject(new TypeError('Failed to fetch'))) as unknown as typeof fetch);
    void early.ask(URL_A, auth('t'));
    await new Promise((r) => setTimeout(r, 0));
    await expect(early.fetch(URL_A, { method: 'GET', headers: auth('t') })).rejects.toThrow('Failed to fetch');
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
