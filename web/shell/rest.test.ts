import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  fetchServiceAddress,
  fetchWithTimeout,
  refusalText,
  refusalTextOf,
  resolveServiceAddress,
  serviceAddressHeaders,
  ServiceAnswerError,
  TimeoutError,
} from './rest';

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

describe('the text of a refusal', () => {
  it.each([
    [403, '{"message":"Объявления публикуют модераторы"}', 'Объявления публикуют модераторы'],
    [401, '{"detail":"  Сессия истекла "}', 'Сессия истекла'],
    [403, '{"error":"Нет доступа"}', 'Нет доступа'],
    [403, 'Только владелец', 'Только владелец'],
    [403, '"Текст в кавычках"', 'Текст в кавычках'],
    // no words of the service: the fixed text
    [403, '', 'Недостаточно прав'],
    [401, '   ', 'Недостаточно прав'],
    [403, '{"message":""}', 'Недостаточно прав'],
    [403, '{"message":42}', 'Недостаточно прав'],
    [403, '<html><body>Forbidden</body></html>', 'Недостаточно прав'],
    [403, undefined, 'Недостаточно прав'],
    // a broken JSON body is still the service's words
    [403, '{oops', '{oops'],
    // not a refusal: the form decides
    [400, '{"message":"Название: от 1 до 50 символов"}', null],
    [404, 'нет', null],
    [422, '', null],
    [500, 'Внутренняя ошибка', null],
  ])('%i %j', (status, body, text) => expect(refusalText(status, body)).toBe(text));

  it('reads a failure that carries its answer, and nothing else', () => {
    expect(refusalTextOf(new ServiceAnswerError('x', 403, '{"message":"Нельзя"}'))).toBe('Нельзя');
    expect(refusalTextOf(new ServiceAnswerError('x', 422, '{"message":"Поле"}'))).toBeNull();
    expect(refusalTextOf(new Error('403'))).toBeNull();
  });
});

describe('fetchWithTimeout', () => {
  // A loopback service whose /stall answers its headers and then never finishes the body.
  let server: Server;
  let base = '';
  beforeAll(async () => {
    server = createServer((req, res) => {
      if (req.url === '/stall') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.write('{"part":');
        return;
      }
      if (req.url === '/slow-headers') return;
      if (req.url === '/empty') {
        res.writeHead(204);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json', 'X-Kind': 'whole' });
      res.end('{"ok":true}');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    // The first fetch of a process sets up its client, slowly on a loaded machine: not timed here.
    await (await fetch(base + '/whole')).text();
  });
  afterAll(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  it('a body that stalls after its headers ends with the time-out', async () => {
    const started = Date.now();
    const res = await fetchWithTimeout(base + '/stall', {}, 1000);
    expect(res.status).toBe(200);
    const reading = res.json();
    await expect(reading).rejects.toBeInstanceOf(TimeoutError);
    await expect(reading).rejects.toThrow('Превышено время ожидания (1000 мс)');
    expect(Date.now() - started).toBeLessThan(4000);
  });

  it('headers that never come end with the time-out', async () => {
    await expect(fetchWithTimeout(base + '/slow-headers', {}, 300)).rejects.toBeInstanceOf(TimeoutError);
  });

  it('a whole answer keeps its status, headers and body; an answer without a body stays one', async () => {
    const res = await fetchWithTimeout(base + '/whole', {}, 5000);
    expect([res.status, res.headers.get('X-Kind'), await res.json()]).toEqual([200, 'whole', { ok: true }]);
    const empty = await fetchWithTimeout(base + '/empty', {}, 5000);
    expect([empty.status, await empty.text()]).toEqual([204, '']);
  });
});
