import { describe, expect, it } from 'vitest';
import { normalizeChatHotkeys } from '$shell/chatHotkeys';
import { composerKeyAction } from './composerKeys';

const enter = { key: 'Enter', code: 'Enter' };

describe('composer keys', () => {
  it.each([
    ['default Enter sends', {}, enter, { kind: 'send' }],
    ['default Ctrl+Enter breaks the line', {}, { ...enter, ctrlKey: true }, { kind: 'newline' }],
    ['Shift+Enter is left to the editor by default', {}, { ...enter, shiftKey: true }, null],
    ['an Alt+Enter send is no send choice, so Enter still sends', { send_action: 'Alt+Enter' }, enter, { kind: 'send' }],
    ['send moved to Ctrl+Enter: Enter breaks the line', { send_action: 'Ctrl+Enter', newline_action: 'Enter' }, enter, { kind: 'newline' }],
    ['send moved to Ctrl+Enter: Ctrl+Enter sends', { send_action: 'Ctrl+Enter', newline_action: 'Enter' }, { ...enter, ctrlKey: true }, { kind: 'send' }],
    ['equal send and new line: the new line falls back', { send_action: 'Shift+Enter', newline_action: 'Shift+Enter' }, enter, { kind: 'newline' }],
    ['a bare Enter format key is dropped, so Enter sends', { bold: 'Enter' }, enter, { kind: 'send' }],
    ['a format key on the send key wins', { bold: 'Ctrl+Enter' }, { ...enter, ctrlKey: true }, { kind: 'format', command: 'bold' }],
    ['a format key by physical key on a Russian layout', { italic: 'Ctrl+KeyI' }, { key: 'ш', code: 'KeyI', ctrlKey: true }, { kind: 'format', command: 'italic' }],
    ['the order of the format keys decides', { underline: 'Ctrl+KeyU', quote: 'Ctrl+KeyU' }, { key: 'u', code: 'KeyU', ctrlKey: true }, { kind: 'format', command: 'underline' }],
    ['an input-method composition stays with the editor', {}, { ...enter, isComposing: true }, null],
    ['a plain letter does nothing', {}, { key: 'a', code: 'KeyA' }, null],
  ])('%s', (_name, stored, event, action) => {
    expect(composerKeyAction(event, normalizeChatHotkeys(stored))).toEqual(action);
  });
});
