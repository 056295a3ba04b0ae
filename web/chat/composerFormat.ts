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

/** Runs a format command once the open room's rule gate lets its tool through. */
export async function runFormatHotkey(command: FormatHotkey, gate: (tool: FormatTool) => Promise<boolean> | boolean): Promise<void> {
  const tool = FORMAT_TOOL_OF[command];
  if (await gate(tool)) composerFormatCommands[tool]();
}
