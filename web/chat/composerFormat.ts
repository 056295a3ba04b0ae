// The composer's format commands as the chat hotkeys reach them. The commands themselves belong
// to the composer's toolbar work; until it lands each one is a named no-op.
import type { FormatHotkey } from '$shell/chatHotkeys';

export type FormatTool = 'bold' | 'italic' | 'underline' | 'strike' | 'quote';

export const FORMAT_TOOL_OF: Readonly<Record<FormatHotkey, FormatTool>> = Object.freeze({
  bold: 'bold',
  italic: 'italic',
  underline: 'underline',
  strikethrough: 'strike',
  quote: 'quote',
});

export const composerFormatCommands: Record<FormatTool, () => void> = {
  bold: () => {},
  italic: () => {},
  underline: () => {},
  strike: () => {},
  quote: () => {},
};

/** Runs a format command when the open room's rules allow its tool. */
export function runFormatHotkey(command: FormatHotkey, allowed: (tool: FormatTool) => boolean): void {
  const tool = FORMAT_TOOL_OF[command];
  if (allowed(tool)) composerFormatCommands[tool]();
}
