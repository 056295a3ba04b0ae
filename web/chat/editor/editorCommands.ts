// What the rich-text editor's toolbar and menu do to the document: its state at the selection,
// block alignment, sizing, and the inserted blocks.
import type { Editor } from '@tiptap/core';
import { NodeSelection } from '@tiptap/pm/state';
import { MAX_BLOCK_WIDTH, MIN_BLOCK_WIDTH, DEFAULT_BLOCK_WIDTH, embedAttrsFromPayload, previewAttrsFromRecord } from './articleMediaHtml';
import type { HtmlEmbedPayload, LinkPreview } from './htmlEmbed';

export const MEDIA_TYPES = new Set(['image', 'articleHtmlEmbed', 'articleLinkPreview']);

export interface ToolbarState {
  fontFamily: string;
  fontSize: string;
  color: string;
  align: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  blockquote: boolean;
  link: boolean;
}

export const FONTS: ReadonlyArray<[string, string]> = [
  ['Roboto', "'Roboto', sans-serif"],
  ['Open Sans', "'Open Sans', sans-serif"],
  ['Montserrat', "'Montserrat', sans-serif"],
  ['PT Sans', "'PT Sans', sans-serif"],
  ['Lato', "'Lato', sans-serif"],
  ['Arial', "'Arial', sans-serif"],
  ['Verdana', "'Verdana', sans-serif"],
  ['Tahoma', "'Tahoma', sans-serif"],
  ['Trebuchet MS', "'Trebuchet MS', sans-serif"],
  ['Inter', "'Inter', sans-serif"],
  ['Poppins', "'Poppins', sans-serif"],
  ['Helvetica', "'Helvetica', sans-serif"],
  ['Comic Sans MS', "'Comic Sans MS', cursive"],
  ['Impact', "'Impact', sans-serif"],
];
export const FONT_SIZES = [12, 14, 16, 18, 20, 24, 28, 32, 36];

/** The image or media block of a node selection, or null. */
export function selectedBlock(editor: Editor): { kind: string; pos: number; attrs: Record<string, unknown> } | null {
  const sel = editor.state.selection;
  if (!(sel instanceof NodeSelection) || !MEDIA_TYPES.has(sel.node.type.name)) return null;
  return { kind: sel.node.type.name, pos: sel.from, attrs: sel.node.attrs };
}

export function toolbarState(editor: Editor): ToolbarState {
  const style = editor.getAttributes('textStyle');
  const block = selectedBlock(editor);
  let align = 'left';
  if (block) align = String(block.attrs.align || 'left');
  else {
    const { $from } = editor.state.selection;
    const textAlign = $from.parent.attrs?.textAlign;
    if (typeof textAlign === 'string' && textAlign) align = textAlign;
  }
  return {
    fontFamily: style.fontFamily || 'Arial',
    fontSize: style.fontSize || '16px',
    color: style.color || '#000000',
    align,
    bold: editor.isActive('bold'),
    italic: editor.isActive('italic'),
    underline: editor.isActive('underline'),
    strike: editor.isActive('strike'),
    blockquote: editor.isActive('blockquote'),
    link: editor.isActive('link'),
  };
}

function setBlockAttrs(editor: Editor, pos: number, attrs: Record<string, unknown>): void {
  const node = editor.state.doc.nodeAt(pos);
  if (!node) return;
  const tr = editor.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...attrs });
  tr.setSelection(NodeSelection.create(tr.doc, pos));
  editor.view.dispatch(tr);
}

/** Toolbar alignment: a selected picture or block takes it, else the paragraphs and headings. */
export function alignSelection(editor: Editor, align: string): void {
  const block = selectedBlock(editor);
  if (block) setBlockAttrs(editor, block.pos, { align });
  else editor.chain().focus().setTextAlign(align).run();
}

/** The image menu's alignment: false when nothing could take it (the menu stays open). */
export function alignImage(editor: Editor, align: string): boolean {
  const block = selectedBlock(editor);
  if (block) {
    setBlockAttrs(editor, block.pos, { align });
    return true;
  }
  if (editor.getAttributes('image').src) {
    editor.chain().focus().updateAttributes('image', { align }).run();
    return true;
  }
  return false;
}

/** The next width of a block or picture (null: nothing to size). */
export function nextWidth(kind: string, width: unknown, grow: boolean): number {
  const n = Number.parseInt(String(width ?? ''), 10);
  if (kind === 'image') {
    const w = Number.isFinite(n) ? n : 100;
    return grow ? Math.min(w + 50, 2000) : Math.max(w - 50, 50);
  }
  const w = Number.isFinite(n) && n > 0 ? n : DEFAULT_BLOCK_WIDTH;
  return grow ? Math.min(w + 50, MAX_BLOCK_WIDTH) : Math.max(w - 50, MIN_BLOCK_WIDTH);
}

export function resizeSelection(editor: Editor, grow: boolean): void {
  const block = selectedBlock(editor);
  if (block && block.kind !== 'image') {
    setBlockAttrs(editor, block.pos, { width: nextWidth(block.kind, block.attrs.width, grow) });
    return;
  }
  const image = block?.kind === 'image' ? block.attrs : editor.getAttributes('image');
  if (!image.src) return;
  const width = nextWidth('image', image.width, grow);
  if (block) setBlockAttrs(editor, block.pos, { width });
  else editor.chain().focus().updateAttributes('image', { width }).run();
}

export function insertEmbed(editor: Editor, payload: HtmlEmbedPayload): void {
  editor.chain().focus().insertContent([{ type: 'articleHtmlEmbed', attrs: embedAttrsFromPayload(payload) }, { type: 'paragraph' }]).run();
}

export function insertPreview(editor: Editor, preview: LinkPreview): void {
  editor.chain().focus().insertContent([{ type: 'articleLinkPreview', attrs: previewAttrsFromRecord(preview) }, { type: 'paragraph' }]).run();
}

/** The right click on a picture selects the first picture of the document with its source. */
export function selectFirstImageWithSource(editor: Editor, src: string): boolean {
  let found: number | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.type.name === 'image' && node.attrs.src === src) found = pos;
    return true;
  });
  if (found === null) return false;
  editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, found)));
  return true;
}
