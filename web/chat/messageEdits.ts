// Editing, deleting (with 30 s to restore) and restoring messages, and the frames by which the
// service confirms each change to everybody.
import { roleRank } from '$shell/roles';
import { forgetFileMessageLocally } from '$transfer/frames';
import { answerText, apiPost, apiPut, type ChatApiContext } from './api';
import { stripCalculationBlocks } from './calculator/blocks';
import type { ChatMessage } from './chatMessage';
import type { ChatDialogs } from './dialogs';
import type { Frame } from './frameDispatch';
import { readPositiveId } from './ids';
import { normalizeJsonField, parseEmbedPayloadJson, parseLinkPreviewJson } from './jsonFields';
import { LinkPreviewState, detectComposerLink, requestLinkPreview } from './linkPreview';
import { messageKind } from './messageKinds';

export const RESTORE_SECONDS = 30;
const EDIT_WINDOW_MS = 24 * 3600 * 1000;

type Digest = Pick<ChatMessage, 'id' | 'user_id' | 'role' | 'created_at' | 'message_kind' | 'system_event_type'>;

export function canEditMessage(m: Digest, ownUserId: string, role: unknown, now = Date.now()): boolean {
  const kind = messageKind(m);
  if (kind !== 'user') return false;
  if (ownUserId !== '' && String(m.user_id) === ownUserId) {
    const created = Date.parse(m.created_at);
    return Number.isFinite(created) && now - created <= EDIT_WINDOW_MS;
  }
  return role === 'super-admin';
}

export function canDeleteMessage(m: Digest, ownUserId: string, role: unknown, current: { can_delete_messages?: unknown } | null): boolean {
  const own = roleRank(role);
  switch (messageKind(m)) {
    case 'wake':
      return own >= 4;
    case 'broadcast': {
      const author = m.role === undefined || m.role === null || m.role === '' ? 1 : roleRank(m.role);
      return own >= 3 && own >= author;
    }
    case 'system':
    case 'birthday':
      return role === 'super-admin';
    default: {
      if (ownUserId !== '' && String(m.user_id) === ownUserId) return true;
      if (current?.can_delete_messages === true) return true;
      // Roles off the ladder count as novices here.
      const author = Math.max(1, roleRank(m.role));
      return (own >= 3 && own >= author) || role === 'super-admin';
    }
  }
}

export interface EditPreviewState {
  preview: Record<string, unknown> | null;
  url: string | null;
  loading: boolean;
  dismissedUrl: string | null;
  reason: string;
}

export interface EditsHost {
  api: ChatApiContext;
  dialogs: ChatDialogs;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  changed(): void;
  ownUserId(): string;
  role(): string;
  messages(): readonly ChatMessage[];
  update(id: number, change: (m: ChatMessage) => ChatMessage): boolean;
  remove(id: number): boolean;
  focusEditField?(): void;
  now?(): number;
}

const previewUrlOf = (p: Record<string, unknown> | null): string | null => {
  if (!p) return null;
  const resolved = typeof p.resolved_url === 'string' && p.resolved_url.trim() ? p.resolved_url : null;
  return resolved ?? (typeof p.url === 'string' && p.url.trim() ? p.url : null);
};

export class MessageEdits {
  editedId: number | null = null;
  editText = '';
  editEmbed: Record<string, unknown> | null = null;
  private readonly previewState: LinkPreviewState;
  recentlyDeletedId: number | null = null;
  /** Seconds left to restore, for the messages this member deleted in this page. */
  readonly countdown = new Map<number, number>();
  private readonly timers = new Map<number, ReturnType<typeof setInterval>>();
  private readonly host: EditsHost;

  constructor(host: EditsHost) {
    this.host = host;
    this.previewState = new LinkPreviewState({ request: (url) => requestLinkPreview(host.api, url), changed: host.changed, log: host.log });
  }

  /** The edit form's link preview as the form shows it. */
  get preview(): EditPreviewState {
    const p = this.previewState;
    return { preview: p.preview as Record<string, unknown> | null, url: p.link, loading: p.loading, dismissedUrl: p.dismissed, reason: p.error ?? '' };
  }

  private find(id: number): ChatMessage | undefined {
    return this.host.messages().find((m) => m.id === id);
  }

  // ---- editing -----------------------------------------------------------------------------

  startEdit(m: ChatMessage): void {
    if (this.editedId !== null) this.cancelEdit();
    this.editedId = m.id;
    this.editText = stripCalculationBlocks(m.content);
    this.editEmbed = parseEmbedPayloadJson(m.embed_payload_json);
    const preview = parseLinkPreviewJson(m.link_preview_json);
    this.previewState.reset();
    if (preview) {
      this.previewState.preview = preview as never;
      this.previewState.link = previewUrlOf(preview) ?? detectComposerLink(this.editText);
    } else if (detectComposerLink(this.editText)) {
      this.previewState.refresh(this.editText);
    }
    this.host.changed();
    this.host.focusEditField?.();
  }

  /** Every change of the text re-evaluates the preview (700 ms after the last change). */
  setEditText(text: string): void {
    this.editText = text;
    this.previewState.refresh(text);
    this.host.changed();
  }

  dismissPreview(): void {
    if (this.previewState.link === null) this.previewState.link = detectComposerLink(this.editText);
    this.previewState.dismiss();
  }

  setEditEmbed(embed: Record<string, unknown> | null): void {
    this.editEmbed = embed;
    this.host.changed();
  }

  cancelEdit(): void {
    this.previewState.reset();
    this.editedId = null;
    this.editText = '';
    this.editEmbed = null;
    this.host.changed();
  }

  async saveEdit(): Promise<void> {
    const id = this.editedId;
    if (id === null) return;
    if (this.editText.trim() === '' && !this.editEmbed) {
      this.host.dialogs.alert('Сообщение не может быть пустым без текста и без HTML+!');
      return;
    }
    const linkPreview = this.previewState.framePreview();
    try {
      const res = await apiPut(this.host.api, `/api/chat/${id}/edit`, {
        content: this.editText,
        link_preview_json: linkPreview,
        embed_payload_json: this.editEmbed,
      });
      if (!res.ok) {
        this.host.dialogs.alert(`Ошибка редактирования: ${res.status} ${answerText(res)}`);
        return;
      }
      const body = (res.body && typeof res.body === 'object' ? res.body : {}) as Record<string, unknown>;
      const now = this.host.now ? this.host.now() : Date.now();
      this.host.update(id, (m) => ({
        ...m,
        content: typeof body.content === 'string' ? body.content : this.editText,
        edited_at: typeof body.edited_at === 'string' ? body.edited_at : new Date(now).toISOString(),
        link_preview_json: normalizeJsonField(body.link_preview_json),
        embed_payload_json: normalizeJsonField(body.embed_payload_json),
      }));
      this.cancelEdit();
      this.host.log.log(`✅ Сообщение ${id} отредактировано`);
    } catch (error) {
      this.host.dialogs.alert(`Ошибка редактирования: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  // ---- deleting and restoring ------------------------------------------------------------------

  private startCountdown(id: number): void {
    this.stopCountdown(id);
    this.countdown.set(id, RESTORE_SECONDS);
    this.timers.set(
      id,
      setInterval(() => {
        const left = (this.countdown.get(id) ?? 0) - 1;
        if (left <= 0) this.stopCountdown(id);
        else this.countdown.set(id, left);
        this.host.changed();
      }, 1000),
    );
  }

  private stopCountdown(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearInterval(timer);
    this.timers.delete(id);
    this.countdown.delete(id);
  }

  /**
   * Starts (a deletion with 30 seconds to restore) or drops the restore button's countdown of a
   * message, loaded or not (a message of another room shows it when that room opens in time).
   */
  restoreCountdown(id: number, running: boolean): void {
    if (running) {
      this.startCountdown(id);
      this.recentlyDeletedId = id;
    } else {
      this.stopCountdown(id);
      if (this.recentlyDeletedId === id) this.recentlyDeletedId = null;
    }
    this.host.changed();
  }

  /** The restore button's seconds for a message this member deleted, or null. */
  restoreSecondsLeft(id: number): number | null {
    return this.countdown.get(id) ?? null;
  }

  async deleteMessage(m: Pick<ChatMessage, 'id'>): Promise<void> {
    const id = m.id;
    try {
      const res = await apiPost(this.host.api, `/api/chat/${id}/delete`, { action: 'delete' });
      if (!res.ok) {
        this.host.dialogs.alert(`Ошибка удаления: ${res.status} ${answerText(res)}`);
        return;
      }
      this.restoreCountdown(id, true);
      this.host.log.log(`🗑️ Сообщение ${id} удалено (30 сек на восстановление)`);
    } catch (error) {
      this.host.dialogs.alert(`Ошибка удаления: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  async deleteMessageNow(m: { id: unknown }, skipQuestion = false): Promise<void> {
    const { dialogs } = this.host;
    try {
      const id = readPositiveId(m.id);
      if (id === null) throw new Error('Некорректный ID сообщения');
      if (!skipQuestion) {
        const yes = await dialogs.confirm('Удалить торрент-сообщение сразу, без 30 секунд на восстановление?', { title: 'Удалить сообщение', kind: 'warning' });
        if (!yes) return;
      }
      const res = await apiPost(this.host.api, `/api/chat/${id}/delete`, { action: 'delete_now' });
      if (!res.ok) {
        await dialogs.confirm(`Ошибка удаления: ${res.status} ${answerText(res)}`, { kind: 'error' });
        return;
      }
      this.restoreCountdown(id, false);
      this.host.log.log(`🗑️ Сообщение ${id} удалено сразу без таймера восстановления`);
    } catch (error) {
      this.host.log.error('Ошибка мгновенного удаления:', error);
      await dialogs.confirm(`Ошибка удаления: ${error instanceof Error ? error.message : String(error)}`, { kind: 'error' });
    }
  }

  async restoreMessage(id: number): Promise<void> {
    try {
      const res = await apiPost(this.host.api, `/api/chat/${id}/restore`, {});
      if (!res.ok) {
        this.host.dialogs.alert(`Ошибка восстановления: ${res.status}`);
        return;
      }
      this.restored(id);
      this.host.log.log(`↩️ Сообщение ${id} восстановлено`);
    } catch (error) {
      this.host.dialogs.alert(`Ошибка восстановления: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  private restored(id: number): void {
    this.host.update(id, (m) => ({ ...m, is_deleted: false }));
    if (this.recentlyDeletedId === id) this.recentlyDeletedId = null;
    this.stopCountdown(id);
    this.host.changed();
  }

  // ---- frames ------------------------------------------------------------------------------------

  messageChanged(frame: Frame): void {
    const log = this.host.log;
    const id = readPositiveId(frame.message_id ?? (frame.message as Record<string, unknown> | undefined)?.id);
    if (id === null) return;
    switch (frame.type) {
      case 'message_edited': {
        const m = frame.message as Record<string, unknown> | undefined;
        if (!m || typeof m !== 'object' || readPositiveId(m.id) === null) return;
        const target = readPositiveId(m.id)!;
        this.host.update(target, (old) => ({
          ...old,
          content: typeof m.content === 'string' ? m.content : old.content,
          edited_at: typeof m.edited_at === 'string' ? m.edited_at : old.edited_at,
          link_preview_json: Object.hasOwn(m, 'link_preview_json') ? normalizeJsonField(m.link_preview_json) : old.link_preview_json ?? null,
          embed_payload_json: Object.hasOwn(m, 'embed_payload_json') ? normalizeJsonField(m.embed_payload_json) : old.embed_payload_json ?? null,
        }));
        log.log(`✏️ Сообщение ${id} отредактировано`);
        return;
      }
      case 'message_deleted':
        this.recentlyDeletedId = id;
        log.log(`🗑️ Сообщение ${id} удалено`);
        this.host.changed();
        return;
      case 'message_restored':
        this.restored(id);
        log.log(`↩️ Сообщение ${id} восстановлено`);
        return;
      case 'message_final_deleted': {
        const m = this.find(id);
        forgetFileMessageLocally(m ? (m as unknown as Record<string, unknown>) : { id });
        this.host.remove(id);
        if (this.recentlyDeletedId === id) this.recentlyDeletedId = null;
        this.stopCountdown(id);
        if (this.editedId === id) this.cancelEdit();
        log.log(`🗑️ Сообщение ${id} окончательно удалено`);
        this.host.changed();
        return;
      }
    }
  }

  dispose(): void {
    for (const id of [...this.timers.keys()]) this.stopCountdown(id);
    this.previewState.dispose();
  }
}
