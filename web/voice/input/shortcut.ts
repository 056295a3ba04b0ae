// The text form of a push-to-talk shortcut: modifiers "CommandOrControl", "Alt", "Shift" in that
// order, then one key name or mouse token, joined by "+".

export const MOUSE_TOKENS = ['MouseMiddle', 'MouseBack', 'MouseForward'] as const;
export type MouseToken = (typeof MOUSE_TOKENS)[number];

const MODIFIERS = new Set(['CommandOrControl', 'Alt', 'Shift', 'Super', 'Meta']);
const MOUSE = new Set<string>(MOUSE_TOKENS);
/** Page mouse event buttons: 1 middle, 3 back, 4 forward. */
const BUTTON_TOKENS: Record<number, MouseToken> = { 1: 'MouseMiddle', 3: 'MouseBack', 4: 'MouseForward' };

export function normalizeShortcut(text: unknown): string {
  return String(text ?? '')
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .join('+');
}

export function isValidShortcut(text: unknown): boolean {
  const parts = normalizeShortcut(text).split('+').filter(Boolean);
  return parts.some((p) => MOUSE.has(p) || !MODIFIERS.has(p));
}

/** The first mouse token of the shortcut, or null for a keyboard shortcut. */
export function mouseButtonOf(text: unknown): MouseToken | null {
  for (const p of normalizeShortcut(text).split('+')) if (MOUSE.has(p)) return p as MouseToken;
  return null;
}

export function mouseTokenOfButton(button: number): MouseToken | null {
  return BUTTON_TOKENS[button] ?? null;
}

interface Modifiers {
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

function modifierParts(e: Modifiers): string[] {
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('CommandOrControl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  return parts;
}

/** The shortcut of a page mouse press; "" for the main and the secondary button. */
export function shortcutFromMouseEvent(e: Modifiers & { button: number }): string {
  const token = mouseTokenOfButton(e.button);
  return token ? [...modifierParts(e), token].join('+') : '';
}

const CODE_NAMES: Record<string, string> = {
  Space: 'Space',
  Escape: 'Esc',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

/** The key's name: F keys by value, letters and digits by the physical key, whatever the layout. */
export function keyNameOf(e: { key?: string; code?: string }): string {
  const key = e.key ?? '';
  const code = e.code ?? '';
  if (/^f\d{1,2}$/i.test(key)) return key.toUpperCase();
  if (code.startsWith('Key')) return code.slice(3).toUpperCase();
  if (code.startsWith('Digit')) return code.slice(5);
  if (code.startsWith('Numpad')) return `Num${code.slice(6)}`;
  if (CODE_NAMES[code]) return CODE_NAMES[code];
  return key.length === 1 ? key.toUpperCase() : key;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'CommandOrControl']);

export function shortcutFromKeyEvent(e: Modifiers & { key?: string; code?: string }): string {
  const parts = modifierParts(e);
  const name = keyNameOf(e);
  if (name !== '' && !MODIFIER_KEYS.has(name)) parts.push(name);
  return normalizeShortcut(parts.join('+'));
}

const DISPLAY: Record<string, string> = {
  CommandOrControl: 'Ctrl',
  Alt: 'Alt',
  Shift: 'Shift',
  Super: 'Win',
  Meta: 'Win',
  MouseMiddle: 'Колёсико мыши',
  MouseBack: 'Боковая назад',
  MouseForward: 'Боковая вперёд',
};

export function displayShortcut(text: unknown): string {
  const n = normalizeShortcut(text);
  if (n === '') return '';
  return n
    .split('+')
    .map((p) => DISPLAY[p] ?? p)
    .join(' + ');
}
