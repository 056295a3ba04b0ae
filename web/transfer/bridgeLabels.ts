// The bridge panel's formatters.
import type { Rect } from './bridgeGeometry';

/** "width×height @ left, top", or "—". */
export function formatBounds(r: Rect | null | undefined): string {
  if (!r) return '—';
  return `${r.width}×${r.height} @ ${r.left}, ${r.top}`;
}

/** The local time of day (24-hour clock, with seconds), or "—". */
export function formatTimestamp(at: number | null | undefined): string {
  if (at === null || at === undefined || !Number.isFinite(at)) return '—';
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '—';
  return d.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
}
