// The two article media blocks as data: their attributes, how stored HTML is read into them, the
// layout styles, and the HTML they are stored as (the editor's node views draw the same form).
import { embedFrameSrc, type HtmlEmbedPayload, type LinkPreview } from './htmlEmbed';
import { outsideAddress } from './openLink';

export type Align = 'left' | 'center' | 'right' | 'justify';
const ALIGNS = new Set<string>(['left', 'center', 'right', 'justify']);

export const DEFAULT_BLOCK_WIDTH = 300;
export const MIN_BLOCK_WIDTH = 140;
export const MAX_BLOCK_WIDTH = 1200;
export const MIN_FRAME_HEIGHT = 360;
export const EDITOR_FRAME_ALLOW = 'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share; screen-wake-lock;';

export interface HtmlEmbedAttrs {
  provider: string;
  sourceUrl: string | null;
  embedUrl: string | null;
  title: string | null;
  description: string | null;
  previewImageUrl: string | null;
  width: number | null;
  height: number | null;
  align: Align;
}

export interface LinkPreviewAttrs {
  url: string | null;
  resolvedUrl: string | null;
  title: string | null;
  description: string | null;
  imageUrl: string | null;
  siteName: string | null;
  siteUrl: string | null;
  iconUrl: string | null;
  width: number | null;
  align: Align;
}

// ---- reading ------------------------------------------------------------------------------

export function readText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  return t === '' ? null : t;
}

export function readPositive(value: unknown): number | null {
  const t = typeof value === 'number' ? String(value) : typeof value === 'string' ? value.trim() : '';
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n > 0 && Number.isSafeInteger(n) ? n : null;
}

export function readAlign(value: unknown): Align {
  const t = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return (ALIGNS.has(t) ? t : 'left') as Align;
}

export function readHtmlEmbedAttrs(el: Element): HtmlEmbedAttrs {
  const get = (name: string) => el.getAttribute(name);
  return {
    provider: readText(get('data-provider')) ?? 'youtube',
    sourceUrl: readText(get('data-source-url')),
    embedUrl: readText(get('data-embed-url')),
    title: readText(get('data-title')),
    description: readText(get('data-description')),
    previewImageUrl: readText(get('data-preview-image-url')),
    width: readPositive(get('data-width')),
    height: readPositive(get('data-height')),
    align: readAlign(get('data-align')),
  };
}

export function readLinkPreviewAttrs(el: Element): LinkPreviewAttrs {
  const get = (name: string) => el.getAttribute(name);
  return {
    url: readText(get('data-url')),
    resolvedUrl: readText(get('data-resolved-url')),
    title: readText(get('data-title')),
    description: readText(get('data-description')),
    imageUrl: readText(get('data-image-url')),
    siteName: readText(get('data-site-name')),
    siteUrl: readText(get('data-site-url')),
    iconUrl: readText(get('data-icon-url')),
    width: readPositive(get('data-width')),
    align: readAlign(get('data-align')),
  };
}

/** Block attributes from an embed record (the editor's HTML+ dialog). */
export function embedAttrsFromPayload(p: HtmlEmbedPayload): HtmlEmbedAttrs {
  return {
    provider: readText(p.provider) ?? 'youtube',
    sourceUrl: readText(p.source_url),
    embedUrl: readText(p.embed_url),
    title: readText(p.title),
    description: readText(p.description),
    previewImageUrl: readText(p.preview_image_url),
    height: readPositive(p.height ?? null),
    width: null,
    align: 'left',
  };
}

/** Block attributes from a link preview (the editor's link-preview dialog). */
export function previewAttrsFromRecord(p: LinkPreview): LinkPreviewAttrs {
  return {
    url: readText(p.url),
    resolvedUrl: readText(p.resolved_url),
    title: readText(p.title),
    description: readText(p.description),
    imageUrl: readText(p.image_url),
    siteName: readText(p.site_name),
    siteUrl: readText(p.site_url),
    iconUrl: readText(p.icon_url),
    width: null,
    align: 'left',
  };
}

// ---- styles -------------------------------------------------------------------------------

export function articleMediaNodeStyle(align: Align, width: number | null, kind: 'html' | 'preview'): string {
  let style = 'box-sizing:border-box;position:relative;max-width:100%;';
  if (align === 'justify') return style + 'display:block;width:100%;margin:16px 0;clear:both;';
  if (align === 'left') style += 'float:left;margin:0 16px 12px 0;';
  else if (align === 'right') style += 'float:right;margin:0 0 12px 16px;';
  else style += 'display:block;margin:16px auto;clear:both;';
  if (width !== null) style += `width:min(100%, ${Math.max(width, MIN_BLOCK_WIDTH)}px);`;
  else if (kind === 'preview') style += `max-width:min(100%, ${DEFAULT_BLOCK_WIDTH}px);width:auto;`;
  else style += `width:min(100%, ${DEFAULT_BLOCK_WIDTH}px);`;
  return style;
}

export function frameWrapperStyle(a: Pick<HtmlEmbedAttrs, 'provider' | 'width' | 'height'>): string {
  let style = 'position:relative;overflow:hidden;border-radius:14px;background:#11151d;';
  let ratio: string | null;
  if (a.provider === 'vk_post') ratio = null;
  else if (a.width !== null && a.height !== null) ratio = `${a.width} / ${a.height}`;
  else if (a.provider === 'yandex_music') ratio = '614 / 244';
  else ratio = '16 / 9';
  style += ratio ? `aspect-ratio:${ratio};` : `min-height:${MIN_FRAME_HEIGHT}px;`;
  return style;
}

export function frameStyle(a: Pick<HtmlEmbedAttrs, 'provider' | 'height'>, takesInput = true): string {
  let style =
    a.provider === 'vk_post'
      ? `display:block;width:100%;min-height:${MIN_FRAME_HEIGHT}px;height:${Math.max(MIN_FRAME_HEIGHT, a.height ?? MIN_FRAME_HEIGHT)}px;`
      : 'position:absolute;inset:0;width:100%;height:100%;';
  style += 'border:0;background:transparent;';
  if (!takesInput) style += 'pointer-events:none;';
  return style;
}

/** The embed address when the frame rule lets it be shown, else null (then the card stands in). */
export function framedAddress(a: Pick<HtmlEmbedAttrs, 'provider' | 'embedUrl'>): string | null {
  return a.embedUrl && embedFrameSrc(a.provider, a.embedUrl) !== null ? a.embedUrl : null;
}

// ---- stored HTML --------------------------------------------------------------------------

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

type Attrs = Array<[string, string]>;

function tag(name: string, attrs: Attrs, inner = ''): string {
  const written = attrs.map(([k, v]) => ` ${k}="${escapeHtml(v)}"`).join('');
  return name === 'img' ? `<img${written}>` : `<${name}${written}>${inner}</${name}>`;
}

const or = (v: string | number | null) => (v === null ? '' : String(v));

export function htmlEmbedDataAttrs(a: HtmlEmbedAttrs, framed: string | null): Attrs {
  return [
    ['data-cv-article-html-embed', '1'],
    ['data-article-media-node', '1'],
    ['data-article-media-kind', 'html'],
    ['data-provider', a.provider],
    ['data-source-url', or(a.sourceUrl)],
    ['data-embed-url', or(framed)],
    ['data-title', or(a.title)],
    ['data-description', or(a.description)],
    ['data-preview-image-url', or(a.previewImageUrl)],
    ['data-width', or(a.width)],
    ['data-height', or(a.height)],
    ['data-align', a.align],
    ['class', 'cv-article-media-node cv-article-media-node--html'],
    ['style', articleMediaNodeStyle(a.align, a.width, 'html')],
  ];
}

/** The inside of an embed block: the frame, or the card when there is no frame to show. */
export function htmlEmbedInner(a: HtmlEmbedAttrs, framed: string | null, takesInput = true, sandbox = ''): string {
  if (framed) {
    const frame = tag('iframe', [
      ...(sandbox ? ([['sandbox', sandbox]] as Attrs) : []),
      ['src', framed],
      ['title', a.title ?? (a.provider || 'HTML+')],
      ['loading', 'lazy'],
      ['allow', EDITOR_FRAME_ALLOW],
      ['allowfullscreen', 'true'],
      ['frameborder', '0'],
      ['referrerpolicy', 'strict-origin-when-cross-origin'],
      ['style', frameStyle(a, takesInput)],
    ]);
    return tag('div', [['style', frameWrapperStyle(a)]], frame);
  }
  const note = a.description ?? a.sourceUrl;
  const title = tag('div', [['style', 'font-weight:700;font-size:15px;']], escapeHtml(a.title ?? (a.provider || 'HTML+')));
  const line = note ? tag('div', [['style', 'margin-top:6px;font-size:13px;color:#cfd4db;']], escapeHtml(note)) : '';
  return tag(
    'div',
    [['style', 'padding:16px 18px;background:#2d3137;border:1px solid rgba(255,255,255,0.08);border-radius:14px;color:#f1f3f5;']],
    title + line,
  );
}

export function htmlEmbedStoredHtml(a: HtmlEmbedAttrs): string {
  const framed = framedAddress(a);
  return tag('div', htmlEmbedDataAttrs(a, framed), htmlEmbedInner(a, framed));
}

export function linkPreviewDataAttrs(a: LinkPreviewAttrs): Attrs {
  return [
    ['data-cv-article-link-preview', '1'],
    ['data-article-media-node', '1'],
    ['data-article-media-kind', 'preview'],
    ['data-url', or(a.url)],
    ['data-resolved-url', or(a.resolvedUrl)],
    ['data-title', or(a.title)],
    ['data-description', or(a.description)],
    ['data-image-url', or(a.imageUrl)],
    ['data-site-name', or(a.siteName)],
    ['data-site-url', or(a.siteUrl)],
    ['data-icon-url', or(a.iconUrl)],
    ['data-width', or(a.width)],
    ['data-align', a.align],
    ['class', 'cv-article-media-node cv-article-media-node--preview'],
    ['style', articleMediaNodeStyle(a.align, a.width, 'preview')],
  ];
}

/** The card's link and its content; `inEditor` shows the site address when there is no site name. */
export function linkPreviewLink(a: LinkPreviewAttrs, options: { inEditor?: boolean; takesInput?: boolean } = {}): string {
  const address = a.resolvedUrl ?? a.url;
  const title = a.title ?? a.siteName ?? address ?? 'Ссылка';
  const site = a.siteName ?? (options.inEditor ? a.siteUrl : null);
  let inner = '';
  if (a.imageUrl) {
    inner += tag(
      'div',
      [['style', 'display:flex;justify-content:center;padding:12px 12px 0 12px;']],
      tag('img', [['src', a.imageUrl], ['alt', title], ['style', 'max-width:100%;border-radius:12px;display:block;']]),
    );
  }
  let text = '';
  if (a.iconUrl || site) {
    const icon = a.iconUrl ? tag('img', [['src', a.iconUrl], ['alt', ''], ['style', 'width:18px;height:18px;border-radius:4px;flex-shrink:0;']]) : '';
    const name = site
      ? tag('span', [['style', 'font-size:12px;color:#8ea6ff;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;']], escapeHtml(site))
      : '';
    text += tag('div', [['style', 'display:flex;align-items:center;gap:8px;min-width:0;']], icon + name);
  }
  text += tag('div', [['style', 'font-size:16px;font-weight:700;color:#f5f7fb;']], escapeHtml(title));
  if (a.description) text += tag('div', [['style', 'font-size:13px;color:#cfd4db;']], escapeHtml(a.description));
  if (address) text += tag('div', [['style', 'font-size:12px;color:#7fb4ff;word-break:break-all;']], escapeHtml(address));
  inner += tag('div', [['style', 'display:flex;flex-direction:column;gap:8px;padding:14px 16px 16px 16px;']], text);
  const linkStyle = 'display:block;color:inherit;text-decoration:none;' + (options.takesInput === false ? 'pointer-events:none;' : '');
  return tag(
    'a',
    [['href', outsideAddress(address) ?? '#'], ['target', '_blank'], ['rel', 'noopener noreferrer'], ['style', linkStyle]],
    inner,
  );
}

export const LINK_PREVIEW_CARD_STYLE =
  'display:flex;flex-direction:column;border-radius:14px;background:#2d3137;border:1px solid rgba(255,255,255,0.08);box-shadow:0 10px 24px rgba(0,0,0,0.18);overflow:hidden;';

export function linkPreviewStoredHtml(a: LinkPreviewAttrs): string {
  return tag('div', linkPreviewDataAttrs(a), tag('div', [['style', LINK_PREVIEW_CARD_STYLE]], linkPreviewLink(a)));
}
