// The editor's HTML after every change, without serialising the whole document each time. The
// document's top-level blocks are immutable and shared between successive states, so each one's
// HTML is kept by identity and only the blocks a change replaced are serialised again. Top-level
// blocks carry no marks, so the joined HTML is exactly the whole document's serialisation.
import type { Schema, Node as PmNode } from '@tiptap/pm/model';
import { DOMSerializer, Fragment } from '@tiptap/pm/model';

export class DocumentHtml {
  private readonly blocks = new WeakMap<PmNode, string>();
  private serializer: DOMSerializer | null = null;
  private schema: Schema | null = null;
  // An inert document: pictures built for the serialisation are never fetched by the page.
  private container: HTMLElement | null = null;
  private lastDoc: PmNode | null = null;
  private lastHtml = '';

  html(doc: PmNode): string {
    if (doc === this.lastDoc) return this.lastHtml;
    const parts: string[] = [];
    doc.content.forEach((block) => {
      let html = this.blocks.get(block);
      if (html === undefined) {
        html = this.serialize(block);
        this.blocks.set(block, html);
      }
      parts.push(html);
    });
    this.lastDoc = doc;
    this.lastHtml = parts.join('');
    return this.lastHtml;
  }

  private serialize(block: PmNode): string {
    if (this.schema !== block.type.schema || !this.serializer || !this.container) {
      this.schema = block.type.schema;
      this.serializer = DOMSerializer.fromSchema(this.schema);
      this.container = document.implementation.createHTMLDocument('').createElement('div');
    }
    const container = this.container;
    container.appendChild(this.serializer.serializeFragment(Fragment.from(block), { document: container.ownerDocument }));
    const html = container.innerHTML;
    container.textContent = '';
    return html;
  }
}
