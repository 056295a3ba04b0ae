// A long document is shown piece by piece: the first piece at once, the rest in short slices, so
// the first screen appears without waiting for the whole guide and the window never freezes.
// Pieces are cut only between top-level blocks, at points where the HTML parser is back in the
// body with nothing open, so parsing the pieces one after another builds the same tree as
// parsing the whole; anything the cutter does not fully understand ends the cutting there.

/** Tags whose parsing is plain nesting (no implied elements, no special modes). */
const NESTING_TAGS = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'u', 's', 'code', 'pre', 'ul', 'ol', 'li',
  'blockquote', 'span', 'a', 'div',
]);
const VOID_TAGS = new Set(['br', 'hr', 'img', 'wbr']);

const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 12 || c === 13;

/**
 * Reads the tag starting at `at` (just after "<" or "</") as the HTML tokenizer does: its
 * lower-case name and the index after its closing ">", or null when the tag never ends.
 */
function readTag(html: string, at: number): { name: string; end: number } | null {
  let i = at;
  while (i < html.length && !isSpace(html.charCodeAt(i)) && html[i] !== '/' && html[i] !== '>') i++;
  const name = html.slice(at, i).toLowerCase();
  // Attribute states: before a name, in a name, after a name, before a value, unquoted value.
  let state: 'before' | 'name' | 'after' | 'value' | 'unquoted' = 'before';
  for (; i < html.length; i++) {
    const ch = html[i];
    const space = isSpace(html.charCodeAt(i));
    if (ch === '>') return { name, end: i + 1 };
    if (state === 'before') {
      if (!space && ch !== '/') state = 'name';
    } else if (state === 'name' || state === 'after') {
      if (ch === '=') state = 'value';
      else if (ch === '/') state = 'before';
      else if (space) state = 'after';
      else state = 'name';
    } else if (state === 'value') {
      if (ch === '"' || ch === "'") {
        const close = html.indexOf(ch, i + 1);
        if (close < 0) return null;
        i = close;
        state = 'before';
      } else if (!space) state = 'unquoted';
    } else if (space) state = 'before';
  }
  return null;
}

const IFRAME_END = /<\/iframe[\t\n\f\r />]/gi;

/** Cuts HTML into pieces of at least `minPiece` characters, reading only as far as asked. */
export class TopLevelCutter {
  private readonly open: string[] = [];
  private start = 0;
  private at = 0;
  // Once the markup is not plain nesting, the rest is one piece.
  private stopped = false;
  private finished = false;

  constructor(
    private readonly html: string,
    private readonly minPiece: number,
  ) {}

  /** The next piece, or null after the last. */
  next(): string | null {
    const html = this.html;
    if (this.finished) return null;
    while (!this.stopped) {
      const cut = this.advance();
      if (cut === null) break;
      if (this.open.length === 0 && cut - this.start >= this.minPiece && cut < html.length) {
        const piece = html.slice(this.start, cut);
        this.start = cut;
        return piece;
      }
    }
    this.finished = true;
    return html.slice(this.start);
  }

  /** Reads one tag or comment; the index after it, or null at the end or on markup it stops at. */
  private advance(): number | null {
    const html = this.html;
    const open = this.open;
    for (;;) {
      const lt = html.indexOf('<', this.at);
      if (lt < 0) return this.stop();
      const next = html.charCodeAt(lt + 1);
      if (isLetter(next)) {
        const tag = readTag(html, lt + 1);
        if (!tag) return this.stop();
        this.at = tag.end;
        if (VOID_TAGS.has(tag.name)) return this.at;
        if (tag.name === 'iframe') {
          // Raw text up to its end tag.
          IFRAME_END.lastIndex = this.at;
          const close = IFRAME_END.exec(html)?.index ?? -1;
          const end = close < 0 ? null : readTag(html, close + 2);
          if (!end || end.name !== 'iframe') return this.stop();
          this.at = end.end;
          return this.at;
        }
        if (!NESTING_TAGS.has(tag.name)) return this.stop();
        open.push(tag.name);
        return this.at;
      }
      if (next === 47 /* / */ && isLetter(html.charCodeAt(lt + 2))) {
        const tag = readTag(html, lt + 2);
        if (!tag || open[open.length - 1] !== tag.name) return this.stop();
        open.pop();
        this.at = tag.end;
        return this.at;
      }
      if (html.startsWith('<!--', lt)) {
        const close = html.indexOf('-->', lt + 4);
        if (close < 0) return this.stop();
        this.at = close + 3;
        return this.at;
      }
      if (next === 33 /* ! */ || next === 63 /* ? */ || next === 47) return this.stop();
      this.at = lt + 1;
    }
  }

  private stop(): null {
    this.stopped = true;
    return null;
  }
}

/** The HTML cut into pieces of at least `minPiece` characters (the last may be shorter). */
export function splitTopLevel(html: string, minPiece: number): string[] {
  const cutter = new TopLevelCutter(html, minPiece);
  const pieces: string[] = [];
  for (let piece = cutter.next(); piece !== null; piece = cutter.next()) pieces.push(piece);
  return pieces;
}

export interface ProgressiveOptions {
  /** Least characters per piece. */
  piece: number;
  /** Milliseconds of work per slice after the first piece. */
  slice: number;
  now?: () => number;
  schedule?: (run: () => void) => () => void;
}

const DEFAULTS: ProgressiveOptions = {
  piece: 16_000,
  slice: 50,
};

/**
 * Runs once the next frame has been drawn, so each slice is on screen before the next begins; a
 * window that draws no frames (hidden) still gets there through the timer.
 */
function afterNextFrame(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const go = () => {
    cancel();
    run();
  };
  const frame = requestAnimationFrame(() => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(go, 0);
  });
  timer = setTimeout(go, 100);
  const cancel = () => {
    cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return cancel;
}

/**
 * Shows HTML in an element piece by piece, each piece made safe by `prepare`. A new `show` or
 * `stop` drops whatever of the previous document was still to come.
 */
export class ProgressiveHtml {
  private cancel: (() => void) | null = null;
  private readonly options: ProgressiveOptions;

  constructor(
    private readonly prepare: (html: string) => DocumentFragment,
    options: Partial<ProgressiveOptions> = {},
  ) {
    this.options = { ...DEFAULTS, ...options };
  }

  show(html: string, target: HTMLElement, done?: () => void): void {
    this.stop();
    target.replaceChildren();
    const cutter = new TopLevelCutter(html, this.options.piece);
    const now = this.options.now ?? (() => performance.now());
    const schedule = this.options.schedule ?? afterNextFrame;
    let piece = cutter.next();
    const step = (budget: number) => {
      const began = now();
      do {
        target.append(this.prepare(piece!));
        piece = cutter.next();
      } while (piece !== null && now() - began < budget);
      if (piece !== null) this.cancel = schedule(() => step(this.options.slice));
      else {
        this.cancel = null;
        done?.();
      }
    };
    step(0);
  }

  /** Whether pieces are still to come. */
  get pending(): boolean {
    return this.cancel !== null;
  }

  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }
}
