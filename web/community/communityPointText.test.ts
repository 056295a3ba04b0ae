import { describe, expect, test } from 'vitest';
import { durationText, readDurationHours, remainingText, repairAnnouncementMarkup, russianCount, timeText, voteLine } from './communityPointText';

test.each([
  [1, 'a'], [2, 'b'], [4, 'b'], [5, 'c'], [11, 'c'], [12, 'c'], [14, 'c'], [21, 'a'], [22, 'b'], [111, 'c'], [112, 'c'], [0, 'c'], [-1, 'a'],
])('russianCount(%i)', (n, word) => expect(russianCount(n, 'a', 'b', 'c')).toBe(word));

describe('duration', () => {
  test.each([
    [0, 1], [1000, 720], ['', 1], ['abc', 24], [2.6, 3], ['48', 48],
  ])('typed %j reads %i', (typed, hours) => expect(readDurationHours(typed)).toBe(hours));
  test.each([
    [24, '1 день'], [25, '1 день 1 час'], [48, '2 дня'], [720, '30 дней'], [5, '5 часов'], [1, '1 час'], [22, '22 часа'], [NaN, '1 час'],
  ])('%i hours: %s', (hours, text) => expect(durationText(hours)).toBe(text));
});

describe('remaining time', () => {
  const now = Date.parse('2026-03-01T12:00:00Z');
  const at = (ms: number) => new Date(now + ms).toISOString();
  test.each([
    [90 * 60_000, 'Осталось 1 час, 30 минут'],
    [61_000, 'Осталось 2 минуты'],
    [25 * 3600_000, 'Осталось 1 день, 1 час, 0 минут'],
    [1, 'Осталось 1 минута'],
    [0, 'завершено'],
    [-5000, 'завершено'],
  ])('%i ms left: %s', (ms, text) => expect(remainingText(at(ms), now)).toBe(text));
  test('an unreadable end gives nothing; a vote line after the end reads "завершено"', () => {
    expect(remainingText('soon', now)).toBe('');
    expect(voteLine({ ends_at: at(-1), is_active: true }, now)).toBe('завершено');
    expect(voteLine({ ends_at: at(3600_000), is_active: true }, now)).toMatch(/^до .+ · Осталось 1 час, 0 минут$/);
    expect(timeText('')).toBe('');
    expect(timeText('not a time')).toBe('not a time');
  });
});

describe('announcement markup', () => {
  test('entities escaped twice are repaired in order, each step on the result of the one before', () => {
    expect(repairAnnouncementMarkup('a&amp;nbsp;b&amp;#xa0;c&amp;amp;lt;d&amp;#39;')).toBe('a&nbsp;b&#xA0;c&lt;d&#39;');
  });
  // The cleaning runs in real Chromium (tests/browser/community.test.mjs): DOMPurify needs a real DOM.
});
