// The composer's key combinations: which one sends, which one breaks the line, and optional ones
// for the format commands. Stored in one canonical text form by physical key, so a combination
// works whatever the keyboard layout; every window follows changes through the channel
// "cv:chat-hotkeys" and the storage events of the seven keys.
import { keyedSettings, memberKeys } from './keyedSettings';

export interface ChatHotkeySettings {
  send_action: string;
  newline_action: string;
  bold: string;
  italic: string;
  underline: string;
  strikethrough: string;
  quote: string;
}

export type FormatHotkey = 'bold' | 'italic' | 'underline' | 'strikethrough' | 'quote';

export const HOTKEYS_CHANNEL = 'cv:chat-hotkeys';
export const SEND_CHOICES = Object.freeze(['Enter', 'Ctrl+Enter', 'Shift+Enter']);
export const FORMAT_HOTKEYS: readonly FormatHotkey[] = Object.freeze(['bold', 'italic', 'underline', 'strikethrough', 'quote']);
export const HOTKEY_KEYS: Readonly<Record<keyof ChatHotkeySettings, string>> = memberKeys('hotkeys', ['send_action', 'newline_action', ...FORMAT_HOTKEYS]);

export const DEFAULT_CHAT_HOTKEYS: Readonly<ChatHotkeySettings> = Object.freeze({
  send_action: 'Enter',
  newline_action: 'Ctrl+Enter',
  bold: '',
  italic: '',
  underline: '',
  strikethrough: '',
  quote: '',
});

const MODIFIERS: Record<string, 'Ctrl' | 'Shift' | 'Alt' | 'Meta'> = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  option: 'Alt',
  meta: 'Meta',
  cmd: 'Meta',
  command: 'Meta',
  win: 'Meta',
};
const MODIFIER_ORDER = ['Ctrl', 'Shift', 'Alt', 'Meta'] as const;

const PUNCTUATION: ReadonlyArray<[string, string]> = [
  ['-', 'Minus'],
  ['=', 'Equal'],
  ['[', 'BracketLeft'],
  [']', 'BracketRight'],
  [';', 'Semicolon'],
  ["'", 'Quote'],
  [',', 'Comma'],
  ['.', 'Period'],
  ['/', 'Slash'],
  ['`', 'Backquote'],
  ['\\', 'Backslash'],
];
const CHAR_TO_CODE = new Map(PUNCTUATION);
const CODE_TO_CHAR = new Map(PUNCTUATION.map(([c, code]) => [code, c]));

const NAMED_KEYS = ['Enter', 'Escape', 'Space', 'Tab', 'Backspace', 'Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ...PUNCTUATION.map(([, code]) => code)];
const NAMED_BY_UPPER = new Map(NAMED_KEYS.map((k) => [k.toUpperCase(), k]));
const ALIASES = new Map([
  ['ENTER', 'Enter'],
  ['RETURN', 'Enter'],
  ['NUMPADENTER', 'Enter'],
  ['ESC', 'Escape'],
  ['ESCAPE', 'Escape'],
  ['SPACE', 'Space'],
  ['SPACEBAR', 'Space'],
  ['TAB', 'Tab'],
  ['BACKSPACE', 'Backspace'],
  ['DELETE', 'Delete'],
  ['DEL', 'Delete'],
  ['ARROWUP', 'ArrowUp'],
  ['ARROWDOWN', 'ArrowDown'],
  ['ARROWLEFT', 'ArrowLeft'],
  ['ARROWRIGHT', 'ArrowRight'],
]);

// The key of the Russian layout that carries each letter (ё has none).
const RUSSIAN = new Map(
  Object.entries({
    й: 'KeyQ', ц: 'KeyW', у: 'KeyE', к: 'KeyR', е: 'KeyT', н: 'KeyY', г: 'KeyU', ш: 'KeyI', щ: 'KeyO', з: 'KeyP',
    х: 'BracketLeft', ъ: 'BracketRight', ф: 'KeyA', ы: 'KeyS', в: 'KeyD', а: 'KeyF', п: 'KeyG', р: 'KeyH', о: 'KeyJ',
    л: 'KeyK', д: 'KeyL', ж: 'Semicolon', э: 'Quote', я: 'KeyZ', ч: 'KeyX', с: 'KeyC', м: 'KeyV', и: 'KeyB', т: 'KeyN',
    ь: 'KeyM', б: 'Comma', ю: 'Period',
  }),
);

const CODE_FORM = /^(Key[A-Z]|Digit[0-9]|Numpad[0-9])$/;

/** The key token of one text: a physical key code, or a capitalised name for other keys. */
export function normalizeKeyToken(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  const upper = trimmed.replace(/\s+/g, '').toUpperCase();
  const alias = ALIASES.get(upper);
  if (alias) return alias;
  if (CODE_FORM.test(trimmed)) return trimmed;
  const named = NAMED_BY_UPPER.get(upper);
  if (named) return named;
  const chars = [...trimmed];
  if (chars.length === 1) {
    const c = chars[0];
    if (/^[A-Za-z]$/.test(c)) return `Key${c.toUpperCase()}`;
    if (/^[0-9]$/.test(c)) return `Digit${c}`;
    const russian = RUSSIAN.get(c.toLowerCase());
    if (russian) return russian;
    const punctuation = CHAR_TO_CODE.get(c);
    if (punctuation) return punctuation;
    return c.toUpperCase();
  }
  return chars[0].toUpperCase() + chars.slice(1).join('').toLowerCase();
}

function join(mods: Set<string>, key: string): string {
  return [...MODIFIER_ORDER.filter((m) => mods.has(m)), key].join('+');
}

/** The canonical text of a combination, or the empty text when it names no key. */
export function normalizeCombo(text: unknown): string {
  if (typeof text !== 'string' || text.trim() === '') return '';
  const mods = new Set<string>();
  let key = '';
  for (const part of text.split('+').map((p) => p.trim()).filter((p) => p !== '')) {
    const mod = MODIFIERS[part.toLowerCase()];
    if (mod) mods.add(mod);
    else {
      const token = normalizeKeyToken(part);
      if (token) key = token;
    }
  }
  return key ? join(mods, key) : '';
}

export interface KeyLike {
  key?: string;
  code?: string;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);
const MODIFIER_CODES = new Set(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight']);
const NORMALISED_CODES = new Set(['Enter', 'NumpadEnter', 'Escape', 'Space', 'Tab', 'Backspace', 'Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ...PUNCTUATION.map(([, code]) => code)]);

/** The combination of a key press by its physical key, or null. */
export function comboFromKeyboardEvent(event: KeyLike, requireModifier = false): string | null {
  const key = event.key ?? '';
  const code = event.code ?? '';
  if (MODIFIER_KEYS.has(key) || MODIFIER_CODES.has(code)) return null;
  const mods = new Set<string>();
  if (event.ctrlKey) mods.add('Ctrl');
  if (event.shiftKey) mods.add('Shift');
  if (event.altKey) mods.add('Alt');
  if (event.metaKey) mods.add('Meta');
  if (requireModifier && mods.size === 0) return null;
  let token = '';
  if (NORMALISED_CODES.has(code)) token = normalizeKeyToken(code);
  else if (CODE_FORM.test(code) || NAMED_BY_UPPER.has(code.toUpperCase())) token = code;
  else token = normalizeKeyToken(key);
  return token ? join(mods, token) : null;
}

/** What the member sees for a combination: Ctrl+Shift+KeyB shows as Ctrl+Shift+B. */
export function formatComboLabel(combo: unknown, fallback = 'Не выбрано'): string {
  const normal = normalizeCombo(combo);
  if (!normal) return fallback;
  return normal
    .split('+')
    .map((token) => {
      if (/^Key[A-Z]$/.test(token)) return token.slice(3);
      if (/^Digit[0-9]$/.test(token)) return token.slice(5);
      if (/^Numpad[0-9]$/.test(token)) return `Num${token.slice(6)}`;
      return CODE_TO_CHAR.get(token) ?? token;
    })
    .join('+');
}

function formatCombo(value: unknown): string {
  const combo = normalizeCombo(value);
  return combo === 'Enter' ? '' : combo;
}

export function normalizeChatHotkeys(record?: unknown): ChatHotkeySettings {
  const r = record && typeof record === 'object' ? (record as Record<string, unknown>) : {};
  const sendChoice = (value: unknown, fallback: string) => {
    const combo = normalizeCombo(value);
    return SEND_CHOICES.includes(combo) ? combo : fallback;
  };
  const send = sendChoice(r.send_action, 'Enter');
  let newline = sendChoice(r.newline_action, 'Ctrl+Enter');
  if (newline === send) newline = send === 'Enter' ? 'Ctrl+Enter' : 'Enter';
  return {
    send_action: send,
    newline_action: newline,
    bold: formatCombo(r.bold),
    italic: formatCombo(r.italic),
    underline: formatCombo(r.underline),
    strikethrough: formatCombo(r.strikethrough),
    quote: formatCombo(r.quote),
  };
}

export function countFormatHotkeys(record: Partial<ChatHotkeySettings>): number {
  return FORMAT_HOTKEYS.filter((m) => formatCombo(record[m]) !== '').length;
}

const settings = keyedSettings<ChatHotkeySettings>({
  keys: HOTKEY_KEYS,
  channel: HOTKEYS_CHANNEL,
  normalize: normalizeChatHotkeys,
  listenerError: '⚠️ Ошибка обработчика сочетаний клавиш:',
});

export function readChatHotkeys(): ChatHotkeySettings {
  return settings.read();
}

/** Stores the whole record (a member it lacks takes its default); answers what was stored. */
export function saveChatHotkeys(record: Partial<ChatHotkeySettings>): ChatHotkeySettings {
  return settings.save(record);
}

export function resetChatHotkeys(): ChatHotkeySettings {
  return saveChatHotkeys({ ...DEFAULT_CHAT_HOTKEYS });
}

export const subscribeChatHotkeys = settings.subscribe;
export const resetChatHotkeysForTests = settings.resetForTests;

export const chatHotkeys = Object.freeze({
  readChatHotkeys,
  saveChatHotkeys,
  resetChatHotkeys,
  subscribeChatHotkeys,
  comboFromKeyboardEvent,
  formatComboLabel,
  countFormatHotkeys,
  normalizeCombo,
  normalizeChatHotkeys,
  SEND_CHOICES,
});
