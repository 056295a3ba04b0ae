import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LinkPreviewState, detectComposerLink, requestLinkPreview, type LinkPreviewAnswer } from './linkPreview';

describe('detectComposerLink', () => {
  it('finds the first http(s) link without trailing punctuation', () => {
    const cases: Array<[string, string | null]> = [
      ['see (https://example.org/a).', 'https://example.org/a'],
      ['HTTPS://Example.org/x?y=1, and more', 'https://example.org/x?y=1'],
      ['first http://a.example/ then https://b.example/', 'http://a.example/'],
      ['<a href="https://q.example/p">', 'https://q.example/p'],
      ['https://w.example/path!?:;]', 'https://w.example/path'],
      ['ftp://files.example', null],
      ['no links', null],
      ['https://', null],
    ];
    for (const [text, expected] of cases) expect(detectComposerLink(text), text).toBe(expected);
  });
});

describe('requestLinkPreview', () => {
  it('sends the token and reads the three kinds of answer', async () => {
    const calls: Array<[string, RequestInit | undefined]> = [];
    const answer = (status: number, body = '') => async (url: string | URL | Request, init?: RequestInit) => {
      calls.push([String(url), init]);
      return new Response(status === 204 ? null : body, { status });
    };
    const api = (f: unknown) => ({ origin: () => 'http://svc/', token: () => 'tok', fetch: f as typeof fetch });
    expect(await requestLinkPreview(api(answer(200, '{"url":"https://a.example/","title":"A"}')), 'https://a.example/?q=1&r')).toEqual({
      kind: 'preview',
      preview: { url: 'https://a.example/', title: 'A' },
    });
    expect(calls[0][0]).toBe('http://svc/api/chat/link-preview?url=https%3A%2F%2Fa.example%2F%3Fq%3D1%26r');
    expect(new Headers(calls[0][1]?.headers).get('Authorization')).toBe('Bearer tok');
    expect(await requestLinkPreview(api(answer(204)), 'https://a.example/')).toEqual({ kind: 'none' });
    expect(await requestLinkPreview(api(answer(502)), 'https://a.example/')).toEqual({ kind: 'failed', status: 502 });
    await expect(requestLinkPreview(api(answer(200, '[1]')), 'https://a.example/')).rejects.toThrow();
  });
});

describe('LinkPreviewState', () => {
  let requests: string[];
  let answers: Map<string, LinkPreviewAnswer | Error>;
  let state: LinkPreviewState;
  const log = { log: () => {}, warn: () => {} };

  beforeEach(() => {
    vi.useFakeTimers();
    requests = [];
    answers = new Map();
    state = new LinkPreviewState({
      request: async (url) => {
        requests.push(url);
        const a = answers.get(url) ?? { kind: 'preview', preview: { url, title: `T ${url}` } };
        if (a instanceof Error) throw a;
        return a;
      },
      changed: () => {},
      log,
    });
  });
  afterEach(() => vi.useRealTimers());

  it('asks once, 700 ms after the link last changed, not per keystroke', async () => {
    for (const text of ['https://a.ex', 'https://a.exa', 'https://a.exam', 'https://a.example/']) {
      state.refresh(text);
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(requests).toEqual([]);
    expect(state.loading).toBe(true);
    // Words after the link do not change it: the wait is not restarted.
    state.refresh('https://a.example/ more words');
    await vi.advanceTimersByTimeAsync(399);
    expect(requests).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toEqual(['https://a.example/']);
    expect(state.framePreview()).toMatchObject({ title: 'T https://a.example/' });
    // The same link again: no new request.
    state.refresh('https://a.example/ and even more');
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(1);
  });

  it('drops an answer that belongs to an older link', async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    state = new LinkPreviewState({
      request: async (url) => {
        requests.push(url);
        if (url === 'https://old.example/') await slow;
        return { kind: 'preview', preview: { url, title: url } };
      },
      changed: () => {},
      log,
    });
    state.refresh('https://old.example/', true);
    state.refresh('https://new.example/', true);
    await vi.advanceTimersByTimeAsync(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(state.preview?.url).toBe('https://new.example/');
  });

  it('keeps a dismissed link without a card until another link or a send', async () => {
    state.refresh('https://a.example/', true);
    await vi.advanceTimersByTimeAsync(0);
    state.dismiss();
    expect(state.visible).toBe(false);
    expect(state.framePreview()).toBeNull();
    state.refresh('https://a.example/ typed again');
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(1);
    expect(state.visible).toBe(false);
    state.refresh('https://b.example/');
    await vi.advanceTimersByTimeAsync(700);
    expect(requests).toEqual(['https://a.example/', 'https://b.example/']);
    state.dismiss();
    state.reset();
    state.refresh('https://b.example/');
    await vi.advanceTimersByTimeAsync(700);
    expect(requests).toHaveLength(3);
    expect(state.framePreview()?.url).toBe('https://b.example/');
  });

  it('an answer in flight when dismissed is dropped', async () => {
    state.refresh('https://a.example/');
    await vi.advanceTimersByTimeAsync(700);
    state.refresh('https://c.example/', true);
    state.dismiss();
    await vi.advanceTimersByTimeAsync(0);
    expect(state.preview).toBeNull();
    expect(state.loading).toBe(false);
  });

  it('leaves no preview on 204, a failure status or a failed request', async () => {
    answers.set('https://none.example/', { kind: 'none' });
    answers.set('https://down.example/', { kind: 'failed', status: 503 });
    answers.set('https://net.example/', new Error('offline'));
    const cases: Array<[string, string | null]> = [
      ['https://none.example/', null],
      ['https://down.example/', 'preview_unavailable_503'],
      ['https://net.example/', 'preview_request_failed'],
    ];
    for (const [url, error] of cases) {
      state.refresh(url, true);
      await vi.advanceTimersByTimeAsync(0);
      expect(state.framePreview(), url).toBeNull();
      expect(state.loading, url).toBe(false);
      expect(state.error, url).toBe(error);
    }
  });

  it('text without a link clears the card and the dismissal', async () => {
    state.refresh('https://a.example/', true);
    await vi.advanceTimersByTimeAsync(0);
    state.dismiss();
    state.refresh('nothing here');
    expect(state.dismissed).toBeNull();
    state.refresh('https://a.example/');
    await vi.advanceTimersByTimeAsync(700);
    expect(requests).toHaveLength(2);
  });
});
