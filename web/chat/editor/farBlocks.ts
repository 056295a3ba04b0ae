// A long document's top-level blocks far from the view skip style, layout and paint
// (`content-visibility: auto`, and `hidden` farther still, see BAND); those near it are left
// alone, so what the member sees is laid out exactly as without it. Containment makes a block its
// own formatting context: the text beside a floated picture would stop wrapping around it and a
// list's margins would stop collapsing with its items', which is why only far blocks get it. The
// engine's own work per key (its layout and the text it reads around the caret from the whole
// editable element) then covers the view and its neighbourhood instead of the whole document.

/** Below this many top-level blocks everything is laid out as usual. */
export const FAR_BLOCKS_FROM = 150;
/** Blocks drawn before the first measurement (the editor opens at its top). */
const FIRST_WINDOW = 80;
/** How far beyond the view blocks stay laid out, in view heights: what is needed, then kept. */
const NEED = 1;
const KEEP = 2;
/** How far back a float above the window is looked for, in blocks. */
const FLOAT_LOOKBACK = 200;
/**
 * Far blocks within this many blocks of the window are skipped as `auto`: the engine draws them
 * itself when they come into view. Those beyond are `hidden`: the engine keeps watching every
 * `auto` block in every frame that lays anything out (about 3 μs a block, some 7 ms a frame over
 * the 2,300 far blocks of a 200 KB guide), while a `hidden` block costs nothing until the window
 * reaches it. A jump past the band (the scroll bar, Ctrl+End) is measured in the frame of its
 * scroll event, before that frame's layout, so what comes into view is drawn in that same frame.
 * The page's own text search and the accessibility tree do not reach a `hidden` block's text
 * until the window comes near it; the editor's model, its copy and its saving do.
 */
const BAND = 200;

// Pictures and media blocks may float or clear; they are never skipped, so the text near them
// lays out against their real boxes.
const FLOATING = (el: Element) => el.tagName === 'IMG' || el.hasAttribute('data-article-media-node');

let scopes = 0;

/** A scope for one editor's content root, named on it before the root is drawn. */
export const nextFarScope = () => String(++scopes);

export interface Window {
  first: number;
  last: number;
}

/**
 * The style rule for blocks outside [first, last] (1-based) of the root marked `scope`, but for
 * the block at `caret` (1-based), which holds the caret.
 */
export function farBlocksRule(scope: string, win: Window | null, caret: number | null = null): string {
  if (!win) return '';
  const outside = (first: number, last: number) =>
    `[data-far-scope="${scope}"] > :not(:nth-child(n+${first}):nth-child(-n+${last}))${caret === null ? '' : `:not(:nth-child(${caret}))`}:not(img):not([data-article-media-node])`;
  // Of the same weight, so the second rule wins where both apply.
  return (
    `${outside(win.first, win.last)} { content-visibility: auto; contain-intrinsic-size: auto 600px auto 28px; }\n` +
    `${outside(Math.max(1, win.first - BAND), win.last + BAND)} { content-visibility: hidden; }`
  );
}

/** Whether `need` lies inside `have`. */
export const covers = (have: Window | null, need: Window) => !!have && have.first <= need.first && have.last >= need.last;

/** The first index in 0..count whose block ends below `y` (block bottoms grow with the index). */
function firstEndingBelow(blocks: HTMLCollection, y: number): number {
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks[mid].getBoundingClientRect().bottom < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class FarBlocks {
  private readonly style = document.createElement('style');
  private win: Window | null = null;
  private frame = 0;
  private readonly schedule = () => {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.measure());
  };
  private readonly resize = new ResizeObserver(this.schedule);
  /** The far block holding the caret (1-based), laid out like those near the view. */
  private caret: number | null = null;
  // A caret moved far (Ctrl+End) sits in a block the engine has not laid out until its next frame;
  // text typed there before it lands with the caret left in front of it. The caret's block is
  // laid out at once, and again before each input, in the input's own task.
  private readonly keepCaret = () => {
    const root = this.root();
    let caret: number | null = null;
    let block: Node | null = document.getSelection()?.focusNode ?? null;
    while (block && block.parentNode !== root) block = block.parentNode;
    if (root && block && this.win) {
      const index = Array.prototype.indexOf.call(root.children, block) + 1;
      if (index > 0 && (index < this.win.first || index > this.win.last)) caret = index;
    }
    if (caret === this.caret) return;
    this.caret = caret;
    this.style.textContent = farBlocksRule(this.scope, this.win, caret);
  };

  constructor(
    private readonly root: () => HTMLElement | null,
    readonly scope: string = nextFarScope(),
  ) {
    document.head.append(this.style);
    document.addEventListener('scroll', this.schedule, { capture: true, passive: true });
    document.addEventListener('selectionchange', this.keepCaret);
    document.addEventListener('beforeinput', this.keepCaret, { capture: true });
    window.addEventListener('resize', this.schedule);
  }

  /** Before the content is first laid out: a long document starts with its top drawn. */
  start(blockCount: number) {
    this.set(blockCount >= FAR_BLOCKS_FROM ? { first: 1, last: FIRST_WINDOW } : null);
    const root = this.root();
    if (root) this.resize.observe(root);
    this.schedule();
  }

  /** After the document changed: measured in the next frame, once with the frame's own layout. */
  changed() {
    this.schedule();
  }

  destroy() {
    cancelAnimationFrame(this.frame);
    this.resize.disconnect();
    document.removeEventListener('scroll', this.schedule, { capture: true });
    document.removeEventListener('selectionchange', this.keepCaret);
    document.removeEventListener('beforeinput', this.keepCaret, { capture: true });
    window.removeEventListener('resize', this.schedule);
    this.style.remove();
  }

  private set(win: Window | null) {
    if (win === this.win || (win && this.win && win.first === this.win.first && win.last === this.win.last)) return;
    this.win = win;
    this.caret = null;
    this.keepCaret();
    this.style.textContent = farBlocksRule(this.scope, win, this.caret);
  }

  private measure() {
    this.frame = 0;
    const root = this.root();
    if (!root?.isConnected) return;
    const blocks = root.children;
    if (blocks.length < FAR_BLOCKS_FROM) return this.set(null);
    // The part of the window the editor's scrolling boxes leave visible.
    let top = 0;
    let bottom = window.innerHeight;
    for (let el = root.parentElement; el; el = el.parentElement) {
      if (el.scrollHeight <= el.clientHeight || !/(auto|scroll)/.test(getComputedStyle(el).overflowY)) continue;
      const box = el.getBoundingClientRect();
      top = Math.max(top, box.top);
      bottom = Math.min(bottom, box.bottom);
    }
    const height = Math.max(bottom - top, 1);
    const around = (views: number): Window => {
      let first = firstEndingBelow(blocks, top - views * height);
      const last = Math.max(first, firstEndingBelow(blocks, bottom + views * height));
      // A float above that reaches down into the window is laid out with the blocks after it.
      for (let i = first - 1; i >= Math.max(0, first - FLOAT_LOOKBACK); i--) {
        if (FLOATING(blocks[i]) && blocks[i].getBoundingClientRect().bottom >= top - views * height) first = i;
      }
      return { first: first + 1, last: last + 1 };
    };
    if (!covers(this.win, around(NEED))) this.set(around(KEEP));
  }
}
