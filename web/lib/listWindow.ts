// The part of a long list that is drawn: items in and near the view, with the measured height of
// every item seen so far and an estimate for the rest. The list keeps what stands for the undrawn
// items above and below the drawn ones, so the scroll bar stands for the whole list.

export const ESTIMATED_ITEM_PX = 72;
// A few items beyond each edge: enough for what one frame of wheel scrolling uncovers, while a jump
// (scroll bar, search hit, End) draws little more than the view.
export const OVERSCAN_PX = 300;

export interface WindowRange {
  start: number;
  end: number;
  /** Height of the undrawn items above and below. */
  before: number;
  after: number;
}

export type ItemKey = string | number;

export class ListWindow<K extends ItemKey = number> {
  /** Whether the list follows its bottom (new messages and late pictures keep it there). */
  stick = true;
  private readonly heights = new Map<K, number>();
  /** The sum of the measured heights, for their mean. */
  private measuredSum = 0;
  private ids: readonly K[] = [];
  private indexById = new Map<K, number>();
  private source: readonly unknown[] | null = null;
  private offsets = new Float64Array(1);
  /** The first index whose offset is stale (the count when none is): a measured item moves only those below it. */
  private staleFrom = 0;

  /** `estimate`: the height of an item not measured yet. */
  constructor(private readonly estimate = ESTIMATED_ITEM_PX) {}

  /** The list's items in display order; offsets are rebuilt only when the list changes. */
  setItems<T>(items: readonly T[], keyOf: (item: T) => K = (item) => (item as { id: K }).id): void {
    if (items === this.source) return;
    this.source = items;
    this.ids = items.map(keyOf);
    this.indexById = new Map();
    this.ids.forEach((id, i) => {
      if (!this.indexById.has(id)) this.indexById.set(id, i);
    });
    this.offsets = new Float64Array(this.ids.length + 1);
    this.staleFrom = 0;
  }

  get count(): number {
    return this.ids.length;
  }

  heightOf(id: K): number {
    return this.heights.get(id) ?? this.estimate;
  }

  /** Records a drawn item's height; true when it changed what the list's offsets are. */
  measure(id: K, height: number): boolean {
    if (!(height > 0)) return false;
    const rounded = Math.round(height * 10) / 10;
    const before = this.heights.get(id);
    if (before === rounded) return false;
    this.measuredSum += rounded - (before ?? 0);
    this.heights.set(id, rounded);
    const index = this.indexById.get(id);
    if (index !== undefined && index < this.staleFrom) this.staleFrom = index;
    return true;
  }

  /**
   * Records the heights a ResizeObserver reports for drawn items, each named by `keyOf`
   * (undefined: not an item); true when any changed the offsets.
   */
  measureEntries(entries: readonly ResizeObserverEntry[], keyOf: (el: HTMLElement) => K | undefined): boolean {
    let changed = false;
    for (const entry of entries) {
      const el = entry.target as HTMLElement;
      const key = keyOf(el);
      const height = entry.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
      if (key !== undefined && this.measure(key, height)) changed = true;
    }
    return changed;
  }

  /** Forgets the heights of items that left the list. */
  keepOnly(ids: Iterable<K>): void {
    const keep = new Set(ids);
    for (const [id, height] of [...this.heights]) {
      if (keep.has(id)) continue;
      this.heights.delete(id);
      this.measuredSum -= height;
    }
    if (this.heights.size === 0) this.measuredSum = 0;
    this.staleFrom = 0;
  }

  /** The mean height of the items measured so far (the estimate while none is). */
  typicalHeight(): number {
    return this.heights.size > 0 ? this.measuredSum / this.heights.size : this.estimate;
  }

  private rebuild(): void {
    const n = this.ids.length;
    const offsets = this.offsets;
    for (let i = this.staleFrom; i < n; i++) offsets[i + 1] = offsets[i] + this.heightOf(this.ids[i]);
    this.staleFrom = n;
  }

  total(): number {
    this.rebuild();
    return this.offsets[this.ids.length];
  }

  /** Top edge of the item at index, from the top of the first item. */
  offsetAt(index: number): number {
    this.rebuild();
    return this.offsets[Math.max(0, Math.min(index, this.ids.length))];
  }

  indexOf(id: K): number {
    return this.indexById.get(id) ?? -1;
  }

  /** The first index whose item ends below y. */
  private indexAt(y: number): number {
    let lo = 0;
    let hi = this.ids.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /**
   * The items to draw for a view of `viewport` px whose top lies `scrollTop` px into the items, and
   * `overscan` px on each side, by the offsets. Below the item at the view's top each item counts
   * with its measured height or, not measured yet, the mean of those measured, as `tail` counts: by
   * the estimate alone a jump into taller unmeasured items would make about twice the items it
   * shows. Drawn with their own heights, the items above it only push those below further down
   * (or the engine's scroll anchoring keeps the view), so the view is still filled.
   */
  range(scrollTop: number, viewport: number, overscan = OVERSCAN_PX): WindowRange {
    this.rebuild();
    const n = this.ids.length;
    if (n === 0) return { start: 0, end: 0, before: 0, after: 0 };
    const start = Math.min(this.indexAt(Math.max(0, scrollTop - overscan)), n - 1);
    const bottom = scrollTop + viewport + overscan;
    const typical = this.typicalHeight();
    let end = Math.max(start, Math.min(this.indexAt(Math.max(0, scrollTop)), n - 1));
    for (let y = this.offsets[end]; end < n && y <= bottom; end++) y += this.heights.get(this.ids[end]) ?? typical;
    end = Math.max(start + 1, end);
    return { start, end, before: this.offsets[start], after: this.offsets[n] - this.offsets[end] };
  }

  /**
   * The items to draw for a view of `viewport` px at the list's end: the newest items that fill it
   * and `overscan` px above, each by its measured height or, not measured yet, by the mean of
   * those measured (the estimate stands for the undrawn ones, but items drawn by it alone would
   * overfill a view of taller items, each of them made only to be dropped once measured).
   */
  tail(viewport: number, overscan = OVERSCAN_PX): WindowRange {
    this.rebuild();
    const n = this.ids.length;
    if (n === 0) return { start: 0, end: 0, before: 0, after: 0 };
    const typical = this.typicalHeight();
    let start = n - 1;
    for (let need = Math.max(0, viewport) + overscan - (this.heights.get(this.ids[start]) ?? typical); start > 0 && need > 0; ) {
      start--;
      need -= this.heights.get(this.ids[start]) ?? typical;
    }
    return { start, end: n, before: this.offsets[start], after: 0 };
  }

  /** The scroll position (into the items) that centres a listed item, or null when it is not listed. */
  centreTop(id: K, viewport: number): number | null {
    const index = this.indexOf(id);
    if (index < 0) return null;
    const top = this.offsetAt(index);
    return Math.max(0, top + this.heightOf(id) / 2 - viewport / 2);
  }
}
