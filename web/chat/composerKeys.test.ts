// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { normalizeChatHotkeys } from '$shell/chatHotkeys';
import { composerKeyAction, plainFieldKeydown } from './composerKeys';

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

describe('the spell-checked field under the chat hotkeys', () => {
  const swapped = { send_action: 'Ctrl+Enter', newline_action: 'Enter' };
  // [ ] marks the selection (an empty one is the caret), ⏎ a line feed.
  it.each([
    ['default Enter sends and leaves the text', {}, enter, 'ab[]cd', 'sent', 'ab[]cd'],
    ['default Ctrl+Enter breaks the line at the caret', {}, { ...enter, ctrlKey: true }, 'ab[]cd', 'newline', 'ab⏎[]cd'],
    ['the new-line key replaces a selection', {}, { ...enter, ctrlKey: true }, 'a[bc]d', 'newline', 'a⏎[]d'],
    ['swapped keys: Enter breaks the line', swapped, enter, 'ab[]', 'newline', 'ab⏎[]'],
    ['swapped keys: Ctrl+Enter sends', swapped, { ...enter, ctrlKey: true }, 'ab[]', 'sent', 'ab[]'],
    ['Shift+Enter by default keeps its default', {}, { ...enter, shiftKey: true }, 'ab[]', 'default', 'ab[]'],
    ['a format key keeps its default in the field', { bold: 'Ctrl+KeyB' }, { key: 'b', code: 'KeyB', ctrlKey: true }, 'ab[]', 'default', 'ab[]'],
    ['an input-method composition is left alone', {}, { ...enter, isComposing: true }, 'ab[]', 'default', 'ab[]'],
  ])('%s', (_name, stored, keys, before, outcome, after) => {
    const field = document.createElement('textarea');
    document.body.append(field);
    field.value = before.replace(/[[\]]/g, '').replaceAll('⏎', '\n');
    field.setSelectionRange(before.indexOf('['), before.indexOf(']') - 1);
    let sent = 0;
    let inputs = 0;
    field.addEventListener('input', () => (inputs += 1));
    field.addEventListener('keydown', (e) => plainFieldKeydown(e, normalizeChatHotkeys(stored), () => (sent += 1)));
    const event = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...keys });
    field.dispatchEvent(event);
    const v = field.value;
    const shown = `${v.slice(0, field.selectionStart)}[${v.slice(field.selectionStart, field.selectionEnd)}]${v.slice(field.selectionEnd)}`.replaceAll('\n', '⏎');
    expect({ sent, inputs, prevented: event.defaultPrevented, shown }).toEqual({
      sent: outcome === 'sent' ? 1 : 0,
      inputs: outcome === 'newline' ? 1 : 0,
      prevented: outcome !== 'default',
      shown: after,
    });
    field.remove();
  });
});
