// Parsing a long document's HTML into the editor's model is the larger part of opening the
// editor. A document shown to a member who may edit it is parsed while the page is idle, and the
// editor opened on that same HTML starts from the parsed model: the click waits for drawing only.
import { createDocument, getSchema, type JSONContent } from '@tiptap/core';
import { editorExtensions } from './extensions';

let prepared: { html: string; doc: JSONContent } | null = null;

/** Parses `html` as the editor would, kept for the next editor opened on it. */
export function prepareContent(html: string) {
  if (prepared?.html === html) return;
  // The model is carried as JSON: each editor builds its own schema, and a document's nodes
  // belong to the schema they were made with.
  prepared = { html, doc: createDocument(html, getSchema(editorExtensions(''))).toJSON() };
}

/** What an editor opened on `html` starts from: the parsed model when it was prepared. */
export function takePreparedContent(html: string): string | JSONContent {
  if (prepared?.html !== html) return html;
  const { doc } = prepared;
  prepared = null;
  return doc;
}

/** Drops a prepared model no editor took: the document was left. */
export function forgetPreparedContent() {
  prepared = null;
}
