import { expect, test } from 'vitest';
import { formatTimestamp } from './bridgeLabels';

test.each([null, undefined, Number.NaN, Number.POSITIVE_INFINITY, 9e15])('no time for %s', (at) => expect(formatTimestamp(at)).toBe('—'));

test.each([0, Date.UTC(2026, 11, 16, 9, 5, 7), Date.UTC(2026, 0, 1, 23, 59, 59, 999)])('%s reads as the Russian time of day with seconds', (at) => {
  expect(formatTimestamp(at)).toBe(new Date(at).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false }));
  expect(formatTimestamp(at)).toMatch(/^\d{2}:\d{2}:\d{2}$/);
});
