import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildDiagnosticFrame,
  handleRemoteClientDiagnostic,
  sanitizeDiagnosticValue,
  sendClientDiagnostic,
  sendSfuDiagnostic,
  useDiagnosticSocket,
} from './remoteDiagnostics';

describe('sanitising', () => {
  it('bounds depth, lists, members, names and texts', () => {
    const wide = Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`m${i}`, i]));
    const out = sanitizeDiagnosticValue({
      deep: { a: { b: { c: 1 } } },
      list: Array.from({ length: 30 }, (_, i) => i),
      wide,
      ['n'.repeat(130)]: 'x',
      long: 'т'.repeat(1300),
      absent: undefined,
    }) as Record<string, unknown>;
    expect(out.deep).toEqual({ a: { b: { c: '[truncated-depth]' } } });
    expect(out.list).toHaveLength(24);
    expect(Object.keys(out.wide as object)).toHaveLength(64);
    expect(out['n'.repeat(120)]).toBe('x');
    expect(out.long).toBe(`${'т'.repeat(1200)}…`);
    expect(out.absent).toBeNull();
  });

  it('reduces an error to its five members with eight stack lines', () => {
    const error = Object.assign(new Error('упало'), { status: 502, code: 'E_SFU' });
    error.stack = Array.from({ length: 12 }, (_, i) => `line ${i}`).join('\n');
    expect(sanitizeDiagnosticValue(error)).toEqual({ name: 'Error', message: 'упало', status: 502, code: 'E_SFU', stack: Array.from({ length: 8 }, (_, i) => `line ${i}`).join('\n') });
  });

  it('masks secrets by member name at any depth and token parameters inside texts', () => {
    const out = sanitizeDiagnosticValue({
      Token: 'abc',
      nested: { credentials: { username: 'u', credential: 'p' }, API_KEY: 'k', list: [{ password: 'p', Authorization: 'Bearer x' }] },
      refresh_token: 'r',
      url: 'wss://sfu.example/rtc?access_token=eyJhbGci&auto_subscribe=1',
      other: 'https://x/y?a=1&token=s3cr3t#f',
      tokenCount: 3,
    });
    expect(out).toEqual({
      Token: '[redacted]',
      nested: { credentials: '[redacted]', API_KEY: '[redacted]', list: [{ password: '[redacted]', Authorization: '[redacted]' }] },
      refresh_token: '[redacted]',
      url: 'wss://sfu.example/rtc?access_token=[redacted]&auto_subscribe=1',
      other: 'https://x/y?a=1&token=[redacted]#f',
      tokenCount: 3,
    });
  });

  it('lays the reporter members over the caller data', () => {
    const frame = buildDiagnosticFrame('voice-room-sfu', 'connect', 'warn', { reporterUserId: 'fake', x: 1 }, { userId: '7', apiUrl: 'http://s', pageUrl: 'http://p/chat', now: new Date(Date.UTC(2026, 0, 1)) });
    expect(frame).toEqual({
      type: 'client_diagnostic_log',
      category: 'voice-room-sfu',
      event: 'connect',
      level: 'warn',
      client_timestamp: '2026-01-01T00:00:00.000Z',
      data: { reporterUserId: '7', x: 1, reporterApiUrl: 'http://s', reporterPageUrl: 'http://p/chat' },
    });
  });
});

describe('sending', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    vi.restoreAllMocks();
  });

  it('sends one text frame on an open socket and drops silently otherwise', () => {
    const sent: string[] = [];
    const socket = { readyState: 1, send: (d: string) => sent.push(d) };
    stop = useDiagnosticSocket({ socket: () => socket, userId: () => '5', apiUrl: () => 'http://s' });
    sendSfuDiagnostic('info', 'token response', { token: 't' });
    const frame = JSON.parse(sent[0]);
    expect([frame.category, frame.event, frame.level, frame.data.token, frame.data.reporterUserId]).toEqual(['voice-room-sfu', 'token response', 'info', '[redacted]', '5']);
    socket.readyState = 3;
    const warn = vi.spyOn(console, 'warn');
    sendClientDiagnostic('client', 'x', 'info', {});
    expect(sent).toHaveLength(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('writes a warning when the send throws and lets the caller go on', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    stop = useDiagnosticSocket({ socket: () => ({ readyState: 1, send: () => { throw new Error('closing'); } }), userId: () => '', apiUrl: () => '' });
    expect(() => sendClientDiagnostic('client', 'x', 'warn', null)).not.toThrow();
    expect(warn).toHaveBeenCalledWith('[client-diagnostic] failed to send remote diagnostic', expect.objectContaining({ category: 'client', event: 'x', error: expect.objectContaining({ message: 'closing' }) }));
  });
});

describe('printing a relayed diagnostic', () => {
  it.each([
    [{ level: 'warn', source_user_id: '5', category: 'voice-room-sfu', event: 'connect error', data: { a: 1 } }, 'warn', { sourceUserId: '5', isCurrentUser: true, category: 'voice-room-sfu', event: 'connect error', level: 'warn', data: { a: 1 } }],
    [{ level: 'error', source_user_id: '6' }, 'warn', { isCurrentUser: false, level: 'error' }],
    [{ level: 3, category: null }, 'info', { sourceUserId: '', isCurrentUser: false, category: 'client', event: 'unknown', level: 'info', clientTimestamp: '', serverReceivedAt: '', data: null }],
  ])('%j prints as %s', (frame, method, record) => {
    const log = { info: vi.fn(), warn: vi.fn() };
    handleRemoteClientDiagnostic(frame, '5', log);
    expect(log[method as 'info' | 'warn']).toHaveBeenCalledWith('[remote-client-diagnostic]', expect.objectContaining(record));
  });
});
