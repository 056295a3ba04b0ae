import { describe, expect, it } from 'vitest';
import { fetchServiceAddress, resolveServiceAddress, serviceAddressHeaders } from './rest';

const origin = 'http://127.0.0.1:8080/';

describe('service-given addresses', () => {
  it.each([
    ['/uploads/a.png', 'http://127.0.0.1:8080/uploads/a.png', true],
    ['uploads/a.png', 'http://127.0.0.1:8080/uploads/a.png', true],
    ['http://127.0.0.1:8080/x?y=1', 'http://127.0.0.1:8080/x?y=1', true],
    ['//127.0.0.1:8080/x', 'http://127.0.0.1:8080/x', true],
    // another port or host is another origin: no token
    ['http://127.0.0.1:9090/x', 'http://127.0.0.1:9090/x', false],
    ['https://127.0.0.1:8080/x', 'https://127.0.0.1:8080/x', false],
    ['//cdn.example.org/x', 'http://cdn.example.org/x', false],
    ['http://127.0.0.1:8080@evil.example/x', 'http://127.0.0.1:8080@evil.example/x', false],
  ])('%s', (address, url, sameOrigin) => {
    expect(resolveServiceAddress(origin, address)).toEqual({ url, sameOrigin });
  });

  it.each(['', '   ', 'javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x'])('refuses %j', (address) => {
    expect(resolveServiceAddress(origin, address)).toBeNull();
    expect(serviceAddressHeaders(origin, address, 't')).toEqual({});
  });

  it('sends the token only to the service', async () => {
    const seen: Array<[string, string | null]> = [];
    const f = (async (url: string, init: RequestInit) => {
      seen.push([url, new Headers(init.headers).get('Authorization')]);
      return new Response('');
    }) as unknown as typeof fetch;
    await fetchServiceAddress(origin, '/a', 'tok', {}, f);
    await fetchServiceAddress(origin, 'http://other.test/a', 'tok', { headers: { Authorization: 'Bearer leak' } }, f);
    expect(seen).toEqual([
      ['http://127.0.0.1:8080/a', 'Bearer tok'],
      ['http://other.test/a', null],
    ]);
    await expect(fetchServiceAddress(origin, 'javascript:x', 'tok', {}, f)).rejects.toThrow('Недопустимый адрес');
  });
});
