// The frame handlers of the chat page: the dispatcher's own small handlers, the chat message rule
// for frames no owner takes, and the owners' handlers gathered into one table.
import { presenceMaps, refreshInfrastructureIndicator } from '$admin/frames';
import type { BdoPresence, GamePresenceEntry } from '$community/gamesService';
import { dmHubFrameHandler } from '$dm/frames';
import { applyFileSwarmFrame, autoStartTransferForMessage, syncSmartAttachmentState } from '$transfer/frames';
import { birthdayFanfareAsset, broadcastNoticeAsset, playSoundEvent, readVoiceMetadata, voiceElementMembersUpdated, voiceFrameHandlers, type SoundEvent } from '$voice/frames';
import { normalizeChatMessage, type ChatMessage } from './chatMessage';
import { birthdayFrames, editFrames, reactionFrames, refreshElementMembers, reloadInfoBanner, reloadNotifications } from './featureFrames';
import type { Frame, FrameHandlers } from './frameDispatch';
import { PRESENCE_EVENT_TYPES, normalizeSystemEventType, readId, trimmed } from './ids';
import { parseEmbedPayloadJson } from './jsonFields';
import { countsAsUnread } from './readState';
import type { ChatTimeline } from './timeline';
import { isPresenceLine, isRuleBearingType } from './roomRules';

export interface OpenElement {
  id: number;
  type: string;
}

export interface ChatFrameContext {
  timeline: ChatTimeline;
  ownUserId(): string;
  viewerRole(): string;
  openElement(): OpenElement | null;
  /** The type of a known element, for unread counting of other elements. */
  elementType(id: number): string | undefined;
  elementSwitching(): boolean;
  setTypingUsers(list: Record<string, unknown>[]): void;
  reloadRooms(): unknown;
  reloadHistory(): Promise<void>;
  setNotificationCount(count: number): void;
  notificationsPanelOpen(): boolean;
  /** The list was re-rendered for the presence badges. */
  rerender(): void;
  afterRender(): Promise<void>;
  scrollToBottom(): void;
  /** Windows toast of an important system announcement. */
  toastImportant(message: ChatMessage): void;
  /** The shell's three frames. */
  shell: {
    diagnostic(frame: Frame): void;
    uiAssetsUpdated(frame: Frame): unknown;
    brandingUpdated(branding: Record<string, unknown>): void;
  };
  playSound?(event: SoundEvent): unknown;
  reportPeerStates?(): Promise<void>;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

const ROOM_RULE_TYPES = new Set(['text_chat', 'voice_chat', 'isolation_voice']);
/** Whether the open element's rules hide this presence line (it stays in the kept list). */
export function hiddenByRoomRules(m: ChatMessage, elementType: string, presenceLinesOn: boolean): boolean {
  if (presenceLinesOn || !isRuleBearingType(elementType)) return false;
  return isPresenceLine(m);
}

function hasFileShape(f: Frame): boolean {
  return (
    typeof f.file_message_id === 'number' ||
    (typeof f.file_name === 'string' && f.file_name.trim() !== '') ||
    typeof f.file_size_bytes === 'number' ||
    (typeof f.file_info_hash === 'string' && f.file_info_hash.trim() !== '')
  );
}

function hasEmbedShape(f: Frame): boolean {
  return typeof f.embed_payload_json === 'string' && parseEmbedPayloadJson(f.embed_payload_json) !== null;
}

/** The key of the receive sound of a system line. */
export function systemSoundKey(m: ChatMessage, viewerRole: string): string {
  const raw = trimmed(m.system_event_type);
  if (raw === 'room_enter' || raw === 'user_entered_room') {
    if (m.role === 'admin' || (m.role === 'super-admin' && viewerRole === 'admin')) return 'boss_sees_you';
    return 'room_enter';
  }
  return raw;
}

function payloadObject(json: string | null): Record<string, unknown> | null {
  if (!json) return null;
  try {
    const v = JSON.parse(json);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export function isImportantAnnouncement(m: ChatMessage): boolean {
  const event = trimmed(m.system_event_type);
  if (m.message_kind === 'system' && event === 'super_admin_announcement') return true;
  return (
    event === 'admin_notice' &&
    m.message_scope === 'system_chat' &&
    trimmed(payloadObject(m.system_payload_json)?.sound_key) === 'system_super_admin_announcement'
  );
}

/**
 * The receive sounds already asked for in the current frame, per page: a burst's messages ask for
 * a sound once per frame, not once each (the sound runtime drops a request for the sound it is
 * still resolving or playing anyway, each after its own look-up of the member's choice).
 */
const framesSounds = new WeakMap<ChatFrameContext, Set<string>>();

function playReceiveSound(ctx: ChatFrameContext, event: SoundEvent): void {
  const play = ctx.playSound ?? playSoundEvent;
  // A sound of its own (a birthday's fanfare, a notice's) is asked for each time.
  if (event.overrideSound !== undefined) {
    play(event);
    return;
  }
  const key = `${event.messageKind ?? ''}\u0000${event.systemEventType ?? ''}`;
  let asked = framesSounds.get(ctx);
  if (!asked) {
    asked = new Set();
    framesSounds.set(ctx, asked);
  }
  if (asked.has(key)) return;
  if (asked.size === 0) {
    const done = asked;
    void ctx.afterRender().then(
      () => done.clear(),
      () => done.clear(),
    );
  }
  asked.add(key);
  play(event);
}

/**
 * A frame that no owner took. Answers what became of it: 'added', 'other-element' (counted for
 * that element when it qualifies) or 'dropped'.
 */
export async function applyChatMessageRule(frame: Frame, ctx: ChatFrameContext): Promise<'added' | 'other-element' | 'dropped'> {
  const log = ctx.log ?? console;
  const file = hasFileShape(frame);
  const embed = hasEmbedShape(frame);
  const open = ctx.openElement();
  const hasBody =
    typeof frame.content === 'string' ||
    typeof frame.image_url === 'string' ||
    file ||
    embed ||
    typeof frame.smart_attachments_json === 'string';
  const idOk = typeof frame.id === 'number' || typeof frame.id === 'string';
  if (!hasBody || !idOk || typeof frame.created_at !== 'string' || open === null) return 'dropped';

  const ownId = ctx.ownUserId();
  const elementId = readId(frame.element_id);
  if (elementId !== open.id) {
    const eventType = normalizeSystemEventType(frame.system_event_type);
    const scope = trimmed(frame.message_scope) || 'element';
    const own = ownId !== '' && String(frame.user_id ?? '') === ownId;
    if (
      elementId !== null &&
      ctx.timeline.runtimeAvailable &&
      ctx.elementType(elementId) === 'text_chat' &&
      scope === 'element' &&
      !PRESENCE_EVENT_TYPES.has(eventType) &&
      !own
    ) {
      log.log('🧭 [unread-counter] ws-offroom-unread', {
        incomingElementId: elementId,
        messageId: frame.id,
        currentElementId: open.id,
        systemEventType: eventType,
      });
      ctx.timeline.bumpElementUnread(elementId, 1);
    }
    return 'other-element';
  }
  if (typeof frame.type === 'string') return 'dropped';
  const nonEmpty =
    (typeof frame.content === 'string' && frame.content.trim() !== '') ||
    (typeof frame.image_url === 'string' && frame.image_url.trim() !== '') ||
    file ||
    embed ||
    typeof frame.smart_attachments_json === 'string';
  if (!nonEmpty) return 'dropped';
  // A voice message's recording kept locally would be attached here once voice messages land.
  readVoiceMetadata(frame.file_torrent_meta_json);
  if (ctx.timeline.hasMessage(frame.id)) return 'dropped';

  const wasAtBottom = ctx.timeline.atBottom();
  const message = normalizeChatMessage(frame);
  const own = ownId !== '' && message.user_id === ownId;
  if (!own && !ctx.elementSwitching() && !ctx.timeline.loading && ctx.timeline.historyLoaded) {
    const event = trimmed(message.system_event_type);
    if (message.message_kind === 'system') {
      if (event !== 'user_moved_room' && event !== 'room_member_moved') {
        playReceiveSound(ctx, {
          direction: 'receive',
          messageKind: 'system',
          systemEventType: systemSoundKey(message, ctx.viewerRole()),
          overrideSound:
            event === 'birthday_greeting'
              ? birthdayFanfareAsset()
              : event === 'broadcast_notice' || event === 'broadcast'
                ? broadcastNoticeAsset(message.system_payload_json)
                : undefined,
        });
      }
    } else if (message.message_kind !== 'wake_alarm' && normalizeSystemEventType(event) !== 'wake_alarm') {
      playReceiveSound(ctx, { direction: 'receive', messageKind: message.message_kind });
    }
  }
  if (isImportantAnnouncement(message)) ctx.toastImportant(message);
  ctx.timeline.append(message);
  const counts = countsAsUnread(message, ownId) && ctx.timeline.runtimeAvailable;
  if (counts) ctx.timeline.registerIncomingUnread(message.id);
  // The member's own message stands below everything read before writing it.
  else if (own && message.message_scope === 'element') ctx.timeline.readUpTo(message.id);
  if (wasAtBottom) ctx.scrollToBottom();
  await ctx.afterRender();
  ctx.timeline.restartVisibilityTimers();
  try {
    await autoStartTransferForMessage(message);
  } catch (error) {
    log.warn('⚠️ Не удалось запустить автозагрузку файла:', error);
  }
  return 'added';
}

/** Every frame owner in one table, as the dispatcher wants it. */
export function buildFrameHandlers(ctx: ChatFrameContext): FrameHandlers {
  const log = ctx.log ?? console;
  const play = (e: SoundEvent) => (ctx.playSound ?? playSoundEvent)(e);
  const ownOrNobody = (frame: Frame) => {
    const target = trimmed(frame.target_user_id);
    return target === '' || target === ctx.ownUserId();
  };
  return {
    ...voiceFrameHandlers,
    ...reactionFrames,
    ...editFrames,
    ...birthdayFrames,
    clientDiagnosticLog: (frame) => ctx.shell.diagnostic(frame),
    uiAssetsUpdated: (frame) => ctx.shell.uiAssetsUpdated(frame),
    brandingUpdated: (frame) => ctx.shell.brandingUpdated(frame.branding as Record<string, unknown>),
    infrastructureChanged: () => refreshInfrastructureIndicator(),
    typingUpdate: (frame) => {
      const open = ctx.openElement();
      if (!open || readId(frame.element_id) !== open.id) return;
      const own = ctx.ownUserId();
      const list = Array.isArray(frame.typing_users) ? (frame.typing_users as Record<string, unknown>[]) : [];
      ctx.setTypingUsers(list.filter((u) => u && typeof u === 'object' && (own === '' || String(u.user_id) !== own)));
    },
    roomsUpdated: () => {
      log.log('🔄 Обновление комнат');
      return ctx.reloadRooms();
    },
    roomMembersUpdated: (frame) => {
      log.log('🔄 Обновление участников комнаты:', frame.room_id);
    },
    elementMembersUpdated: (frame) => {
      voiceElementMembersUpdated(frame);
      return refreshElementMembers('members-updated', true);
    },
    bdoPresenceUpdated: (frame) => {
      if (typeof frame.user_id !== 'string' || frame.user_id === '') return;
      const presence = frame.presence as Record<string, unknown> | undefined;
      if (presence && presence.is_running === true) presenceMaps.bdo.set(frame.user_id, presence as unknown as BdoPresence);
      else presenceMaps.bdo.delete(frame.user_id);
      ctx.rerender();
    },
    gamePresenceUpdated: (frame) => {
      if (typeof frame.user_id !== 'string' || frame.user_id === '') return;
      const games = (Array.isArray(frame.games) ? frame.games : []).filter(
        (g) => g && typeof g === 'object' && (g as Record<string, unknown>).is_running === true,
      );
      if (games.length > 0) presenceMaps.games.set(frame.user_id, games as GamePresenceEntry[]);
      else presenceMaps.games.delete(frame.user_id);
      ctx.rerender();
    },
    directMessageFrame: (frame) => dmHubFrameHandler(frame),
    roomMemberMoved: (frame) => {
      if (ownOrNobody(frame)) play({ direction: 'receive', messageKind: 'system', systemEventType: 'room_member_moved' });
    },
    wakeAlarm: (frame) => {
      if (ownOrNobody(frame)) play({ direction: 'receive', systemEventType: 'wake_alarm', volumeBoostPercent: 20 });
    },
    personalNotification: (frame) => {
      const target = trimmed(frame.target_user_id);
      if (target !== '' && target !== ctx.ownUserId()) return;
      if (typeof frame.unread_count === 'number' && Number.isFinite(frame.unread_count)) {
        ctx.setNotificationCount(Math.max(0, frame.unread_count));
      }
      if (ctx.notificationsPanelOpen()) reloadNotifications();
    },
    fileSwarmUpdate: (frame) => applyFileSwarmFrame(frame),
    smartAttachmentPayloadReady: (frame) => {
      const attachment = frame.attachment as Record<string, unknown> | undefined;
      const messageId = readId(frame.message_id);
      if (!attachment || typeof attachment !== 'object' || attachment.id === undefined || attachment.id === null || messageId === null) return;
      ctx.timeline.update(messageId, (m) => {
        const list = [...m.smart_attachments];
        const at = list.findIndex((a) => a && typeof a === 'object' && (a as Record<string, unknown>).id === attachment.id);
        if (at >= 0) list[at] = attachment;
        else list.push(attachment);
        return { ...m, smart_attachments: list, smart_attachments_json: JSON.stringify(list) };
      });
      syncSmartAttachmentState(ctx.timeline.messages);
    },
    chatInfoBannerUpdated: (frame) => {
      const open = ctx.openElement();
      if (open && readId(frame.element_id) === open.id && ROOM_RULE_TYPES.has(open.type)) reloadInfoBanner(open.id);
    },
    chatHistoryInvalidated: async (frame) => {
      const open = ctx.openElement();
      const affected = (Array.isArray(frame.affected_element_ids) ? frame.affected_element_ids : []).map(readId);
      if (open && open.type === 'text_chat' && affected.includes(open.id)) {
        await ctx.reloadHistory();
        await ctx.reportPeerStates?.();
      }
      void ctx.timeline.refreshUnreadSummary();
    },
    chatMessage: (frame) => applyChatMessageRule(frame, ctx),
  };
}

