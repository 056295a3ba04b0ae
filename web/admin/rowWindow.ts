// The slice of a long list of fixed-height rows that a scrolled box shows, with some rows above
// and below it, and the space that stands in for the rows left out.
export interface RowWindow {
  start: number;
  end: number;
  /** Pixels above and below the drawn rows. */
  before: number;
  after: number;
}

export function rowWindow(count: number, scrollTop: number, viewport: number, rowHeight: number, overscan: number): RowWindow {
  const first = Math.max(0, Math.floor(Math.max(0, scrollTop) / rowHeight) - overscan);
  const start = Math.min(first, Math.max(0, count - 1));
  const end = Math.min(count, Math.floor(Math.max(0, scrollTop) / rowHeight) + Math.ceil(Math.max(viewport, rowHeight) / rowHeight) + overscan);
  const from = Math.min(start, end);
  return { start: from, end, before: from * rowHeight, after: Math.max(0, count - end) * rowHeight };
}
