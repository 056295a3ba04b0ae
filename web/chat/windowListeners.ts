// One set of window-wide listeners for the chat page's pop-ups and floating panels: a click or a
// scroll by the member closes the pop-ups that ask for it, Escape closes what listens for it, a window resize
// re-fits the floating panels, and mouse drags follow the pointer. The listeners are attached
// while anything is registered and removed with the last registration. The click that opened a
// pop-up does not close it when it reaches the window after the registration.

export interface PopupEntry {
  /** The pop-up's own element: a scroll inside it never closes it. */
  element?: () => Element | null;
  onClick?: () => void;
  onScroll?: () => void;
  onEscape?: () => void;
  onResize?: () => void;
}

const entries = new Set<PopupEntry>();
/** Entries registered while a click is still on its way: that click passes them by. */
const arming = new WeakSet<PopupEntry>();
let drag: { move: (e: MouseEvent) => void; end: (e: MouseEvent) => void } | null = null;
let attached: Window | null = null;
// The page scrolls its own lists too (following new messages, landing on the unread ones, loading
// history); only a scroll the member makes closes a pop-up: one that follows a wheel turn, a touch
// move or a scrolling key within a moment, or happens while a button is held (a scroll bar drag).
const MEMBER_SCROLL_MS = 700;
const SCROLL_KEYS = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown', ' ']);
let memberScrollUntil = 0;
let buttonHeld = false;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const onMemberScrollInput = () => {
  memberScrollUntil = now() + MEMBER_SCROLL_MS;
};
const onButtonDown = () => {
  buttonHeld = true;
};
const onButtonUp = () => {
  buttonHeld = false;
};

function each(pick: (entry: PopupEntry) => (() => void) | undefined, skip?: (entry: PopupEntry) => boolean) {
  for (const entry of Array.from(entries)) {
    const fn = pick(entry);
    if (fn && !skip?.(entry)) fn();
  }
}

const onClick = () =>
  each(
    (e) => e.onClick,
    (e) => arming.has(e),
  );
const onScroll = (event: Event) => {
  if (!buttonHeld && now() > memberScrollUntil) return;
  each(
    (e) => e.onScroll,
    (e) => {
      const el = e.element?.();
      return !!el && event.target instanceof Node && el.contains(event.target);
    },
  );
};
const onKeydown = (event: KeyboardEvent) => {
  if (event.key === 'Escape') each((e) => e.onEscape);
  else if (SCROLL_KEYS.has(event.key)) onMemberScrollInput();
};
const onResize = () => each((e) => e.onResize);
const onMouseMove = (event: MouseEvent) => drag?.move(event);
const onMouseUp = (event: MouseEvent) => {
  const current = drag;
  drag = null;
  current?.end(event);
  detachIfIdle();
};

function attach(): void {
  if (attached || typeof window === 'undefined') return;
  attached = window;
  window.addEventListener('click', onClick);
  window.addEventListener('scroll', onScroll, true);
  window.addEventListener('keydown', onKeydown);
  window.addEventListener('resize', onResize);
  window.addEventListener('mousemove', onMouseMove);
  window.addEventListener('mouseup', onMouseUp);
  window.addEventListener('mousedown', onButtonDown, true);
  window.addEventListener('mouseup', onButtonUp, true);
  window.addEventListener('wheel', onMemberScrollInput, { capture: true, passive: true });
  window.addEventListener('touchmove', onMemberScrollInput, { capture: true, passive: true });
}

function detachIfIdle(): void {
  if (!attached || entries.size > 0 || drag) return;
  const win = attached;
  attached = null;
  win.removeEventListener('click', onClick);
  win.removeEventListener('scroll', onScroll, true);
  win.removeEventListener('keydown', onKeydown);
  win.removeEventListener('resize', onResize);
  win.removeEventListener('mousemove', onMouseMove);
  win.removeEventListener('mouseup', onMouseUp);
  win.removeEventListener('mousedown', onButtonDown, true);
  win.removeEventListener('mouseup', onButtonUp, true);
  win.removeEventListener('wheel', onMemberScrollInput, true);
  win.removeEventListener('touchmove', onMemberScrollInput, true);
  buttonHeld = false;
  memberScrollUntil = 0;
}

/** Registers a pop-up's closers; the answer removes them. */
export function registerPopup(entry: PopupEntry): () => void {
  entries.add(entry);
  arming.add(entry);
  setTimeout(() => arming.delete(entry), 0);
  attach();
  return () => {
    entries.delete(entry);
    detachIfIdle();
  };
}

/** Follows the mouse until its button goes up (one drag at a time). */
export function startMouseDrag(move: (e: MouseEvent) => void, end: (e: MouseEvent) => void = () => {}): void {
  drag = { move, end };
  attach();
}

/** A position kept inside [min, max], never below min. */
export function clampInto(value: number, min: number, max: number): number {
  return Math.max(min, Math.min(value, max));
}
