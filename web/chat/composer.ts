// What the composer sends: stored and display forms of its HTML, the outgoing frames, the reply
// preview members, the order of a send click, picture checks, typing signals and what blocks sending.
import { authorLabel, type ChatMessage } from './chatMessage';
import { providerLabel } from './editor/htmlEmbed';
import { parseEmbedPayloadJson, parseLinkPreviewJson } from './jsonFields';
import { itemAuthorText, messageKind } from './messageKinds';
import { chipMentions, unchipMentions } from './mentions';

// ---- stored and display forms ------------------------------------------------------------

function rewriteEmojiSources(html: string, rewrite: (src: string) => string): string {
  return html.replace(/<img\b[^>]*>/gi, (tag) => {
    const cls = /\sclass\s*=\s*("([^"]*)"|'([^']*)')/i.exec(tag);
    const classes = (cls?.[2] ?? cls?.[3] ?? '').split(/\s+/);
    if (!classes.includes('custom-emoji')) return tag;
    return tag.replace(/(\ssrc\s*=\s*)("([^"]*)"|'([^']*)')/i, (_m, lead: string, _q, dq?: string, sq?: string) => {
      const src = dq ?? sq ?? '';
      const quote = dq !== undefined ? '"' : "'";
      return `${lead}${quote}${rewrite(src)}${quote}`;
    });
  });
}

function uploadsPath(src: string, origin: string): string | null {
  if (src.startsWith('/uploads/')) return src;
  try {
    const url = new URL(src);
    const base = new URL(origin);
    if (url.origin === base.origin && url.pathname.startsWith('/uploads/')) return `${url.pathname}${url.search}${url.hash}`;
  } catch {
    /* not an address */
  }
  return null;
}

/** Custom emoji under "/uploads/" as service-relative paths (how the composer's HTML travels). */
export function toStoredHtml(html: string, origin: string): string {
  return unchipMentions(rewriteEmojiSources(html, (src) => uploadsPath(src, origin) ?? src));
}

/**
 * An editor left with no text keeps a line break or an empty block behind, which hides its
 * placeholder: those leftovers go. Pictures and typed spaces stay. True when it was emptied.
 */
export function clearEmptyEditor(editor: HTMLElement): boolean {
  if (editor.innerHTML === '' || (editor.textContent ?? '').replace(/\u200b/g, '') !== '') return false;
  if (editor.querySelector('img, iframe, video, audio, hr')) return false;
  editor.innerHTML = '';
  return true;
}

/** Custom emoji under "/uploads/" with the service origin in front (how the composer shows them). */
export function toDisplayHtml(html: string, origin: string): string {
  return chipMentions(
    rewriteEmojiSources(html, (src) => {
      const path = uploadsPath(src, origin);
      return path ? `${origin.replace(/\/+$/, '')}${path}` : src;
    }),
  );
}

// ---- preview text ------------------------------------------------------------------------

function cut(text: string, length: number): string {
  return text.length > length ? `${text.slice(0, length)}...` : text;
}

function decodeEntities(text: string): string {
  return text
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

/** The HTML as a line of text: emoji and pictures named, tags dropped, white space collapsed. */
export function htmlToPreview(html: string): string {
  const withPictures = html.replace(/<img\b[^>]*>/gi, (tag) =>
    /class\s*=\s*["'][^"']*custom-emoji/i.test(tag) ? ' [Смайлик] ' : ' [Картинка] ',
  );
  return decodeEntities(withPictures.replace(/<br\s*\/?>/gi, ' ').replace(/<[^>]*>/g, ''))
    .replace(/\s+/g, ' ')
    .trim();
}

/** The quoted text of a reply preview: the HTML as text, cut to `limit` characters with "...". */
export function replyQuotedText(html: string, limit: number): string {
  return cut(htmlToPreview(html), limit) || '[Сообщение]';
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Binary units; no decimals in bytes or from 100 up, one from 10 up, else two. */
export function formatFileSize(bytes: unknown): string {
  let value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit === 0 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

function bareAddress(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/^www\./i, '');
}

/** A message as one line of text, for reply previews and quotes. */
export function messagePreviewText(m: Partial<ChatMessage>, length = 110): string {
  let text = cut(htmlToPreview(String(m.content ?? '')), length);
  if (text === '') text = m.image_url ? '[Изображение]' : '[Сообщение]';
  const extras: string[] = [];
  if (m.image_url && text !== '[Изображение]') extras.push('[Изображение]');
  const preview = parseLinkPreviewJson(m.link_preview_json);
  if (preview) {
    const site = String(preview.site_name ?? '').trim();
    const title = String(preview.title ?? '').trim();
    const url = String(preview.url ?? '').trim();
    if (site && title) extras.push(title.includes(site) ? `[Ссылка] ${title}` : `[Ссылка] ${site}: ${title}`);
    else if (title || site || url) extras.push(`[Ссылка] ${title || site || url}`);
    else extras.push('[Ссылка]');
  }
  const embed = parseEmbedPayloadJson(m.embed_payload_json);
  if (embed) {
    const label = providerLabel(embed.provider);
    const parts = [`[${label}]`];
    const add = (v: string) => {
      if (v && !parts.includes(v)) parts.push(v);
    };
    const title = String(embed.title ?? '').trim();
    if (title && title !== label) add(title);
    const description = String(embed.description ?? '').trim();
    if (description && !/^(черновик|встроенн)/i.test(description)) add(description);
    const source = String(embed.source_url ?? embed.embed_url ?? '').trim();
    if (source) add(bareAddress(source));
    extras.push(parts.join(' '));
  }
  if (typeof m.file_message_id === 'number' && m.file_message_id > 0) {
    const parts = ['[Файл]', String(m.file_name || 'Файл')];
    if (m.file_ext) parts.push(String(m.file_ext).toUpperCase());
    if (typeof m.file_size_bytes === 'number' && m.file_size_bytes > 0) parts.push(formatFileSize(m.file_size_bytes));
    extras.push(parts.join(' '));
  }
  if (extras.length === 0) return text;
  const whole = text === '[Сообщение]' ? extras.join(' • ') : [text, ...extras].join(' • ');
  return cut(whole, length);
}

// ---- outgoing frames ---------------------------------------------------------------------

export interface ReplyMembers {
  reply_to_message_id: number;
  reply_preview_content: string;
  reply_preview_username: string;
  reply_preview_html: string | null;
}

/** The reply members for a target; `snapshotHtml` is the target as rendered (empty → none). */
export function buildReplyPreview(target: ChatMessage, snapshotHtml = ''): ReplyMembers {
  const html = snapshotHtml.trim();
  return {
    reply_to_message_id: target.id,
    reply_preview_content: messagePreviewText(target, 110),
    reply_preview_username: authorLabel(target),
    reply_preview_html: html === '' ? null : html,
  };
}

export interface ChatMessageDraft {
  content: string;
  elementId: number;
  override?: boolean;
  reply?: ReplyMembers | null;
  linkPreview?: Record<string, unknown> | null;
  embed?: Record<string, unknown> | null;
}

export function chatMessageFrame(d: ChatMessageDraft): Record<string, unknown> {
  const frame: Record<string, unknown> = { content: d.content.trim(), element_id: d.elementId };
  if (d.override) frame.override_room_rules = true;
  if (d.reply) Object.assign(frame, d.reply);
  if (d.linkPreview) frame.link_preview_json = d.linkPreview;
  if (d.embed) frame.embed_payload_json = d.embed;
  return frame;
}

export function imageMessageFrame(imageUrl: string, elementId: number, override = false, reply?: ReplyMembers | null): Record<string, unknown> {
  const frame: Record<string, unknown> = { type: 'image', content: '', image_url: imageUrl, element_id: elementId };
  if (override) frame.override_room_rules = true;
  if (reply) Object.assign(frame, reply);
  return frame;
}

export function announcementFrame(content: string, elementId: number): Record<string, unknown> {
  return {
    content,
    element_id: elementId,
    message_kind: 'system',
    message_scope: 'system_chat',
    system_event_type: 'super_admin_announcement',
  };
}

// ---- the send click --------------------------------------------------------------------

/** What the composer holds when the send click runs. */
export interface SendSnapshot {
  text: boolean;
  embed: boolean;
  images: number;
  files: number;
  smartAttachments: number;
  voice: boolean;
  reply: boolean;
}

export type SendStep =
  | { send: 'smart-attachments'; reply: boolean }
  | { send: 'files'; reply: 'if-still-set' | false }
  | { send: 'chat-message'; reply: boolean }
  | { send: 'voice-message'; reply: boolean }
  | { send: 'images'; reply: boolean };

/** The senders of one click, in order, and which of them carries the reply. */
export function planSend(s: SendSnapshot): SendStep[] {
  if (s.smartAttachments > 0) {
    const steps: SendStep[] = [{ send: 'smart-attachments', reply: s.reply }];
    if (s.files > 0) steps.push({ send: 'files', reply: false });
    return steps;
  }
  if (s.images === 0 && s.files === 0 && !s.voice) return [{ send: 'chat-message', reply: s.reply }];
  const steps: SendStep[] = [];
  if (s.voice) {
    steps.push({ send: 'voice-message', reply: s.reply });
    if (s.images > 0) steps.push({ send: 'images', reply: false });
    if (s.files > 0) steps.push({ send: 'files', reply: false });
    return steps;
  }
  const chat = s.text || s.embed;
  if (chat) steps.push({ send: 'chat-message', reply: s.reply });
  if (s.images > 0) steps.push({ send: 'images', reply: !chat && s.reply });
  if (s.files > 0) steps.push({ send: 'files', reply: !chat && s.reply ? 'if-still-set' : false });
  return steps;
}

export interface BlockInputs {
  voiceRecording?: boolean;
  voiceTranscribing?: boolean;
  voiceSending?: boolean;
  uploading?: boolean;
  filesPreparing?: boolean;
  fileFailed?: boolean;
  fileNotReady?: boolean;
  connected: boolean;
}

/** The first reason that blocks sending, or null. */
export function sendBlockReason(i: BlockInputs): string | null {
  if (i.voiceRecording) return 'Идёт запись голосового';
  if (i.voiceTranscribing) return 'Идёт локальная расшифровка';
  if (i.voiceSending) return 'Идёт отправка голосового';
  if (i.uploading) return 'Идёт отправка';
  if (i.filesPreparing) return 'Ждите, файл готовится к отправке';
  if (i.fileFailed) return 'Один или несколько файлов не удалось подготовить';
  if (i.fileNotReady) return 'Один или несколько файлов пока не готовы к отправке';
  if (!i.connected) return 'Нет подключения к чату';
  return null;
}

export function sendButtonTitle(reason: string | null, files: number, images: number): string {
  if (reason) return reason;
  if (files > 0) return 'Отправить сообщение и подготовленные файлы';
  if (images > 0) return 'Отправить сообщение и картинки';
  return 'Отправить сообщение';
}

export interface AnnouncementInputs {
  superAdminInSystemChat: boolean;
  connected: boolean;
  uploading: boolean;
  attachmentsSelected: boolean;
  embedOrPreview: boolean;
  reply: boolean;
  text: boolean;
}

/** The announcement button's title; it is enabled only with "Отправить как системное сообщение". */
export function announcementTitle(i: AnnouncementInputs): string {
  if (!i.superAdminInSystemChat) return 'Системное объявление доступно только super-admin в Системном чате';
  if (!i.connected) return 'Нет подключения к чату';
  if (i.uploading) return 'Сначала завершите текущую отправку';
  if (i.attachmentsSelected) return 'Системное сообщение пока отправляется только как текст';
  if (i.embedOrPreview) return 'Системное сообщение пока не поддерживает HTML+ и preview ссылки';
  if (i.reply) return 'Системное сообщение нельзя отправлять как ответ';
  if (i.text) return 'Отправить как системное сообщение';
  return 'Введите текст системного сообщения';
}

export const ANNOUNCEMENT_READY = 'Отправить как системное сообщение';

// ---- pictures ----------------------------------------------------------------------------

export const IMAGE_LIMIT_BYTES = 20 * 1024 * 1024;
export const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/jpg', 'image/pjpeg', 'image/webp', 'image/gif', 'image/avif', 'image/bmp', 'image/x-ms-bmp']);
export const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp']);
export const IMAGE_FORMATS_TEXT = 'PNG, JPG/JPEG, WEBP, GIF, AVIF, BMP';

/** Bytes as megabytes: one decimal from 10 up, two below, trailing zeros removed. */
export function formatMegabytes(bytes: number): string {
  const mb = bytes / 1_048_576;
  const text = mb.toFixed(mb >= 10 ? 1 : 2).replace(/\.0+$/, '').replace(/(\.\d)0$/, '$1');
  return `${text} МБ`;
}

export interface PictureFile {
  name?: string;
  size: number;
  type?: string;
}

/** The member's text for a picture that cannot be sent, or null. */
export function pictureError(file: PictureFile): string | null {
  const name = file.name || 'без имени';
  if (file.size > IMAGE_LIMIT_BYTES) return `Картинка «${name}» слишком большая: ${formatMegabytes(file.size)}. Лимит: 20 МБ.`;
  const type = String(file.type ?? '').split(';')[0].trim().toLowerCase();
  const dot = String(file.name ?? '').lastIndexOf('.');
  const ext = dot >= 0 ? String(file.name).slice(dot + 1).toLowerCase() : '';
  if (!IMAGE_TYPES.has(type) && !IMAGE_EXTENSIONS.has(ext)) {
    return `Формат картинки «${name}» не поддерживается. Поддерживаются: ${IMAGE_FORMATS_TEXT}.`;
  }
  return null;
}

/** The text of a failed upload; status null for a request that failed on the network. */
export function uploadErrorText(status: number | null, body = ''): string {
  if (status === null) return 'Не удалось отправить картинку: соединение с сервером было прервано.';
  const trimmedBody = body.trim();
  if (trimmedBody !== '') return trimmedBody;
  if (status === 413) return 'Картинка слишком большая. Лимит: 20 МБ.';
  if (status === 415) return `Формат картинки не поддерживается. Поддерживаются: ${IMAGE_FORMATS_TEXT}.`;
  return `Не удалось загрузить картинку. Код ошибки: ${status}.`;
}

// ---- typing ------------------------------------------------------------------------------

export const TYPING_STOP_MS = 3000;

export type TypingPart = { name: string } | { text: string };

/** The typing line: the names (bold) and the words between them. */
export function typingLine(users: ReadonlyArray<{ username?: unknown }>): TypingPart[] {
  const names = users.map((u) => String(u.username ?? '')).filter((n) => n !== '');
  if (names.length === 0) return [];
  const n = (name: string): TypingPart => ({ name });
  if (names.length === 1) return [n(names[0]), { text: ' печатает...' }];
  if (names.length === 2) return [n(names[0]), { text: ' и ' }, n(names[1]), { text: ' печатают...' }];
  if (names.length === 3) {
    return [n(names[0]), { text: ', ' }, n(names[1]), { text: ' и ' }, n(names[2]), { text: ' печатают...' }];
  }
  // Four or more: the names separated by a bare comma.
  const parts: TypingPart[] = [];
  names.forEach((name, i) => {
    if (i > 0) parts.push({ text: ',' });
    parts.push(n(name));
  });
  parts.push({ text: ' печатают...' });
  return parts;
}

export interface TypingSocket {
  exists(): boolean;
  connected(): boolean;
  send(frame: Record<string, unknown>): boolean;
}

/** One typing start per burst of keystrokes, and its stop 3 s after the start. */
export class TypingSignals {
  sent = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sentFor: number | null = null;

  constructor(
    private readonly socket: TypingSocket,
    private readonly username: () => string,
    private readonly openElement: () => number | null,
  ) {}

  start(): void {
    const element = this.openElement();
    if (this.sent || !this.socket.exists() || !this.socket.connected() || element === null) return;
    if (!this.socket.send({ type: 'typing_start', username: this.username(), element_id: element })) return;
    this.sent = true;
    this.sentFor = element;
    this.clearTimer();
    this.timer = setTimeout(() => this.stop(), TYPING_STOP_MS);
  }

  stop(element: number | null = this.sentFor ?? this.openElement()): void {
    if (!this.sent || !this.socket.exists()) return;
    this.sent = false;
    const frame: Record<string, unknown> = { type: 'typing_stop', username: this.username() };
    if (typeof element === 'number') frame.element_id = element;
    this.socket.send(frame);
    this.clearTimer();
  }

  /** The socket closed: the server forgets the typing start itself. */
  lost(): void {
    this.sent = false;
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/**
 * Picture messages whose upload finished while the socket was closed: kept and sent when it
 * opens again, so an uploaded picture is never lost.
 */
export class PendingImageFrames {
  private frames: Record<string, unknown>[] = [];
  constructor(private readonly send: (frame: Record<string, unknown>) => boolean) {}

  /** Sends now, or keeps it for the next open; answers whether it left now. */
  offer(frame: Record<string, unknown>): boolean {
    if (this.frames.length === 0 && this.send(frame)) return true;
    this.frames.push(frame);
    return false;
  }

  /** At every open: sends what waits, in order, until a send fails. */
  flush(): number {
    let sent = 0;
    while (this.frames.length > 0 && this.send(this.frames[0])) {
      this.frames.shift();
      sent++;
    }
    return sent;
  }

  get size(): number {
    return this.frames.length;
  }
}

// ---- quoting -----------------------------------------------------------------------------

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** Who a quote names: the notice's sender, "Системное сообщение", or the author label. */
export function quoteLabel(m: ChatMessage): string {
  const kind = messageKind(m);
  // A notice names its sender as its own author line does.
  if (kind === 'broadcast') return itemAuthorText(m);
  if (kind === 'system' || kind === 'birthday') return 'Системное сообщение';
  return authorLabel(m);
}

/** The quote block put into the composer: the author mark, then the message as shown. */
export function quoteBlockHtml(m: ChatMessage, snapshotHtml: string): string {
  const body = snapshotHtml.trim() !== '' ? snapshotHtml : escapeHtml(messagePreviewText(m, 220));
  return (
    '<blockquote class="chat-quote" style="border-left:3px solid #43b581;margin:4px 0;padding-left:8px">' +
    `<div><span class="quote-username" data-username="${encodeURIComponent(m.username)}">${escapeHtml(quoteLabel(m))}</span>:</div>` +
    `<div class="quote-snapshot-preview" contenteditable="false">${body}</div>` +
    '</blockquote><p><br></p>'
  );
}
