import { describe, expect, test } from 'vitest';
import { BDO_CARD_HEIGHT, bdoCardWidth, GAME_CARD_HEIGHT, GAME_CARD_WIDTH, gameSourceLabel, placeCard, presenceInitials } from './badgeCards';

test.each([
  ['Mount and Blade', 'MA'],
  ['witcher', 'WI'],
  ['  ', 'G'],
  ['', 'G'],
  ['x', 'X'],
  ['ёж  в   тумане', 'ЁВ'],
])('presenceInitials(%j) = %s', (name, initials) => expect(presenceInitials(name)).toBe(initials));

describe('card placement', () => {
  const badge = (left: number, top: number) => ({ left, top, bottom: top + 20 });
  test.each([
    // [window, badge, card kind, expected {left, top, width}]
    ['below the badge', { width: 1280, height: 800 }, badge(100, 100), 'bdo', { left: 100, top: 130, width: 420 }],
    ['narrow window: 340 wide', { width: 500, height: 800 }, badge(100, 100), 'bdo', { left: 100, top: 130, width: 340 }],
    ['near the right edge: 12 px inside', { width: 1280, height: 800 }, badge(1250, 100), 'bdo', { left: 1280 - 420 - 12, top: 130, width: 420 }],
    ['left of the window: 12', { width: 1280, height: 800 }, badge(-40, 100), 'game', { left: 12, top: 130, width: 278 }],
    ['5 px above the bottom: above the badge', { width: 1280, height: 800 }, badge(100, 775), 'bdo', { left: 100, top: 775 - 190 - 10, width: 420 }],
    ['no room either way: 12 from the top', { width: 1280, height: 150 }, badge(100, 60), 'bdo', { left: 100, top: 12, width: 420 }],
    ['window narrower than the card', { width: 200, height: 800 }, badge(50, 100), 'game', { left: 16, top: 130, width: 172 }],
  ])('%s', (_name, win, at, kind, expected) => {
    const placed = kind === 'bdo' ? placeCard(at, win, bdoCardWidth(win.width), BDO_CARD_HEIGHT) : placeCard(at, win, GAME_CARD_WIDTH, GAME_CARD_HEIGHT);
    expect(placed).toEqual(expected);
  });
});

test.each([
  [{ source_kind: 'igromania', source_url: null }, ''],
  [{ source_kind: 'manual', source_url: 'http://127.0.0.1/g' }, 'Игромания'],
  [{ source_kind: 'manual', source_url: '' }, 'Ручная карточка'],
  [{ source_kind: 'other' }, ''],
])('source line of %j: %j', (game, label) => expect(gameSourceLabel(game)).toBe(label));
