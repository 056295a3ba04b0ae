// The scroll state of a box of fixed-height rows, as `rowRange` needs it: the box binds its
// element, height and scroll events here.
import { rowRange, type RowRange } from '../lib/rowWindow';

export class ScrollWindow {
  box = $state<HTMLElement | null>(null);
  scrollTop = $state(0);
  viewport = $state(0);

  constructor(
    private readonly rowHeight: number,
    private readonly overscan: number,
    initialViewport: number,
  ) {
    this.viewport = initialViewport;
    // A new box (the list was empty, the cloud opened again) starts at its own top.
    $effect(() => {
      this.scrollTop = this.box?.scrollTop ?? 0;
    });
  }

  readonly onscroll = (): void => {
    this.scrollTop = this.box?.scrollTop ?? 0;
  };

  of(count: number): RowRange {
    return rowRange(count, this.rowHeight, Math.max(0, this.scrollTop), this.viewport, this.overscan);
  }
}
