// Where a presence badge's card opens, and the initials of a game without a picture.

export const CARD_MARGIN = 12;
const GAP = 10;

export interface BadgeRect {
  left: number;
  top: number;
  bottom: number;
}

export interface CardPlacement {
  left: number;
  top: number;
  width: number;
}

/** Below the badge, kept inside the window; above it when there is no room below. */
export function placeCard(badge: BadgeRect, win: { width: number; height: number }, preferredWidth: number, height: number): CardPlacement {
  const width = Math.min(preferredWidth, win.width - 28);
  const left = Math.min(Math.max(badge.left, CARD_MARGIN), Math.max(CARD_MARGIN, win.width - width - CARD_MARGIN));
  let top = badge.bottom + GAP;
  if (top + height > win.height - CARD_MARGIN) top = Math.max(CARD_MARGIN, badge.top - height - GAP);
  return { left, top, width };
}

export const bdoCardWidth = (windowWidth: number) => (windowWidth <= 520 ? 340 : 420);
export const BDO_CARD_HEIGHT = 190;
export const GAME_CARD_WIDTH = 278;
export const GAME_CARD_HEIGHT = 122;

export function presenceInitials(name: unknown): string {
  const trimmed = typeof name === 'string' ? name.trim() : '';
  const words = trimmed.split(/\s+/).filter(Boolean);
  const text = words.length >= 2 ? [...words[0]][0] + [...words[1]][0] : [...trimmed].slice(0, 2).join('') || 'G';
  return text.toUpperCase();
}

/** "Игромания" for a game with a page there, "Ручная карточка" for a manual one, else nothing. */
export function gameSourceLabel(game: { source_url?: unknown; source_kind?: unknown }): string {
  if (typeof game.source_url === 'string' && game.source_url.trim() !== '') return 'Игромания';
  return game.source_kind === 'manual' ? 'Ручная карточка' : '';
}
