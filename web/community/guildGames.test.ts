import { expect, test } from 'vitest';
import { guildGameSubtitle, lastLaunchText, playerCountText } from './guildGames';

test.each([
  [1, 'член'], [2, 'члена'], [5, 'членов'], [11, 'членов'], [21, 'член'], [22, 'члена'], [111, 'членов'], [112, 'членов'],
  [undefined, 'членов'], ['x', 'членов'], [-4, 'членов'], [2.9, 'члена'],
])('player count %j takes %s', (n, word) => expect(playerCountText(n)).toMatch(new RegExp(` ${word} гильдии$`)));

test('the count is whole and never negative', () => {
  expect(playerCountText(-4)).toBe('Играло 0 членов гильдии');
  expect(playerCountText('3.7')).toBe('Играло 3 члена гильдии');
});

test.each([
  [{ metadata_json: { genre: ['A', 'B', 'C', 'D'], platforms: ['P', 7, 'Q', 'R'] }, source_kind: 'igromania' }, 'A · B · P · Q'],
  [{ metadata_json: null, source_kind: 'igromania' }, 'Игромания'],
  [{ metadata_json: { genre: [] }, source_kind: 'manual' }, 'Ручная карточка'],
  [{ source_kind: 'steam' }, 'Карточка игры'],
])('subtitle %#', (game, text) => expect(guildGameSubtitle(game)).toBe(text));

test.each([[undefined], [''], ['never']])('no last launch for %j', (at) => expect(lastLaunchText(at)).toBe(''));
test('last launch has the Russian date and a two-digit time', () => {
  expect(lastLaunchText('2026-03-01T09:05:00Z')).toMatch(/^Последний запуск: \d{2}\.\d{2}\.2026 \d{2}:\d{2}$/);
});
