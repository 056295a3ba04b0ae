// Size, position and layout of the floating passport card, and which openings reload it.
export interface Size { width: number; height: number }
export interface Point { x: number; y: number }
export interface LayoutFlags { compact: boolean; tight: boolean; ultraCompact: boolean }

export const CARD_MIN_WIDTH = 620;
export const CARD_MIN_HEIGHT = 520;
const EDGE = 12;

export function layoutFlags(width: number): LayoutFlags {
  return { compact: width < 900, tight: width < 720, ultraCompact: width < 560 };
}

export function defaultCardSize(innerWidth: number, innerHeight: number): Size {
  const maxWidth = Math.max(520, innerWidth - 24);
  const maxHeight = Math.max(420, innerHeight - 24);
  return {
    width: Math.min(maxWidth, Math.max(Math.round(innerWidth * 0.74), Math.min(1180, maxWidth))),
    height: Math.min(maxHeight, Math.max(Math.round(innerHeight * 0.86), Math.min(820, maxHeight))),
  };
}

export function clampCardPosition(pos: Point, size: Size, innerWidth: number, innerHeight: number): Point {
  const clamp = (v: number, max: number) => Math.min(Math.max(v, EDGE), Math.max(EDGE, max));
  return { x: clamp(pos.x, innerWidth - size.width - EDGE), y: clamp(pos.y, innerHeight - size.height - EDGE) };
}

/** The stored size after the window was resized: only a size beyond the new limits shrinks. */
export function sizeWithinWindow(size: Size, innerWidth: number, innerHeight: number): { size: Size; flags: LayoutFlags } {
  const limitWidth = Math.max(360, innerWidth - 32);
  const limitHeight = Math.max(280, innerHeight - 32);
  let next = size;
  if (size.width > limitWidth || size.height > limitHeight) {
    next = {
      width: Math.min(size.width || limitWidth, limitWidth),
      height: Math.min(size.height || limitHeight, limitHeight),
    };
  }
  return { size: next, flags: layoutFlags(next.width || limitWidth) };
}

export const openingKey = (username: string, userId: unknown) =>
  `${username}::${userId === undefined || userId === null ? '' : String(userId)}`;

export interface Shown { key: string; username: string; userId: string }

/**
 * What an opening does: null when the card stays closed or loads nothing, else the member to
 * show and whether the profile must be loaded again (a new member, or the first opening after
 * a close); the same member only moves the card.
 */
export function planOpening(
  request: { isOpen: boolean; username: string; user_id?: unknown },
  shown: Shown,
): { shown: Shown; reload: boolean } | 'closed' | null {
  if (!request.isOpen) return 'closed';
  if (!request.username) return null;
  const userId = request.user_id === undefined || request.user_id === null ? '' : String(request.user_id);
  const key = openingKey(request.username, request.user_id);
  const reload = key !== shown.key || request.username !== shown.username || userId !== shown.userId;
  return { shown: { key, username: request.username, userId }, reload };
}
