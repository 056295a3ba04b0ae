// The composer's format commands, reached by the chat hotkeys and the tool row's buttons: marks
// on the selection, the quote block, and links made from a selected address.
import { formatComboLabel, type ChatHotkeySettings, type FormatHotkey } from '$shell/chatHotkeys';
import { outsideAddress } from './editor/openLink';

export type FormatTool = 'bold' | 'italic' | 'underline' | 'strike' | 'quote';
export type ToolbarFormat = FormatTool | 'internal_link' | 'external_link';
export type MarkTool = 'underline' | 'strike' | 'bold' | 'italic';

export const FORMAT_TOOL_OF: Readonly<Record<FormatHotkey, FormatTool>> = Object.freeze({
  bold: 'bold',
  italic: 'italic',
  underline: 'underline',
  strikethrough: 'strike',
  quote: 'quote',
});

const EXEC: Readonly<Record<MarkTool, string>> = Object.freeze({ bold: 'bold', italic: 'italic', underline: 'underline', strike: 'strikeThrough' });
export const MARK_TOOLS: readonly MarkTool[] = Object.freeze(['underline', 'strike', 'bold', 'italic']);

const QUOTE_STYLE = 'border-left:3px solid #43b581;margin:4px 0;padding-left:8px';

/** The format buttons of the tool row, left to right, with the slot glyph's text style. */
export const FORMAT_BUTTONS: ReadonlyArray<{ tool: ToolbarFormat; slot: string; textStyle: string }> = Object.freeze([
  { tool: 'underline', slot: 'composer.underline', textStyle: 'font-weight: bold; font-size: 16px; text-decoration: underline' },
  { tool: 'strike', slot: 'composer.strike', textStyle: 'font-weight: bold; font-size: 16px; text-decoration: line-through' },
  { tool: 'bold', slot: 'composer.bold', textStyle: 'font-weight: bold; font-size: 16px' },
  { tool: 'italic', slot: 'composer.italic', textStyle: 'font-weight: bold; font-size: 16px; font-style: italic' },
  { tool: 'internal_link', slot: 'composer.internal_link', textStyle: 'font-weight: bold; font-size: 16px; text-decoration: underline' },
  { tool: 'external_link', slot: 'composer.external_link', textStyle: 'font-weight: bold; font-size: 16px' },
  { tool: 'quote', slot: 'composer.quote', textStyle: 'font-weight: bold; font-size: 16px' },
]);

/** The normal tooltip of a format button, with its hotkey ("не назначено" when none). */
export function formatTooltip(tool: ToolbarFormat, hotkeys: ChatHotkeySettings): string {
  const key = (combo: string) => formatComboLabel(combo, 'не назначено');
  switch (tool) {
    case 'underline':
      return `Подчёркнутый (${key(hotkeys.underline)})`;
    case 'strike':
      return `Зачёркнутый (${key(hotkeys.strikethrough)})`;
    case 'bold':
      return `Жирный (${key(hotkeys.bold)})`;
    case 'italic':
      return `Курсив (${key(hotkeys.italic)})`;
    case 'quote':
      return `Цитата (${key(hotkeys.quote)})`;
    case 'internal_link':
      return 'Внутренняя ссылка (выделить текст + нажать)';
    case 'external_link':
      return 'Открыть URL в браузере';
  }
}

/** The selection when it lies inside the composer's field. */
function selectionIn(editor: HTMLElement | null): Range | null {
  const selection = window.getSelection();
  if (!editor || !selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return editor.contains(range.commonAncestorContainer) ? range : null;
}

/** Which marks the selection in the field carries, for the buttons' "is-active". */
export function activeMarks(editor: HTMLElement | null): Record<MarkTool, boolean> {
  const inField = selectionIn(editor) !== null;
  const state = (tool: MarkTool) => {
    if (!inField) return false;
    try {
      return document.queryCommandState(EXEC[tool]);
    } catch {
      return false;
    }
  };
  return { underline: state('underline'), strike: state('strike'), bold: state('bold'), italic: state('italic') };
}

function toggleQuote(editor: HTMLElement, range: Range): void {
  const start = range.startContainer instanceof Element ? range.startContainer : range.startContainer.parentElement;
  const block = start?.closest('blockquote');
  if (block && editor.contains(block)) {
    block.replaceWith(...Array.from(block.childNodes));
    return;
  }
  if (range.collapsed) return;
  const quote = document.createElement('blockquote');
  quote.className = 'chat-quote';
  quote.setAttribute('style', QUOTE_STYLE);
  quote.appendChild(range.extractContents());
  range.insertNode(quote);
  const selection = window.getSelection();
  const after = document.createRange();
  after.selectNodeContents(quote);
  selection?.removeAllRanges();
  selection?.addRange(after);
}

export interface FormatDeps {
  /** Opens an http(s) address outside the page (system browser). */
  openOutside: (address: string) => void;
}

/**
 * Applies one format to the selection in the field. Links take the selected text as their
 * address and only an http(s) one; anything else is left as typed.
 */
export function applyFormat(tool: ToolbarFormat, editor: HTMLElement | null, deps: FormatDeps): boolean {
  const range = selectionIn(editor);
  if (!range || !editor) return false;
  if (tool === 'quote') {
    toggleQuote(editor, range);
    return true;
  }
  if (tool === 'internal_link' || tool === 'external_link') {
    const address = outsideAddress(range.toString().trim());
    if (!address) return false;
    if (tool === 'external_link') deps.openOutside(address);
    else document.execCommand('createLink', false, address);
    return true;
  }
  document.execCommand(EXEC[tool]);
  return true;
}

/** Runs a format once the open room's rule gate lets its tool through. */
export async function runFormat(
  tool: ToolbarFormat,
  gate: (tool: ToolbarFormat) => Promise<boolean> | boolean,
  editor: () => HTMLElement | null,
  deps: FormatDeps,
): Promise<boolean> {
  if (!(await gate(tool))) return false;
  return applyFormat(tool, editor(), deps);
}

/** The hotkey's form of `runFormat`. */
export function runFormatHotkey(command: FormatHotkey, gate: (tool: ToolbarFormat) => Promise<boolean> | boolean, editor: () => HTMLElement | null, deps: FormatDeps): Promise<boolean> {
  return runFormat(FORMAT_TOOL_OF[command], gate, editor, deps);
}
