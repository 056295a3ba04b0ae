// Parsing a long document's HTML into the editor's model and drawing that model are most of
// opening the editor. A document shown to a member who may edit it is parsed while the page is
// idle, and its editor drawn off the page in a later idle moment; the editor opened on that same
// HTML takes it over, so the click waits only for attaching and laying out.
import { createDocument, getSchema, type JSONContent } from '@tiptap/core';
import { editorExtensions } from './extensions';
import { makeEditor, sameSetup, type EditorSetup, type MadeEditor } from './editorSetup';

let prepared: { html: string; doc: JSONContent; made: MadeEditor | null } | null = null;

function drop() {
  prepared?.made?.editor.destroy();
  prepared = null;
}

/** Parses `html` as the editor would, kept for the next editor opened on it. */
export function prepareContent(html: string) {
  if (prepared?.html === html) return;
  drop();
  // The model is carried as JSON: each editor builds its own schema, and a document's nodes
  // belong to the schema they were made with.
  prepared = { html, doc: createDocument(html, getSchema(editorExtensions(''))).toJSON(), made: null };
}

/** Draws the editor for `html`, parsed by `prepareContent` before, off the page. */
export function prepareEditor(html: string, setup: EditorSetup) {
  if (prepared?.html !== html || (prepared.made && sameSetup(prepared.made, setup))) return;
  prepared.made?.editor.destroy();
  prepared.made = makeEditor(setup, html, prepared.doc);
}

/** The editor drawn for `html` with that setup, handed out once. */
export function takePreparedEditor(html: string, setup: EditorSetup): MadeEditor | null {
  const made = prepared?.html === html ? prepared.made : null;
  if (!made || !sameSetup(made, setup)) return null;
  prepared = null;
  return made;
}

/** What an editor opened on `html` starts from: the parsed model when it was prepared. */
export function takePreparedContent(html: string): string | JSONContent {
  if (prepared?.html !== html) return html;
  const { doc } = prepared;
  drop();
  return doc;
}

/** Drops what no editor took: the document was left. */
export function forgetPreparedContent() {
  drop();
}
