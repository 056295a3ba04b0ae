// Mentions: the member list the picker offers, the "@" mark inserted into the composer, and the
// click on any ".quote-username" mark, which opens that member's profile card.
import { openProfile } from '$shell/profile/profileWindow';
import { apiGet, type ChatApiContext } from './api';
import { roleLabel } from './chatMessage';
import { trimmed } from './ids';
import type { MemberDigest } from './memberNames';

export interface MentionUser extends MemberDigest {
  id?: unknown;
  username: string;
  avatar_url?: unknown;
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

export function mentionLabel(u: MentionUser): string {
  const nick = trimmed(u.game_nickname) || trimmed(u.username);
  const label = roleLabel(u.role, u.custom_title);
  const real = trimmed(u.real_name);
  return real ? `${real} [${nick}] (${label})` : `${nick} (${label})`;
}

export const MENTION_STYLE = 'cursor:pointer;color:#7289da;text-decoration:underline;font-weight:bold;';

/** The mark as HTML, followed by one space. */
export function mentionHtml(u: MentionUser): string {
  return `<span class="quote-username" data-username="${escapeHtml(encodeURIComponent(u.username))}" style="${MENTION_STYLE}">@${escapeHtml(mentionLabel(u))}</span> `;
}

export function matchesMention(u: MentionUser, search: string): boolean {
  const q = search.toLowerCase();
  return [mentionLabel(u), u.username, trimmed(u.game_nickname)].some((t) => t.toLowerCase().includes(q));
}

export type MentionLoad = { users: MentionUser[]; loaded: boolean };

export async function loadMentionUsers(api: ChatApiContext, log: Pick<Console, 'log' | 'warn' | 'error'>): Promise<MentionLoad> {
  try {
    const res = await apiGet(api, '/api/users/list');
    if (res.ok && Array.isArray(res.body)) {
      const users = (res.body as MentionUser[]).filter((u) => u && typeof u === 'object' && typeof u.username === 'string');
      log.log('✅ Загружено пользователей для упоминаний:', users.length);
      return { users, loaded: true };
    }
    if (res.status === 403) {
      log.warn('⚠️ Новички не могут использовать упоминания');
      return { users: [], loaded: true };
    }
    log.error('❌ Ошибка загрузки пользователей:', res.status);
  } catch (error) {
    log.error('❌ Ошибка загрузки пользователей:', error);
  }
  return { users: [], loaded: false };
}

/** Puts the caret at the end of the composer unless the selection is inside it. */
function caretInto(editor: HTMLElement): void {
  editor.focus();
  const selection = window.getSelection();
  if (selection && (selection.rangeCount === 0 || !editor.contains(selection.anchorNode))) {
    const range = document.createRange();
    range.selectNodeContents(editor);
    range.collapse(false);
    selection.removeAllRanges();
    selection.addRange(range);
  }
}

/** HTML at the composer's caret. */
export function insertHtmlAtCaret(editor: HTMLElement, html: string): void {
  caretInto(editor);
  if (!(typeof document.execCommand === 'function' && document.execCommand('insertHTML', false, html))) editor.insertAdjacentHTML('beforeend', html);
}

/** Plain text at the composer's caret. */
export function insertTextAtCaret(editor: HTMLElement, text: string): void {
  caretInto(editor);
  if (!(typeof document.execCommand === 'function' && document.execCommand('insertText', false, text))) editor.append(text);
}

/**
 * The mark as one chip the caret cannot enter, then a space with the caret after it: typing goes on
 * in plain text, and Backspace takes the chip as a whole.
 */
export function insertMention(editor: HTMLElement, u: MentionUser): void {
  caretInto(editor);
  const holder = document.createElement('div');
  holder.innerHTML = mentionHtml(u);
  const chip = holder.firstElementChild as HTMLElement;
  chip.setAttribute('contenteditable', 'false');
  const space = document.createTextNode(' ');
  const selection = window.getSelection();
  const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  if (!selection || !range || !editor.contains(range.commonAncestorContainer)) {
    editor.append(chip, space);
  } else {
    range.deleteContents();
    // Inside another mark (an older mention typed into), the chip goes after it.
    const host = (range.startContainer instanceof Element ? range.startContainer : range.startContainer.parentElement)?.closest('.quote-username');
    if (host && editor.contains(host)) host.after(chip, space);
    else {
      range.insertNode(space);
      range.insertNode(chip);
    }
  }
  const after = document.createRange();
  after.setStart(space, 1);
  after.collapse(true);
  selection?.removeAllRanges();
  selection?.addRange(after);
}

/** The composer's mark chips travel as plain marks. */
export function unchipMentions(html: string): string {
  return html.replace(/(<span class="quote-username"[^>]*?) contenteditable="false"/g, '$1');
}

/** Marks of a restored draft become chips again. */
export function chipMentions(html: string): string {
  return html.replace(/<span class="quote-username"((?:(?!contenteditable)[^>])*)>/g, '<span class="quote-username"$1 contenteditable="false">');
}

/** The member a ".quote-username" mark names; a name that does not URI-decode names nobody. */
export function quotedUsername(el: Element): string | null {
  const raw = el.getAttribute('data-username');
  if (!raw) return null;
  try {
    const name = decodeURIComponent(raw).trim();
    return name === '' ? null : name;
  } catch {
    return null;
  }
}

/**
 * One click handler for the marks inside a container (the composer, the message list); with a
 * scope, only marks inside an element matching it count.
 */
export function installQuoteUsernameClicks(
  container: HTMLElement,
  open: (username: string) => void = (u) => openProfile(u, { x: 200, y: 200 }),
  scope?: string,
): () => void {
  const onClick = (event: MouseEvent) => {
    const mark = (event.target as Element | null)?.closest?.('.quote-username');
    if (!mark || !container.contains(mark)) return;
    if (scope && !mark.closest(scope)) return;
    const name = quotedUsername(mark);
    if (!name) return;
    event.preventDefault();
    open(name);
  };
  container.addEventListener('click', onClick);
  return () => container.removeEventListener('click', onClick);
}
