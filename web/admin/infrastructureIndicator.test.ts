import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { refusalTextOf } from '$shell/rest';
import { infrastructureApi } from './infrastructureApi';
import { infrastructureIndicator, refreshInfrastructureIndicator, startInfrastructureIndicatorPoll, stopInfrastructureIndicatorPoll } from './infrastructureIndicator';

const ctx = { apiUrl: 'http://h', token: 't' };

afterEach(() => {
  stopInfrastructureIndicatorPoll();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('infrastructureApi', () => {
  it.each([
    [400, 'Неизвестный тип', 'Неизвестный тип'],
    [503, '', 'Infrastructure API 503'],
  ])('a failed JSON request (%i) carries the body or the status', async (status, body, message) => {
    vi.stubGlobal('fetch', async () => new Response(body, { status }));
    await expect(infrastructureApi.status(ctx)).rejects.toThrow(message);
  });

  it.each([
    [403, 'Только владелец', 'Только владелец'],
    [403, '', 'Недостаточно прав'],
    [401, '{"message":"Сессия истекла"}', 'Сессия истекла'],
    [422, 'Сумма', null],
  ])('a refused request (%i %j) is told as %j', async (status, body, text) => {
    vi.stubGlobal('fetch', async () => new Response(body, { status }));
    const failure = await infrastructureApi.saveFinanceState(ctx, { balance_kopecks: 1, payment_domain: '', public_note: '', support_comments_enabled: true, pay_url: '' }).catch((e: unknown) => e);
    expect(refusalTextOf(failure)).toBe(text);
  });

  it('sends JSON and the token on every request; 204 is no value; an empty 200 fails', async () => {
    const seen: Array<[string, string | undefined, Headers]> = [];
    const answers = [new Response(null, { status: 204 }), new Response('', { status: 200 })];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      seen.push([url, init.method, new Headers(init.headers)]);
      return answers.shift()!;
    });
    await expect(infrastructureApi.deleteObligation(ctx, 'a b/c')).resolves.toBeUndefined();
    await expect(infrastructureApi.listPosts(ctx)).rejects.toThrow();
    expect(seen.map(([u, m]) => `${m} ${u}`)).toEqual(['DELETE http://h/api/admin/infrastructure/obligations/a%20b%2Fc', 'GET http://h/api/infrastructure/posts']);
    for (const [, , headers] of seen) {
      expect(headers.get('Content-Type')).toBe('application/json');
      expect(headers.get('Authorization')).toBe('Bearer t');
    }
  });

  it('uploads one multipart "file" without a JSON content type', async () => {
    let init: RequestInit | undefined;
    vi.stubGlobal('fetch', async (_u: string, i: RequestInit) => {
      init = i;
      return new Response('{}', { status: 200 });
    });
    await infrastructureApi.uploadAttachment(ctx, 7, new File(['x'], 'чек.png', { type: 'image/png' }));
    const headers = new Headers(init!.headers);
    expect(headers.get('Content-Type')).toBeNull();
    expect(((init!.body as FormData).get('file') as File).name).toBe('чек.png');
    vi.stubGlobal('fetch', async () => new Response('', { status: 413 }));
    await expect(infrastructureApi.uploadAttachment(ctx, 7, new File(['x'], 'a.png'))).rejects.toThrow('Infrastructure upload 413');
  });

  it.each([
    ['/api/infrastructure/attachments/5/download', 'http://h/api/infrastructure/attachments/5/download'],
    ['//evil.example/x', null],
    ['@evil.example/x', 'http://h/@evil.example/x'],
    ['http://evil.example/x', null],
    ['javascript:alert(1)', null],
  ])('downloads %j only on the service origin', async (downloadUrl, expected) => {
    const seen: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      seen.push(url);
      return new Response(new Uint8Array([1, 2, 3]), { status: 200 });
    });
    const result = infrastructureApi.downloadAttachment(ctx, { download_url: downloadUrl });
    if (expected === null) {
      await expect(result).rejects.toThrow();
      expect(seen).toEqual([]);
    } else {
      expect([...(await result)]).toEqual([1, 2, 3]);
      expect(seen).toEqual([expected]);
    }
  });
});

describe('the indicator', () => {
  it('without a token makes no request and stays neutral', async () => {
    const f = vi.fn();
    vi.stubGlobal('fetch', f);
    startInfrastructureIndicatorPoll({ apiUrl: () => 'http://h', token: () => '' });
    await refreshInfrastructureIndicator();
    expect(f).not.toHaveBeenCalled();
    expect(get(infrastructureIndicator)).toEqual({ status: 'unknown', hasData: false });
  });

  it.each([
    ['{"global_status":"red_blink"}', 200, { status: 'red_blink', hasData: true }],
    ['{"global_status":"unknown"}', 200, { status: 'unknown', hasData: false }],
    ['{}', 200, { status: 'unknown', hasData: false }],
    ['nope', 500, { status: 'unknown', hasData: false }],
  ])('%s (%i)', async (body, status, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('fetch', async () => new Response(body, { status }));
    startInfrastructureIndicatorPoll({ apiUrl: () => 'http://h', token: () => 't' });
    await vi.waitFor(() => expect(get(infrastructureIndicator)).toEqual(expected));
  });

  it('starts one 60-s timer however often it is started; the later answer wins', async () => {
    vi.useFakeTimers();
    const replies = [
      { body: '{"global_status":"green"}', delay: 50 },
      { body: '{"global_status":"yellow"}', delay: 10 },
    ];
    const f = vi.fn(async () => {
      const next = replies.shift() ?? { body: '{"global_status":"red"}', delay: 0 };
      await new Promise((r) => setTimeout(r, next.delay));
      return new Response(next.body, { status: 200 });
    });
    vi.stubGlobal('fetch', f);
    const source = { apiUrl: () => 'http://h', token: () => 't' };
    startInfrastructureIndicatorPoll(source);
    startInfrastructureIndicatorPoll(source);
    expect(f).toHaveBeenCalledTimes(1);
    void refreshInfrastructureIndicator();
    await vi.advanceTimersByTimeAsync(100);
    // the first request answered last
    expect(get(infrastructureIndicator).status).toBe('green');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f).toHaveBeenCalledTimes(3);
    expect(get(infrastructureIndicator).status).toBe('red');
    stopInfrastructureIndicatorPoll();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(f).toHaveBeenCalledTimes(3);
  });
});
