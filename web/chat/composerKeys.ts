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
