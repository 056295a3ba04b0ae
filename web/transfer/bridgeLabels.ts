// The bridge panel's formatters.
import { clockTime } from '$shell/consoleCapture';
import type { Rect } from './bridgeGeometry';

/** "width×height @ left, top", or "—". */
export function formatBounds(r: Rect | null | undefined): string {
  if (!r) return '—';
  return `${r.width}×${r.height} @ ${r.left}, ${r.top}`;
}

/** The local time of day (24-hour clock, with seconds), or "—". */
export function formatTimestamp(at: number | null | undefined): string {
  if (at === null || at === undefined || !Number.isFinite(at)) return '—';
  return Number.isNaN(new Date(at).getTime()) ? '—' : clockTime(at);
}
