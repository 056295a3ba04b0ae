// @vitest-environment happy-dom
import { beforeEach, expect, it } from 'vitest';
import { plainText } from './windowsToasts';

beforeEach(() => {
  (globalThis as Record<string, unknown>).__hooked = undefined;
});

it.each([
  ['<p>Привет</p>', 'Привет'],
  ['  <b>Важно</b>: <i>сбор</i> в 20:00 ', 'Важно: сбор в 20:00'],
  ['<img src="x.png">', '<img src="x.png">'],
  ['a < b > c', 'a < b > c'],
  ['2 <3', '2 <3'],
  [null, ''],
  [42, '42'],
])('plain text of %j is %j', (input, text) => {
  expect(plainText(input)).toBe(text);
});

it('markup is parsed inertly: handlers in it never run', async () => {
  const text = plainText('<img src="no-such.png" onerror="globalThis.__hooked = 1"><p>текст</p>');
  await new Promise((r) => setTimeout(r, 50));
  expect(text).toBe('текст');
  expect((globalThis as Record<string, unknown>).__hooked).toBeUndefined();
});
