// Unicode and custom emojis: the picker's list, the catalogue of the service's pictures, and how
// emojis are drawn in displayed messages (bigger when a message holds emojis only).
import { scaledEmojiOnlyPixels, scaledEmojiWithTextPixels } from '$shell/displaySettings';
import { serviceUrl } from './api';
import type { Frame } from './frameDispatch';
import { readPositiveId } from './ids';
import { sanitizeHtml, TextMemo } from './sanitize';

export const UNICODE_EMOJIS: readonly string[] = Object.freeze(
  (
    '😀 😂 🤣 😊 😎 🤔 😍 🥰 😘 😜 🤪 😇 🤗 🤭 🤫 🤨 😐 😑 😶 🙄 😏 😣 😥 😮 🤐 😯 😪 😫 😴 😌 😛 😝 🤤 😒 😓 😔 😕 🙃 🤑 😲 ' +
    '😖 😞 😟 😤 😢 😭 😦 😧 😨 😩 🤯 😬 😰 😱 😳 😵 😡 😠 🤬 😷 🤒 🤕 🤢 🤮 🤧 🤠 🤡 🤥 🤓 😈 👿 👹 👺 💀 👻 👽 🤖 💩 😺 😸 ' +
    '😹 😻 😼 😽 🙀 😿 😾 🙈 🙉 🙊 🔥 ✨ ❤️ 💔 👍 👎 👏 🙌 🙏 💪 🎉 🎊 🎁 💯'
  ).split(' '),
);

export interface CustomEmoji {
  id: number;
  name: string;
  file_url: string;
  size_only: number;
  size_with_text: number;
}

const size = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function readCustomEmoji(raw: unknown): CustomEmoji | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const id = readPositiveId(r.id);
  if (id === null || typeof r.file_url !== 'string' || r.file_url === '') return null;
  return { id, name: typeof r.name === 'string' ? r.name : '', file_url: r.file_url, size_only: size(r.size_only), size_with_text: size(r.size_with_text) };
}

// Emoji code points and what joins them into one picture: ZWJ, variation selectors, skin tones,
// keycaps and tag characters.
const EMOJI_PARTS = /[\p{Extended_Pictographic}\p{Regional_Indicator}\u200D\uFE0E\uFE0F\u20E3\u{1F3FB}-\u{1F3FF}\u{E0020}-\u{E007F}]/gu;
const MARKDOWN_PICTURE = /!\[([^\]]*)\]\(([^)\s]*)\)/g;

/** The text of a message's HTML: tags dropped, custom emoji pictures counted as emojis. */
function textOf(html: string): string {
  return html
    .replace(/<img\b[^>]*>/gi, '')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;|&#160;/g, ' ');
}

/** Emojis only: with picture references, emojis and white space taken out nothing is left. */
export function isEmojiOnly(content: string): boolean {
  if (typeof content !== 'string' || content.trim() === '') return false;
  const rest = textOf(content.replace(MARKDOWN_PICTURE, '')).replace(EMOJI_PARTS, '').replace(/\s+/gu, '');
  return rest === '';
}

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

export interface EmojiView {
  origin: string;
  catalogue: readonly CustomEmoji[];
  emojiScale: number;
}

function entryFor(view: EmojiView, address: string): CustomEmoji | undefined {
  const full = serviceUrl(view.origin, address);
  return view.catalogue.find((e) => e.file_url === address || serviceUrl(view.origin, e.file_url) === full);
}

function pixels(view: EmojiView, entry: CustomEmoji | undefined, emojiOnly: boolean): number {
  return emojiOnly ? scaledEmojiOnlyPixels(view.emojiScale, entry?.size_only ?? 64) : scaledEmojiWithTextPixels(view.emojiScale, entry?.size_with_text ?? 28);
}

/** Markdown picture references as sized pictures; name and address only ever inside attributes. */
export function expandMarkdownPictures(content: string, view: EmojiView, emojiOnly: boolean): string {
  return content.replace(MARKDOWN_PICTURE, (_all, name: string, address: string) => {
    const px = pixels(view, entryFor(view, address), emojiOnly);
    const src = serviceUrl(view.origin, address);
    return `<img src="${escapeAttr(src)}" alt="${escapeAttr(name)}" title="${escapeAttr(`:${name}:`)}" style="width:${px}px;height:${px}px">`;
  });
}

/** "/uploads/" pictures take the catalogue's size, their name as tooltip and the origin. */
export function sizeUploadPictures(root: ParentNode, view: EmojiView, emojiOnly: boolean): void {
  const origin = view.origin.replace(/\/+$/, '');
  for (const img of Array.from(root.querySelectorAll('img'))) {
    const src = img.getAttribute('src') ?? '';
    const path = origin && src.startsWith(`${origin}/`) ? src.slice(origin.length) : src;
    if (!path.startsWith('/uploads/')) continue;
    const entry = entryFor(view, path);
    const px = pixels(view, entry, emojiOnly);
    const alt = img.getAttribute('alt') || entry?.name || 'emoji';
    img.setAttribute('alt', alt);
    img.setAttribute('title', `:${alt}:`);
    img.setAttribute('src', serviceUrl(view.origin, path));
    img.setAttribute('style', `width:${px}px;height:${px}px`);
  }
}

const rendered = new WeakMap<EmojiView, TextMemo>();

/**
 * A displayed message's HTML with its custom emojis sized. The markdown pictures are made before
 * the sanitiser runs, so whatever they carry passes it like the rest of the message.
 */
export function renderEmojiContent(content: string, view: EmojiView, emojiOnly = isEmojiOnly(content)): string {
  if (typeof content !== 'string' || content === '') return '';
  // Per view: a new catalogue, origin or scale draws every message afresh.
  let memo = rendered.get(view);
  if (!memo) rendered.set(view, (memo = new TextMemo(2000)));
  return memo.get(emojiOnly ? `1${content}` : `0${content}`, () => drawEmojiContent(content, view, emojiOnly));
}

function drawEmojiContent(content: string, view: EmojiView, emojiOnly: boolean): string {
  const safe = sanitizeHtml(expandMarkdownPictures(content, view, emojiOnly));
  if (!safe.includes('<img') || typeof document === 'undefined') return safe;
  const box = document.createElement('template');
  box.innerHTML = safe;
  sizeUploadPictures(box.content, view, emojiOnly);
  return box.innerHTML;
}

/** The catalogue and its two frames. */
export class EmojiCatalogue {
  entries: CustomEmoji[] = [];
  private readonly changed: () => void;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;

  constructor(changed: () => void, log: Pick<Console, 'log' | 'warn' | 'error'>) {
    this.changed = changed;
    this.log = log;
  }

  replace(list: unknown): void {
    if (!Array.isArray(list)) return;
    this.entries = list.map(readCustomEmoji).filter((e): e is CustomEmoji => e !== null);
    this.log.log('✅ Смайлики загружены:', this.entries.length);
    this.changed();
  }

  update(frame: Frame): void {
    this.log.log('🔄 Обновление смайликов:', frame.action);
    const emoji = readCustomEmoji(frame.emoji);
    if (frame.action === 'added' && emoji) this.entries = [...this.entries, emoji];
    else if (frame.action === 'removed') {
      const id = readPositiveId((frame.emoji as Record<string, unknown> | undefined)?.id);
      this.entries = this.entries.filter((e) => e.id !== id);
    } else return;
    this.changed();
  }

  settings(frame: Frame): void {
    const id = readPositiveId(frame.emoji_id);
    this.log.log('🔄 Обновление настроек смайлика:', frame.emoji_id);
    this.entries = this.entries.map((e) =>
      e.id !== id
        ? e
        : {
            ...e,
            size_with_text: typeof frame.size_with_text === 'number' ? size(frame.size_with_text) : e.size_with_text,
            size_only: typeof frame.size_only === 'number' ? size(frame.size_only) : e.size_only,
          },
    );
    this.changed();
  }
}
