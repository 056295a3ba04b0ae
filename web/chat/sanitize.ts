// Every HTML that comes from the service or another member passes through DOMPurify before it
// reaches the page. Links open outside the page; frames, forms and scripts never survive.
import DOMPurify from 'dompurify';
import { embedFrameSrc, frameSandboxFor } from './editor/htmlEmbed';
import { outsideAddress } from './editor/openLink';

let hooked = false;

const MESSAGE_CONFIG = {
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
  ADD_ATTR: ['target'],
};

function ensureHooks(): void {
  if (hooked) return;
  hooked = true;
  // Set once: a configuration handed to every call is parsed again on every call.
  DOMPurify.setConfig(MESSAGE_CONFIG);
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node instanceof Element && node.tagName === 'A') {
      node.setAttribute('rel', 'noopener noreferrer');
      if (!node.classList.contains('external-link')) node.classList.add('external-link');
    }
  });
}

/**
 * A bounded memo of a pure function of a string: the list draws the same messages again as they
 * scroll in and out, and a burst of equal frames repeats itself. The oldest entry goes first.
 */
export class TextMemo {
  private readonly entries = new Map<string, string>();
  constructor(private readonly limit: number) {}

  get(key: string, make: () => string): string {
    const hit = this.entries.get(key);
    if (hit !== undefined) return hit;
    const value = make();
    if (this.entries.size >= this.limit) this.entries.delete(this.entries.keys().next().value as string);
    this.entries.set(key, value);
    return value;
  }
}

const sanitized = new TextMemo(2000);

// Markup the HTML parser takes exactly as written: text without a character that serialising
// escapes or parsing rewrites, and tags without attributes of a few harmless kinds, each closed
// in order, no block inside a paragraph or a text mark. The sanitiser would answer such markup
// unchanged; most messages are of this form, and parsing each into a document of its own was most
// of the cost of drawing a burst of them.
const VERBATIM_TOKEN = /<(\/?)([a-z]+)>|[^<>&\r\0\u00a0]+/y;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const VERBATIM_BLOCKS = new Set(['p', 'div']);
const VERBATIM_MARKS = new Set(['b', 'strong', 'i', 'em', 'u', 's', 'strike', 'code']);

export function isVerbatimMarkup(html: string): boolean {
  if (LONE_SURROGATE.test(html)) return false;
  const open: string[] = [];
  let at = 0;
  while (at < html.length) {
    VERBATIM_TOKEN.lastIndex = at;
    const token = VERBATIM_TOKEN.exec(html);
    if (!token) return false;
    at = VERBATIM_TOKEN.lastIndex;
    const name = token[2];
    if (name === undefined || (name === 'br' && !token[1])) continue;
    if (token[1]) {
      if (open.pop() !== name) return false;
    } else if (VERBATIM_BLOCKS.has(name)) {
      if (open.some((t) => t === 'p' || VERBATIM_MARKS.has(t))) return false;
      open.push(name);
    } else if (VERBATIM_MARKS.has(name)) open.push(name);
    else return false;
  }
  return open.length === 0;
}

export function sanitizeHtml(html: unknown): string {
  if (typeof html !== 'string' || html === '') return '';
  if (isVerbatimMarkup(html)) return html;
  ensureHooks();
  return sanitized.get(html, () => DOMPurify.sanitize(html) as string);
}

// ---- documents -----------------------------------------------------------------------------

// What the rich-text editor writes, and nothing else: its marks and blocks, pictures, links, the
// media blocks with their data attributes, and their frames where the frame rule allows them.
const DOCUMENT_TAGS = [
  'p', 'h1', 'h2', 'h3', 'strong', 'b', 'em', 'i', 'u', 's', 'code', 'pre', 'ul', 'ol', 'li',
  'blockquote', 'hr', 'br', 'span', 'a', 'img', 'div', 'iframe',
];
const DOCUMENT_ATTRS = [
  'style', 'class', 'href', 'target', 'rel', 'src', 'alt', 'title', 'width', 'height', 'align',
  'loading', 'allow', 'allowfullscreen', 'frameborder', 'referrerpolicy', 'start', 'type',
  'data-align', 'data-type', 'data-id', 'data-label', 'data-mention-suggestion-char',
  'data-cv-article-html-embed', 'data-cv-article-link-preview', 'data-article-media-node', 'data-article-media-kind',
  'data-provider', 'data-source-url', 'data-embed-url', 'data-title', 'data-description', 'data-preview-image-url',
  'data-width', 'data-height', 'data-url', 'data-resolved-url', 'data-image-url', 'data-site-name', 'data-site-url', 'data-icon-url',
];

let documentPurifier: ReturnType<typeof DOMPurify> | null = null;

function documentPurify(): ReturnType<typeof DOMPurify> {
  if (documentPurifier) return documentPurifier;
  const purify = DOMPurify(window);
  purify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      node.setAttribute('rel', 'noopener noreferrer');
      if (outsideAddress(node.getAttribute('href')) === null) node.removeAttribute('href');
    } else if (node.tagName === 'IFRAME') {
      // A frame lives only inside an embed block, on an address the frame rule accepts for it.
      const block = node.closest('[data-cv-article-html-embed]');
      const src = node.getAttribute('src') ?? '';
      if (!block || embedFrameSrc(block.getAttribute('data-provider') ?? '', src) === null) {
        node.remove();
        return;
      }
      const sandbox = frameSandboxFor(src);
      if (sandbox) node.setAttribute('sandbox', sandbox);
    }
  });
  documentPurifier = purify;
  return purify;
}

const DOCUMENT_CONFIG = { ALLOWED_TAGS: DOCUMENT_TAGS, ALLOWED_ATTR: DOCUMENT_ATTRS, ALLOW_DATA_ATTR: false };

/** A document's HTML (guides, text pages, list previews) as it may be shown. */
export function sanitizeDocumentHtml(html: unknown): string {
  if (typeof html !== 'string' || html === '') return '';
  return documentPurify().sanitize(html, DOCUMENT_CONFIG) as string;
}

/** The same, as nodes ready to insert (no second parse of the cleaned HTML). */
export function sanitizeDocumentFragment(html: unknown): DocumentFragment {
  if (typeof html !== 'string' || html === '') return document.createDocumentFragment();
  return documentPurify().sanitize(html, { ...DOCUMENT_CONFIG, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}
