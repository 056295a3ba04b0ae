// The part of a list of equal rows that is drawn: the rows in view and a margin on each side. The
// list pads itself by the height of the undrawn rows, so its scroll bar stands for all of them.

// Until one row is drawn and measured.
export const ESTIMATED_ROW_PX = 62;
// A few rows past each edge: what one frame of wheel scrolling uncovers is already there.
export const OVERSCAN_ROWS = 8;

export interface RowRange {
  start: number;
  end: number;
  /** Height of the undrawn rows above and below. */
  before: number;
  after: number;
}

/** The rows to draw for a list scrolled to `top` whose visible height is `view`. */
export function rowRange(total: number, rowPx: number, top: number, view: number, overscan = OVERSCAN_ROWS): RowRange {
  if (total <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  if (!(rowPx > 0)) rowPx = ESTIMATED_ROW_PX;
  const first = Math.min(total - 1, Math.max(0, Math.floor(top / rowPx)));
  const shown = Math.ceil(Math.max(0, view) / rowPx) + 1;
  const start = Math.max(0, first - overscan);
  const end = Math.min(total, first + shown + overscan);
  return { start, end, before: start * rowPx, after: (total - end) * rowPx };
}

export function maxTop(total: number, rowPx: number, view: number): number {
  return Math.max(0, total * rowPx - view);
}

export interface ListChange {
  before: readonly { key: string }[];
  after: readonly { key: string }[];
  rowPx: number;
  top: number;
  view: number;
  /** The search or filter changed: the list is another one, not the same one updated. */
  requery: boolean;
  selectedKey: string;
}

/**
 * Where the list scrolls to after its rows change. An update keeps the first row in view where it
 * was on screen (a conversation moving to the top does not shift what one reads). A new search or
 * filter starts at the top, unless the selected row was in view: it stays in view.
 */
export function topAfterChange(c: ListChange): number {
  if (!(c.rowPx > 0)) return 0;
  const limit = maxTop(c.after.length, c.rowPx, c.view);
  const keep = (key: string, at: number): number | null => {
    const index = c.after.findIndex((e) => e.key === key);
    if (index < 0) return null;
    return Math.min(limit, Math.max(0, index * c.rowPx - (at * c.rowPx - c.top)));
  };
  if (c.requery) {
    const at = c.selectedKey ? c.before.findIndex((e) => e.key === c.selectedKey) : -1;
    const inView = at >= 0 && (at + 1) * c.rowPx > c.top && at * c.rowPx < c.top + c.view;
    return inView ? (keep(c.selectedKey, at) ?? 0) : 0;
  }
  if (c.top <= 0) return 0;
  const first = Math.min(c.before.length - 1, Math.floor(c.top / c.rowPx));
  const kept = first >= 0 ? keep(c.before[first].key, first) : null;
  return kept ?? Math.min(limit, c.top);
}
