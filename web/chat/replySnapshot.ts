// The replied message as the list shows it, as plain HTML for the reply preview: the content block
// copied without its controls, inert, with service pictures pointing at the service. A message the
// list does not draw (scrolled out of the drawn part) gets the same blocks built from its record;
// its cards are drawn by the list's own components, whose styles only match their own markup.
import { mount, unmount, type Component } from 'svelte';
import { chatTimeText, type ChatMessage } from './chatMessage';
import { parseEmbedPayloadJson, parseLinkPreviewJson } from './jsonFields';
import { sanitizeHtml } from './sanitize';
import MessageHtmlEmbed from './components/MessageHtmlEmbed.svelte';
import MessageLinkPreview from './components/MessageLinkPreview.svelte';
import FileCard from '$transfer/FileCard.svelte';
import { showsFileCard } from '$transfer/fileCard';

const REMOVE = [
  '.message-header',
  '.message-reactions',
  '.message-html-embed-actions',
  '.file-card-actions',
  '.system-message-inline-actions',
  'button.reaction-reply-btn',
];

export function replySnapshotHtml(list: ParentNode | null, messageId: number, origin: string): string {
  const item = list?.querySelector(`.message[data-message-id="${messageId}"] .message-content`);
  if (!item) return '';
  return wrapSnapshot(inertHtml(item.cloneNode(true) as HTMLElement, origin));
}

/** The inner HTML of a detached copy of drawn blocks, without controls, handlers or focus stops. */
function inertHtml(copy: HTMLElement, origin: string): string {
  for (const selector of REMOVE) copy.querySelectorAll(selector).forEach((n) => n.remove());
  copy.querySelectorAll('button').forEach((button) => {
    const block = document.createElement('div');
    block.className = button.className;
    block.innerHTML = button.innerHTML;
    button.replaceWith(block);
  });
  for (const el of [copy, ...copy.querySelectorAll<HTMLElement>('*')]) {
    for (const attr of [...el.attributes]) {
      if (/^on/i.test(attr.name) || ['tabindex', 'role', 'contenteditable', 'data-message-id'].includes(attr.name)) el.removeAttribute(attr.name);
    }
  }
  copy.querySelectorAll<HTMLImageElement | HTMLIFrameElement>('img[src], iframe[src]').forEach((el) => {
    const src = el.getAttribute('src') ?? '';
    if (src.startsWith('/uploads/')) el.setAttribute('src', `${origin.replace(/\/+$/, '')}${src}`);
    if (el.tagName === 'IFRAME') el.setAttribute('loading', 'lazy');
  });
  return copy.innerHTML;
}

/** A card component drawn once into a detached box, as inert HTML. */
function drawnCardHtml<P extends Record<string, unknown>>(component: Component<P>, props: P, origin: string): string {
  const box = document.createElement('div');
  const drawn = mount(component, { target: box, props });
  const html = inertHtml(box, origin);
  void unmount(drawn);
  return html;
}

function wrapSnapshot(inner: string): string {
  const html = inner.trim();
  if (html === '') return '';
  return `<div class="reply-snapshot" style="pointer-events:none;user-select:none">${html}</div>`;
}

const escapeText = (v: unknown) =>
  String(v ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');

const serviceSrc = (src: string, origin: string) => (src.startsWith('/uploads/') ? `${origin.replace(/\/+$/, '')}${src}` : src);

/**
 * The snapshot of a message that is not drawn: its text (or the deleted line) with the edited mark,
 * its picture, link-preview card, HTML+ card and (with `fileCard`) file card, from the record alone.
 */
export function recordSnapshotHtml(m: ChatMessage, origin: string, { fileCard = false } = {}): string {
  const parts: string[] = [];
  if (m.is_deleted) {
    parts.push('<div class="message-text"><div class="message-deleted">🔴 Сообщение удалено</div></div>');
  } else if ((m.content ?? '').trim() !== '') {
    const box = document.createElement('div');
    box.innerHTML = sanitizeHtml(m.content);
    box.querySelectorAll('img[src]').forEach((img) => img.setAttribute('src', serviceSrc(img.getAttribute('src') ?? '', origin)));
    const edited = m.edited_at ? `<span class="message-edited">(изм. ${escapeText(chatTimeText(m.edited_at))})</span>` : '';
    parts.push(`<div class="message-text">${box.innerHTML}${edited}</div>`);
  }
  if (m.image_url) parts.push(`<div class="message-image"><img src="${escapeText(serviceSrc(m.image_url, origin))}" alt="Изображение"></div>`);
  const preview = m.is_deleted ? null : parseLinkPreviewJson(m.link_preview_json);
  if (preview) parts.push(drawnCardHtml(MessageLinkPreview, { preview }, origin));
  const embed = m.is_deleted ? null : parseEmbedPayloadJson(m.embed_payload_json);
  if (embed) {
    // The fallback card, not the player: a record alone loads no frame.
    const source = typeof embed.source_url === 'string' && embed.source_url.trim() !== '' ? embed.source_url : embed.embed_url;
    const fallback = { ...embed, embed_url: '', source_url: source ?? '' };
    parts.push(drawnCardHtml(MessageHtmlEmbed, { embed: fallback, messageId: m.id, height: undefined, generation: 0, onReload: () => {} }, origin));
  }
  if (fileCard && showsFileCard(m)) parts.push(drawnCardHtml(FileCard, { message: m }, origin));
  return wrapSnapshot(parts.join(''));
}
