// Where a bridge window must lie: an invisible fixed dock surface over the visible part of the
// bridge panel, four corner anchors inside it, and the rectangle between their inner corners,
// converted to the device pixels the native positioning expects.

export const BRIDGE_MIN_RECT_PX = 32;
export const BRIDGE_OFFSCREEN_LIMIT_PX = -90000;
export const BRIDGE_DPI_THRESHOLD = 1.01;
export const BRIDGE_MARKER_SIZE_PX = 301;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface UsableRect extends Rect {
  right: number;
  bottom: number;
}

export interface BridgeRuntimeRect extends Rect {
  cssLeft: number;
  cssTop: number;
  cssWidth: number;
  cssHeight: number;
  devicePixelRatio: number;
  normalizedByDpi: boolean;
}

type Box = { left: number; top: number; width: number; height: number; right?: number; bottom?: number } | null | undefined;
type Measurable = { getBoundingClientRect(): DOMRect | Box } | null | undefined;

/** A rectangle the docking may use: bigger than 32 px both ways and not parked off screen. */
export function usableElementRect(r: Box): UsableRect | null {
  if (!r) return null;
  if (!(r.width > BRIDGE_MIN_RECT_PX) || !(r.height > BRIDGE_MIN_RECT_PX)) return null;
  if (r.left <= BRIDGE_OFFSCREEN_LIMIT_PX || r.top <= BRIDGE_OFFSCREEN_LIMIT_PX) return null;
  return { left: r.left, top: r.top, width: r.width, height: r.height, right: r.right ?? r.left + r.width, bottom: r.bottom ?? r.top + r.height };
}

/** The dock surface's inline style over the panel's visible part, or "" (it stays parked). */
export function computeDockSurfaceStyle(panel: Measurable, width: number, height: number): string {
  if (!panel) return '';
  const r = panel.getBoundingClientRect();
  if (!r) return '';
  const right0 = r.right ?? r.left + r.width;
  const bottom0 = r.bottom ?? r.top + r.height;
  const left = Math.round(Math.max(0, r.left));
  const top = Math.round(Math.max(0, r.top));
  const right = Math.round(Math.min(width, right0));
  const bottom = Math.round(Math.min(height, bottom0));
  const w = Math.max(0, right - left);
  const h = Math.max(0, bottom - top);
  if (w < BRIDGE_MIN_RECT_PX || h < BRIDGE_MIN_RECT_PX) return '';
  return `left:${left}px;top:${top}px;width:${w}px;height:${h}px;`;
}

type Corner = { x: number; y: number };

function innerCorner(surface: UsableRect | null, anchor: Measurable, which: 'tl' | 'tr' | 'bl' | 'br'): Corner | null {
  if (!surface || !anchor) return null;
  const r = anchor.getBoundingClientRect();
  if (!r || !(r.width > 0) || !(r.height > 0)) return null;
  const right = r.right ?? r.left + r.width;
  const bottom = r.bottom ?? r.top + r.height;
  switch (which) {
    case 'tl':
      return { x: right, y: bottom };
    case 'tr':
      return { x: r.left, y: bottom };
    case 'bl':
      return { x: right, y: r.top };
    default:
      return { x: r.left, y: r.top };
  }
}

export interface AnchorInput {
  dockSurfaceRect: UsableRect | null;
  cardElement: Measurable;
  anchorsEverMounted: boolean;
  anchorTopLeft: Measurable;
  anchorTopRight: Measurable;
  anchorBottomLeft: Measurable;
  anchorBottomRight: Measurable;
}

/** The target between the anchors' inner corners; once they worked, never a coarser fallback. */
export function computeBridgeAnchorRect(input: AnchorInput): { rect: Rect | null; anchorsEverMounted: boolean } {
  const s = input.dockSurfaceRect;
  const tl = innerCorner(s, input.anchorTopLeft, 'tl');
  const tr = innerCorner(s, input.anchorTopRight, 'tr');
  const bl = innerCorner(s, input.anchorBottomLeft, 'bl');
  const br = innerCorner(s, input.anchorBottomRight, 'br');
  if (tl && tr && bl && br) {
    const left = Math.round(Math.max(tl.x, bl.x));
    const top = Math.round(Math.max(tl.y, tr.y));
    const right = Math.round(Math.min(tr.x, br.x));
    const bottom = Math.round(Math.min(bl.y, br.y));
    const width = Math.max(BRIDGE_MIN_RECT_PX, right - left);
    const height = Math.max(BRIDGE_MIN_RECT_PX, bottom - top);
    if (width > BRIDGE_MIN_RECT_PX && height > BRIDGE_MIN_RECT_PX) return { rect: { left, top, width, height }, anchorsEverMounted: true };
  }
  if (input.anchorsEverMounted) return { rect: null, anchorsEverMounted: true };
  const fallback = s ?? usableElementRect(input.cardElement?.getBoundingClientRect());
  if (!fallback) return { rect: null, anchorsEverMounted: false };
  return {
    rect: {
      left: Math.round(fallback.left),
      top: Math.round(fallback.top),
      width: Math.round(Math.max(BRIDGE_MIN_RECT_PX, fallback.width)),
      height: Math.round(Math.max(BRIDGE_MIN_RECT_PX, fallback.height)),
    },
    anchorsEverMounted: false,
  };
}

/** The target in device pixels (a ratio of 1.01 or less is left out). */
export function convertViewportToRuntimeRect(rect: Rect, ratio: number = typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1): BridgeRuntimeRect {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  const apply = r > BRIDGE_DPI_THRESHOLD;
  const scale = (v: number) => (apply ? Math.round(v * r) : v);
  return {
    left: scale(rect.left),
    top: scale(rect.top),
    width: Math.max(BRIDGE_MIN_RECT_PX, scale(rect.width)),
    height: Math.max(BRIDGE_MIN_RECT_PX, scale(rect.height)),
    cssLeft: rect.left,
    cssTop: rect.top,
    cssWidth: rect.width,
    cssHeight: rect.height,
    devicePixelRatio: r,
    normalizedByDpi: apply,
  };
}

/** A new bridge window opens as a 301 px square at the target's corner (80, 80 without one). */
export function bridgeLaunchRect(rect: Rect | null | undefined): Rect {
  if (!rect) return { left: 80, top: 80, width: BRIDGE_MARKER_SIZE_PX, height: BRIDGE_MARKER_SIZE_PX };
  return { left: rect.left, top: rect.top, width: BRIDGE_MARKER_SIZE_PX, height: BRIDGE_MARKER_SIZE_PX };
}
