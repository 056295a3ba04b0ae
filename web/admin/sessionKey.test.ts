import { describe, expect, it } from 'vitest';
import { SessionKey } from './sessionKey';

describe('SessionKey', () => {
  it('accepts a session once, refuses incomplete ones and takes any changed part', () => {
    const key = new SessionKey();
    const steps: Array<[string, string, string[], boolean]> = [
      ['', 'tok', [], false],
      ['http://svc', '', [], false],
      ['http://svc', 'tok', ['admin'], true],
      ['http://svc', 'tok', ['admin'], false],
      ['http://svc', 'tok', ['super-admin'], true],
      ['http://svc', 'tok2', ['super-admin'], true],
      ['http://other', 'tok2', ['super-admin'], true],
      ['', '', [], false],
      ['http://other', 'tok2', ['super-admin'], false],
    ];
    for (const [url, token, more, expected] of steps) expect([url, token, more, key.changed(url, token, ...more)]).toEqual([url, token, more, expected]);
    expect(key.current).toBe('http://other::tok2::super-admin');
  });
});
