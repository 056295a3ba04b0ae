import { expect, test } from 'vitest';
import { guildGameCards, guildGameSubtitle, lastLaunchText, playerCountText, type PopularGame } from './guildGames';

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

test.each([
  '2026-03-01T09:05:00Z', '2026-12-31T23:59:59.999Z', '2026-01-09T00:00:00Z', '2025-07-15T12:30:00+03:00', '2030-10-10T10:10:10Z',
])('last launch %s reads as the Russian date and time formats would write it', (at) => {
  const date = new Date(at);
  const day = new Intl.DateTimeFormat('ru-RU').format(date);
  const time = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' }).format(date);
  expect(lastLaunchText(at)).toBe(`Последний запуск: ${day} ${time}`);
});

test('the cards carry the rank, the fallbacks and the texts in the order of the answer', () => {
  const game = (id: number, more: Partial<PopularGame> = {}): PopularGame => ({
    game_id: id, display_name: `Игра ${id}`, image_url: null, description: null, source_kind: 'manual', source_url: null, player_count: 1, ...more,
  });
  const [a, b] = guildGameCards([game(7), game(3, { image_url: '/uploads/g.png', description: 'Про игру', source_kind: 'igromania', player_count: 22, last_seen_at: 'x' })]);
  expect(a).toMatchObject({ rank: '#1', coverLabel: 'Открыть изображение: Игра 7', image: '/photo/games.png', sourceLabel: 'Ручная карточка', players: 'Играло 1 член гильдии', subtitle: 'Ручная карточка', description: 'Описание пока не заполнено.', lastLaunch: '' });
  expect(b).toMatchObject({ rank: '#2', image: '/uploads/g.png', sourceLabel: 'Игромания', players: 'Играло 22 члена гильдии', subtitle: 'Игромания', description: 'Про игру' });
  expect(b.game.game_id).toBe(3);
});
