// The chat page's neighbours wired to it: the voice room, the transfer engine, the direct-message
// hub, the shell's cross-window events and the list's link clicks.
import { chatWebSocketUrl } from '$shell/serverOrigin';
import { shellEvents } from '$shell/shellEvents';
import { startDmHub } from '$dm/frames';
import { installTransferEngine, smartAttachmentDrop } from '$transfer/frames';
import * as nativeDialog from '$lib/native/plugins/dialog';
import { installVoiceRoom, restoreAfkAudioSnapshot } from '$voice/frames';
import { openExternalLink } from './editor/openLink';
import { redactSocketUrl } from './chatSocketHub';
import { readPositiveId } from './ids';
import { chooseStartElement } from './rooms';
import { canDeleteMessage } from './messageEdits';
import { installQuoteUsernameClicks } from './mentions';
import type { ChatPage } from './chatPage';

/** The voice room of this page: it reads the session, the rooms and members, and the socket. */
export function installPageVoice(page: ChatPage): void {
  const ws = page.workspace;
  installVoiceRoom({
    userId: () => page.userId,
    token: () => page.token,
    apiUrl: () => page.origin,
    wsEndpoint: () => redactSocketUrl(chatWebSocketUrl(page.origin)),
    socketOpen: () => page.hub?.socket?.readyState === 1,
    socketState: () => page.hub?.socket?.readyState ?? null,
    send: (frame) => page.hub?.send(frame) ?? false,
    elements: () => ws.elements,
    currentElementId: () => ws.current?.id ?? null,
    currentRoomId: () => ws.currentFolderId,
    switching: () => ws.selecting,
    membersOf: (id) => ws.members.get(id) ?? [],
    refreshMembers: (reason, force) => void ws.refreshElementMembers(reason, force),
    reloadRooms: () => ws.loadRooms(),
    pickStartElement: async () => {
      if (ws.current) return;
      const start = chooseStartElement(ws.elements);
      if (start) await ws.selectElement(start);
    },
    clearCurrent: () => {
      ws.current = null;
      ws.currentFolderId = null;
    },
    leaveElement: (id) => ws.leaveElement(id),
    rejoinElement: async (id) => {
      await ws.joinElement(id, false);
    },
    // A notice, not a question: one button.
    showDialog: (message, title, kind) => nativeDialog.message(message, { title, kind }),
    role: () => page.role,
    rooms: () => ws.rooms,
    enterElement: async (id) => {
      const element = ws.elements.find((e) => e.id === id);
      if (element) await ws.selectElement(element);
    },
    changed: () => page.deps.changed(),
  });
  void restoreAfkAudioSnapshot();
}

/** The transfer engine sees the session, the open element and its loaded messages. */
export function installPageTransfers(page: ChatPage): void {
  installTransferEngine(
    {
      apiUrl: page.origin,
      token: () => page.token,
      userId: () => page.userId,
      username: () => page.username,
      profile: () => ({ gameNickname: page.gameNickname, realName: page.realName, role: page.role }),
      currentElementId: () => page.current?.id ?? null,
      messages: () => page.timeline.messages,
      updateFileMessages: (fileMessageId, change) => page.timeline.updateWhere((m) => m.file_message_id === fileMessageId, change),
      appendMessage: (m) => page.timeline.append(m),
      hasMessage: (id) => page.timeline.hasMessage(id),
      connected: () => page.connected(),
      changed: () => {
        page.transferRevision++;
        page.deps.changed();
      },
      scrollToBottom: () => page.navigation.scrollToBottom(),
      deleteMessageWithRestore: (m) => page.features.edits.deleteMessage(m),
      deleteMessageNow: (m, skip) => page.features.edits.deleteMessageNow(m, skip),
      restoreCountdown: (id, running) => page.features.edits.restoreCountdown(id, running),
      canDeleteMessage: (m) => canDeleteMessage(m, page.userId, page.role, { can_delete_messages: page.current?.can_delete_messages === true }),
    },
    {
      log: page.log,
      events: shellEvents,
      dialog: {
        confirm: (message, options) => nativeDialog.confirm(message, options),
        message: (message, options) => nativeDialog.message(message, options),
        openFiles: (options) => nativeDialog.open(options),
      },
    },
    { closeOtherPopovers: () => page.noticeFeatures.notifications.close() },
  );
}

/** The direct-message hub shares the session, the presence list and the chat socket. */
export function startPageDmHub(page: ChatPage): Promise<void> {
  return startDmHub({
    userId: () => page.userId,
    token: () => page.token,
    origin: () => page.origin,
    onlineUserIds: () => page.onlineUserIds,
    send: (frame) => page.hub?.send(frame),
    profile: () => ({ username: page.username, realName: page.realName, gameNickname: page.gameNickname, role: page.role, customTitle: page.customTitle }),
    unreadChanged: (count) => {
      page.dmUnreadCount = count;
      page.deps.changed();
    },
    extra: { fetch: page.early.fetch },
  });
}

/** The administration panel's jump to a message, and files dropped on the window. */
export async function listenShellEvents(page: ChatPage): Promise<void> {
  const add = async (event: string, handler: (payload: unknown) => void) => {
    try {
      page.stops.push(await shellEvents.listen(event, handler));
    } catch (error) {
      page.log.warn('⚠️ Не удалось включить межоконный мост сессии:', error);
    }
  };
  await add('cv:chat-admin:jump-to-message', (payload) => {
    const id = readPositiveId((payload as { messageId?: unknown } | null)?.messageId);
    if (id !== null) void page.navigation.jumpToMessage(id);
  });
  await add('cv://smart-attachment-file-drop', (payload) => {
    const raw = (payload as { paths?: unknown } | null)?.paths;
    const paths = Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
    page.log.log('[smart-attachments] native-drop event', { count: paths.length });
    smartAttachmentDrop(paths);
  });
}

/** Links in messages open in the system's browser; quoted names open the member's card. */
// Listened to on the document: the list and the composer come and go with the open element.
export function installClickHandlers(page: ChatPage): void {
  if (page.tornDown) return;
  const onClick = (event: MouseEvent) => {
    const target = event.target as Element | null;
    const link = target?.closest?.('a.external-link') as HTMLAnchorElement | null;
    if (!link || !link.closest('.chat-messages, .voice-room-compact-chat')) return;
    event.preventDefault();
    openExternalLink(link.href);
  };
  document.addEventListener('click', onClick);
  page.stops.push(() => document.removeEventListener('click', onClick));
  page.log.log('✅ Обработчик внешних ссылок добавлен');
  // Mention marks and quoted authors open the member's card, in the list (a voice room's short
  // chat too) and in the composer.
  page.stops.push(installQuoteUsernameClicks(document.body, undefined, '.chat-messages, .voice-room-compact-chat, .content-editor'));
  page.log.log('✅ Обработчик кликов по цитатам в редакторе добавлен');
  page.log.log('✅ Обработчик кликов по цитатам в сообщениях добавлен');
}
