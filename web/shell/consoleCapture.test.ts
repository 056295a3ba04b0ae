// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import {
  argumentText,
  captureConsoleEntry,
  closeTestLog,
  filterTestLog,
  openTestLog,
  silenceProductionConsole,
  testLogEntries,
  testLogOpen,
  toggleTestLog,
  type ConsoleLogEntry,
} from './consoleCapture';

const T0 = Date.UTC(2026, 0, 10, 11, 5, 9);
const list = () => get(testLogEntries);

let printed: Array<[string, unknown[]]>;
const real = { log: console.log, info: console.info, warn: console.warn, error: console.error, debug: console.debug };
beforeEach(() => {
  printed = [];
  for (const level of ['log', 'info', 'warn', 'error'] as const) console[level] = (...args: unknown[]) => printed.push([level, args]);
  closeTestLog();
});
afterEach(() => {
  closeTestLog();
  Object.assign(console, real);
  delete globalThis.__corvaneProductionConsoleMuted;
});

describe('entries', () => {
  it('merges repeats of the newest entry and keeps interleaved ones apart', () => {
    for (let i = 0; i < 5; i += 1) captureConsoleEntry('warn', ['⚠️ то же самое'], T0 + i * 1000);
    expect(list()).toHaveLength(1);
    expect(list()[0]).toMatchObject({ count: 5, atMs: T0 + 4000, id: 1 });
    captureConsoleEntry('warn', ['другое'], T0 + 5000);
    captureConsoleEntry('warn', ['⚠️ то же самое'], T0 + 6000);
    expect(list().map((e) => [e.message, e.count])).toEqual([['⚠️ то же самое', 5], ['другое', 1], ['⚠️ то же самое', 1]]);
    captureConsoleEntry('error', ['другое'], T0 + 7000);
    expect(list()).toHaveLength(4);
  });

  it('keeps the newest 100 and drops entries older than 10 minutes at the next capture', () => {
    for (let i = 1; i <= 101; i += 1) captureConsoleEntry('log', [`строка ${i}`], T0 + i);
    expect(list()).toHaveLength(100);
    expect(list()[0].message).toBe('строка 2');
    captureConsoleEntry('log', ['поздно'], T0 + 50 + 10 * 60 * 1000);
    expect(list().map((e) => e.message)).toEqual([...Array.from({ length: 52 }, (_, i) => `строка ${i + 50}`), "поздно"]);
  });

  it('cuts message and details, and drops empty arguments', () => {
    captureConsoleEntry('log', ['', 'м'.repeat(700), '', 'д'.repeat(5000)], T0);
    expect(list()[0].message).toHaveLength(600);
    expect(list()[0].details).toHaveLength(4000);
    captureConsoleEntry('log', ['', ''], T0);
    captureConsoleEntry('log', [], T0);
    expect(list()).toHaveLength(1);
  });

  it.each([
    ['A line from YouTube', 'external'],
    ['Failed to load resource: 404', 'external'],
    ["Cannot read properties of undefined (reading 'plugins')", 'external'],
    ['https://vk.com/video_ext.php?oid=1', 'external'],
    ['Обычная строка', 'app'],
  ])('%j is %s', (text, source) => {
    captureConsoleEntry('warn', [text], T0);
    expect(list()[0].source).toBe(source);
  });

  it('formats the local time in the Russian form', () => {
    captureConsoleEntry('info', ['x'], T0);
    expect(list()[0].time).toMatch(/^\d\d:\d\d:\d\d$/);
  });
});

describe('argument texts', () => {
  it('gives an error with an empty message its name and stack', () => {
    const error = new TypeError('');
    error.stack = 'TypeError\n    at f (x.js:1:1)';
    expect(argumentText(error)).toBe('TypeError\nTypeError\n    at f (x.js:1:1)');
  });

  it.each([
    [null, 'null'],
    [undefined, 'undefined'],
    [12.5, '12.5'],
    [false, 'false'],
    [{ a: [1] }, '{\n  "a": [\n    1\n  ]\n}'],
  ])('%j → %j', (value, text) => {
    expect(argumentText(value)).toBe(text);
  });

  it('falls back to the plain form and then to a placeholder', () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(argumentText(circular)).toBe('[object Object]');
    const hostile = { toJSON() { throw new Error('no'); }, toString() { throw new Error('no'); } };
    expect(argumentText(hostile)).toBe('[unserializable value]');
  });
});

describe('the capture on the console', () => {
  it('captures while open: log silent, warn printed; nothing once closed', () => {
    silenceProductionConsole();
    console.log('тихо');
    expect(printed).toEqual([]);
    openTestLog();
    console.log('записано');
    console.warn('видно', 1);
    expect(printed).toEqual([['warn', ['видно', 1]]]);
    expect(list().map((e) => [e.level, e.message, e.details])).toEqual([['log', 'записано', ''], ['warn', 'видно', '1']]);
    closeTestLog();
    console.warn('после');
    console.log('после');
    expect(list()).toEqual([]);
    expect(printed.at(-1)).toEqual(['warn', ['после']]);
    expect(printed.filter(([l]) => l === 'log')).toEqual([]);
  });

  it('captures window errors and unhandled rejections', () => {
    openTestLog();
    window.dispatchEvent(new ErrorEvent('error', { message: 'Boom', filename: 'app.js' }));
    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown };
    rejection.reason = 'причина';
    window.dispatchEvent(rejection);
    expect(list().map((e) => [e.level, e.message, e.details])).toEqual([
      ['error', 'Boom', 'app.js\nwindow.onerror'],
      ['error', 'Unhandled promise rejection', 'причина'],
    ]);
  });

  it('cannot loop: a console call from a subscriber goes to the saved function only', async () => {
    openTestLog();
    const stop = testLogEntries.subscribe((entries: ConsoleLogEntry[]) => {
      if (entries.length) console.warn('redraw of', entries.length);
    });
    console.error('одна');
    await new Promise((r) => setTimeout(r, 0));
    stop();
    expect(list().map((e) => e.message)).toEqual(['одна']);
    expect(printed).toEqual([['error', ['одна']], ['warn', ['redraw of', 1]]]);
  });

  it('F9 twice: open, closed, and empty when opened again', () => {
    toggleTestLog();
    console.warn('x');
    expect(get(testLogOpen)).toBe(true);
    toggleTestLog();
    expect(get(testLogOpen)).toBe(false);
    toggleTestLog();
    expect(list()).toEqual([]);
  });
});

describe('filters', () => {
  it('show the chosen entries newest first', () => {
    captureConsoleEntry('error', ['a'], T0);
    captureConsoleEntry('warn', ['youtube b'], T0);
    captureConsoleEntry('log', ['c'], T0);
    const pick = (f: Parameters<typeof filterTestLog>[1]) => filterTestLog(list(), f).map((e) => e.message);
    expect(pick('all')).toEqual(['c', 'youtube b', 'a']);
    expect(pick('app')).toEqual(['c', 'a']);
    expect(pick('external')).toEqual(['youtube b']);
    expect(pick('errors')).toEqual(['a']);
  });
});

