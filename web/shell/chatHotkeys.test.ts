// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installStorage, type MemoryStorage } from './testing/memoryStorage';
import {
  HOTKEYS_CHANNEL,
  comboFromKeyboardEvent,
  countFormatHotkeys,
  formatComboLabel,
  normalizeChatHotkeys,
  normalizeCombo,
  readChatHotkeys,
  resetChatHotkeysForTests,
  saveChatHotkeys,
  subscribeChatHotkeys,
  type ChatHotkeySettings,
} from './chatHotkeys';

let local: MemoryStorage;
beforeEach(() => {
  ({ local } = installStorage());
  resetChatHotkeysForTests();
});
afterEach(() => resetChatHotkeysForTests());

describe('combination texts', () => {
  it.each([
    ['control+shift+b', 'Ctrl+Shift+KeyB'],
    ['Shift+Ctrl+KeyB', 'Ctrl+Shift+KeyB'],
    ['ctrl+shift+и', 'Ctrl+Shift+KeyB'],
    [' ctrl + enter ', 'Ctrl+Enter'],
    ['cmd+option+return', 'Alt+Meta+Enter'],
    ['win+NumpadEnter', 'Meta+Enter'],
    ['ctrl+б', 'Ctrl+Comma'],
    ['ctrl+Х', 'Ctrl+BracketLeft'],
    ['alt+ё', 'Alt+Ё'],
    ['ctrl+bracketleft', 'Ctrl+BracketLeft'],
    ['shift+del', 'Shift+Delete'],
    ['Space Bar', 'Space'],
    ['ctrl+/', 'Ctrl+Slash'],
    ['ctrl+7', 'Ctrl+Digit7'],
    ['Numpad3', 'Numpad3'],
    ['f5', 'F5'],
    ['ctrl+a+b', 'Ctrl+KeyB'],
    ['ctrl+shift', ''],
    ['ctrl++', ''],
    ['', ''],
    [42, ''],
  ])('%j → %j', (text, combo) => {
    expect(normalizeCombo(text)).toBe(combo);
  });

  it.each([
    ['Ctrl+Shift+KeyB', 'Ctrl+Shift+B'],
    ['Ctrl+Comma', 'Ctrl+,'],
    ['Alt+Backquote', 'Alt+`'],
    ['Ctrl+Backslash', 'Ctrl+\\'],
    ['Shift+Numpad4', 'Shift+Num4'],
    ['Ctrl+Digit0', 'Ctrl+0'],
    ['Ctrl+Enter', 'Ctrl+Enter'],
    ['', 'Не выбрано'],
  ])('%j shows as %j', (combo, label) => {
    expect(formatComboLabel(combo)).toBe(label);
  });
});

describe('key presses', () => {
  it.each([
    [{ key: 'б', code: 'Comma', ctrlKey: true }, true, 'Ctrl+Comma'],
    [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, true, null],
    [{ key: 'Shift', code: 'ShiftRight', shiftKey: true }, false, null],
    [{ key: 'b', code: 'KeyB' }, true, null],
    [{ key: 'b', code: 'KeyB' }, false, 'KeyB'],
    [{ key: 'Backspace', code: 'Backspace', ctrlKey: true }, true, 'Ctrl+Backspace'],
    [{ key: 'Enter', code: 'NumpadEnter', altKey: true }, false, 'Alt+Enter'],
    [{ key: 'F5', code: 'F5', metaKey: true }, true, 'Meta+F5'],
    [{ key: 'и', code: '', ctrlKey: true, shiftKey: true }, true, 'Ctrl+Shift+KeyB'],
    [{ key: '', code: '' }, false, null],
  ])('%j (modifier required: %j) → %j', (event, requireModifier, combo) => {
    expect(comboFromKeyboardEvent(event, requireModifier)).toBe(combo);
  });
});

describe('stored record', () => {
  it('reads the defaults from empty storage', () => {
    expect(readChatHotkeys()).toEqual({ send_action: 'Enter', newline_action: 'Ctrl+Enter', bold: '', italic: '', underline: '', strikethrough: '', quote: '' });
    expect(countFormatHotkeys(readChatHotkeys())).toBe(0);
  });

  it.each([
    [{ send_action: 'ctrl + enter' }, 'Ctrl+Enter', 'Enter'],
    [{ send_action: 'Alt+Enter' }, 'Enter', 'Ctrl+Enter'],
    [{ send_action: 'Shift+Enter', newline_action: 'shift+enter' }, 'Shift+Enter', 'Enter'],
    [{ send_action: 'Enter', newline_action: 'Enter' }, 'Enter', 'Ctrl+Enter'],
    [{ newline_action: 'Ctrl+KeyB' }, 'Enter', 'Ctrl+Enter'],
  ])('%j reads send %j and new line %j', (record, send, newline) => {
    const r = normalizeChatHotkeys(record);
    expect([r.send_action, r.newline_action]).toEqual([send, newline]);
  });

  it('drops a bare Enter from a format command and keeps the rest, duplicates included', () => {
    const r = normalizeChatHotkeys({ bold: 'Enter', italic: 'Shift+Enter', quote: 'Enter', underline: 'Shift+Enter', strikethrough: 'ctrl+s' });
    expect([r.bold, r.italic, r.underline, r.strikethrough, r.quote]).toEqual(['', 'Shift+Enter', 'Shift+Enter', 'Ctrl+KeyS', '']);
    expect(countFormatHotkeys({ bold: 'Enter', quote: 'Ctrl+KeyQ', italic: 'x' })).toBe(2);
  });

  it('saves all seven keys, tells subscribers and posts the record once', async () => {
    const seen: ChatHotkeySettings[] = [];
    subscribeChatHotkeys((s) => seen.push(s));
    const peer = new BroadcastChannel(HOTKEYS_CHANNEL);
    const posted: unknown[] = [];
    peer.onmessage = (e) => posted.push(e.data);
    saveChatHotkeys({ ...readChatHotkeys(), bold: 'ctrl+и' });
    expect(local.length).toBe(7);
    expect(local.getItem('hotkeys.bold')).toBe('Ctrl+KeyB');
    expect(local.getItem('hotkeys.quote')).toBe('');
    expect(seen.map((s) => s.bold)).toEqual(['', 'Ctrl+KeyB']);
    await new Promise((r) => setTimeout(r, 30));
    expect(posted).toHaveLength(1);
    peer.close();
  });

  it('follows storage events of its keys and channel messages without posting them again', async () => {
    const seen: string[] = [];
    subscribeChatHotkeys((s) => seen.push(s.send_action));
    local.setItem('hotkeys.send_action', 'Shift+Enter');
    window.dispatchEvent(new StorageEvent('storage', { key: 'hotkeys.send_action' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'display.chat_scale' }));
    expect(seen).toEqual(['Enter', 'Shift+Enter']);
    const peer = new BroadcastChannel(HOTKEYS_CHANNEL);
    const echoes: unknown[] = [];
    const other = new BroadcastChannel(HOTKEYS_CHANNEL);
    other.onmessage = (e) => echoes.push(e.data);
    peer.postMessage({ send_action: 'ctrl+enter', newline_action: 'Enter' });
    await new Promise((r) => setTimeout(r, 30));
    expect(seen.at(-1)).toBe('Ctrl+Enter');
    expect(local.getItem('hotkeys.newline_action')).toBe('Enter');
    expect(echoes).toHaveLength(1);
    peer.close();
    other.close();
  });
});
