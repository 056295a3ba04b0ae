// What a key press in the rich composer does under the member's chat hotkeys.
import { FORMAT_HOTKEYS, comboFromKeyboardEvent, type ChatHotkeySettings, type FormatHotkey, type KeyLike } from '$shell/chatHotkeys';

export type ComposerKeyAction = { kind: 'format'; command: FormatHotkey } | { kind: 'send' } | { kind: 'newline' } | null;

/**
 * The format keys first, then the send key, then the new-line key; an empty combination never
 * matches. A press while an input method composes belongs to the editor.
 */
export function composerKeyAction(event: KeyLike & { isComposing?: boolean; keyCode?: number }, hotkeys: ChatHotkeySettings): ComposerKeyAction {
  if (event.isComposing || event.keyCode === 229) return null;
  const combo = comboFromKeyboardEvent(event, false);
  if (!combo) return null;
  for (const command of FORMAT_HOTKEYS) if (hotkeys[command] !== '' && hotkeys[command] === combo) return { kind: 'format', command };
  if (combo === hotkeys.send_action) return { kind: 'send' };
  if (combo === hotkeys.newline_action) return { kind: 'newline' };
  return null;
}

/**
 * The spell-checked field's keys: the send key sends, the new-line key puts a line feed at the
 * field's caret (replacing a selection); every other key, format keys included, keeps its default.
 */
export function plainFieldKeydown(event: KeyboardEvent, hotkeys: ChatHotkeySettings, send: () => void): void {
  const action = composerKeyAction(event, hotkeys);
  if (action?.kind === 'send') {
    event.preventDefault();
    send();
  } else if (action?.kind === 'newline') {
    event.preventDefault();
    const field = event.currentTarget as HTMLTextAreaElement;
    const caret = field.selectionStart + 1;
    field.setRangeText('\n', field.selectionStart, field.selectionEnd);
    field.setSelectionRange(caret, caret);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
}
