// The rich-text editor's schema: the toolkit's basic set (its blockquote and link added apart),
// our font size, text style with family and colour, alignment, pictures with their own align and
// width, the two media blocks, links, placeholder and read-only mentions.
import { Extension, Node, type AnyExtension, type Editor } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import { Color, FontFamily, TextStyle } from '@tiptap/extension-text-style';
import TextAlign from '@tiptap/extension-text-align';
import Image from '@tiptap/extension-image';
import Link from '@tiptap/extension-link';
import Blockquote from '@tiptap/extension-blockquote';
import { Placeholder } from '@tiptap/extensions';
import Mention from '@tiptap/extension-mention';
import type { Node as PmNode } from '@tiptap/pm/model';
import {
  LINK_PREVIEW_CARD_STYLE,
  articleMediaNodeStyle,
  framedAddress,
  htmlEmbedDataAttrs,
  htmlEmbedInner,
  linkPreviewDataAttrs,
  linkPreviewLink,
  readAlign,
  readHtmlEmbedAttrs,
  readLinkPreviewAttrs,
  readPositive,
  type HtmlEmbedAttrs,
  type LinkPreviewAttrs,
} from './articleMediaHtml';
import { frameSandboxFor } from './htmlEmbed';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    fontSize: {
      setFontSize: (size: string) => ReturnType;
      unsetFontSize: () => ReturnType;
    };
  }
}

/** A font size on the text-style mark, written as "font-size: <value>". */
export const FontSizeExtension = Extension.create<{ types: string[]; defaultSize: string }>({
  name: 'fontSize',
  addOptions() {
    return { types: ['textStyle'], defaultSize: '16px' };
  },
  addGlobalAttributes() {
    return [
      {
        types: this.options.types,
        attributes: {
          fontSize: {
            default: null,
            parseHTML: (el) => (el as HTMLElement).style.fontSize || null,
            renderHTML: (attrs) => (attrs.fontSize ? { style: `font-size: ${attrs.fontSize}` } : {}),
          },
        },
      },
    ];
  },
  addCommands() {
    return {
      setFontSize:
        (size) =>
        ({ chain }) =>
          chain().setMark('textStyle', { fontSize: size }).run(),
      unsetFontSize:
        () =>
        ({ chain }) =>
          chain().setMark('textStyle', { fontSize: null }).removeEmptyTextStyle().run(),
    };
  },
});

/** Pictures: align (kept apart from "center") and width (attribute and inline style). */
export const ArticleImage = Image.extend({
  addAttributes() {
    return {
      src: { default: null },
      alt: {
        default: null,
        renderHTML: (attrs) => (attrs.alt ? { alt: attrs.alt } : {}),
      },
      align: {
        default: 'center',
        parseHTML: (el) => el.getAttribute('data-align') || el.getAttribute('align') || 'center',
        renderHTML: (attrs) => (!attrs.align || attrs.align === 'center' ? {} : { 'data-align': attrs.align, align: attrs.align }),
      },
      width: {
        default: null,
        parseHTML: (el) => {
          const attr = el.getAttribute('width');
          if (attr) return attr;
          const style = (el as HTMLElement).style.width;
          return style ? style.replace(/px$/, '') : null;
        },
        renderHTML: (attrs) => (attrs.width ? { width: attrs.width, style: `width: ${attrs.width}px;` } : {}),
      },
    };
  },
}).configure({ inline: false, allowBase64: true });

type MediaKind = 'html' | 'preview';

function nodeAttrsSpec(names: string[]) {
  const out: Record<string, { default: unknown; parseHTML: (el: HTMLElement) => unknown; renderHTML: () => Record<string, never> }> = {};
  for (const name of names) out[name] = { default: null, parseHTML: () => null, renderHTML: () => ({}) };
  return out;
}

/** A plain DOM view of a media block, drawn from its attributes as the stored form is. */
function mediaNodeView(kind: MediaKind) {
  return ({ node, editor, getPos }: { node: PmNode; editor: Editor; getPos: () => number | undefined }) => {
    const dom = document.createElement('div');
    const editable = editor.isEditable;
    let current = node;

    const draw = () => {
      const attrs = current.attrs as HtmlEmbedAttrs & LinkPreviewAttrs;
      dom.className = kind === 'html' ? 'cv-article-media-node cv-article-media-node--html' : 'cv-article-media-node cv-article-media-node--preview';
      dom.setAttribute('data-article-media-node', '1');
      dom.setAttribute('data-article-media-kind', kind);
      dom.setAttribute('style', articleMediaNodeStyle(readAlign(attrs.align), readPositive(attrs.width), kind));
      if (kind === 'html') {
        const framed = framedAddress(attrs);
        dom.innerHTML = htmlEmbedInner(attrs, framed, !editable, framed ? frameSandboxFor(framed) : '');
      } else {
        dom.innerHTML = `<div style="${LINK_PREVIEW_CARD_STYLE}">${linkPreviewLink(attrs, { inEditor: true, takesInput: !editable })}</div>`;
      }
      if (editable) {
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'cv-article-media-remove';
        remove.title = 'Убрать элемент';
        remove.textContent = '✕';
        remove.addEventListener('mousedown', (e) => {
          e.preventDefault();
          e.stopPropagation();
        });
        remove.addEventListener('click', (e) => {
          e.preventDefault();
          e.stopPropagation();
          const pos = getPos();
          if (typeof pos !== 'number') return;
          editor.chain().deleteRange({ from: pos, to: pos + Math.max(1, current.nodeSize) }).focus().run();
        });
        dom.append(remove);
      }
    };
    draw();
    return {
      dom,
      update: (updated: PmNode) => {
        if (updated.type !== current.type) return false;
        current = updated;
        draw();
        return true;
      },
      selectNode: () => dom.classList.add('ProseMirror-selectednode'),
      deselectNode: () => dom.classList.remove('ProseMirror-selectednode'),
      stopEvent: (event: Event) => (event.target as Element | null)?.closest?.('.cv-article-media-remove') != null,
      ignoreMutation: () => true,
    };
  };
}

const EMBED_ATTRS = ['provider', 'sourceUrl', 'embedUrl', 'title', 'description', 'previewImageUrl', 'width', 'height', 'align'];
const PREVIEW_ATTRS = ['url', 'resolvedUrl', 'title', 'description', 'imageUrl', 'siteName', 'siteUrl', 'iconUrl', 'width', 'align'];

export const ArticleHtmlEmbed = Node.create({
  name: 'articleHtmlEmbed',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: true,
  addAttributes() {
    const spec = nodeAttrsSpec(EMBED_ATTRS);
    spec.provider.default = 'youtube';
    spec.align.default = 'left';
    return spec;
  },
  parseHTML() {
    return [{ tag: 'div[data-cv-article-html-embed]', getAttrs: (el) => readHtmlEmbedAttrs(el as HTMLElement) as unknown as Record<string, unknown> }];
  },
  renderHTML({ node }) {
    const attrs = node.attrs as HtmlEmbedAttrs;
    const framed = framedAddress(attrs);
    const holder = document.createElement('div');
    holder.innerHTML = `<div>${htmlEmbedInner(attrs, framed)}</div>`;
    return ['div', Object.fromEntries(htmlEmbedDataAttrs(attrs, framed)), ...childSpecs(holder.firstElementChild!)];
  },
  addNodeView() {
    return mediaNodeView('html');
  },
});

export const ArticleLinkPreview = Node.create({
  name: 'articleLinkPreview',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: true,
  addAttributes() {
    const spec = nodeAttrsSpec(PREVIEW_ATTRS);
    spec.align.default = 'left';
    return spec;
  },
  parseHTML() {
    return [{ tag: 'div[data-cv-article-link-preview]', getAttrs: (el) => readLinkPreviewAttrs(el as HTMLElement) as unknown as Record<string, unknown> }];
  },
  renderHTML({ node }) {
    const attrs = node.attrs as LinkPreviewAttrs;
    const holder = document.createElement('div');
    holder.innerHTML = `<div><div style="${LINK_PREVIEW_CARD_STYLE}">${linkPreviewLink(attrs)}</div></div>`;
    return ['div', Object.fromEntries(linkPreviewDataAttrs(attrs)), ...childSpecs(holder.firstElementChild!)];
  },
  addNodeView() {
    return mediaNodeView('preview');
  },
});

// An output spec: [tag, attributes, ...children]; children are specs or text.
type Spec = [string, Record<string, string>, ...unknown[]];

/** The children of an element as output specs (the serialiser writes exactly what is built). */
function childSpecs(el: Element): Array<Spec | string> {
  const out: Array<Spec | string> = [];
  el.childNodes.forEach((child) => {
    if (child.nodeType === 3) out.push(child.textContent ?? '');
    else if (child.nodeType === 1) {
      const c = child as Element;
      const attrs: Record<string, string> = {};
      for (const a of Array.from(c.attributes)) attrs[a.name] = a.value;
      out.push([c.tagName.toLowerCase(), attrs, ...childSpecs(c)]);
    }
  });
  return out;
}

export function editorExtensions(placeholder: string): AnyExtension[] {
  return [
    StarterKit.configure({ blockquote: false, link: false, heading: { levels: [1, 2, 3] } }),
    FontSizeExtension,
    FontFamily,
    TextStyle,
    Color,
    TextAlign.configure({ types: ['heading', 'paragraph'], alignments: ['left', 'center', 'right', 'justify'] }),
    ArticleImage,
    ArticleHtmlEmbed,
    ArticleLinkPreview,
    Link.configure({ openOnClick: false, HTMLAttributes: { rel: null, hreflang: null, target: '_blank' } }),
    Blockquote,
    Placeholder.configure({ placeholder }),
    Mention.configure({
      HTMLAttributes: { class: 'mention' },
      suggestion: { items: () => [], allow: () => false },
    }),
  ];
}

