// The chat page's socket: the frame handlers bound to the page, and what happens when the
// connection opens (pending pictures, unread state, the messages missed meanwhile) or drops.
import { applyBranding } from '$shell/branding';
import { chatWebSocketUrl } from '$shell/serverOrigin';
import { tabStore } from '$shell/storage';
import { notifyImportantSystemMessage } from '$shell/windowsToasts';
import { syncUiAssetManifest } from '$shell/uiAssets';
import { handleRemoteClientDiagnostic } from '$shell/remoteDiagnostics';
import { dmBootstrap } from '$dm/frames';
import { resyncTransfers } from '$transfer/frames';
import { inVoiceRoom, playSoundEvent, resumeVoiceRoom, stopVoiceTransports } from '$voice/frames';
import { ChatSocketHub } from './chatSocketHub';
import { apiGet } from './api';
import { buildFrameHandlers } from './chatFrames';
import { dispatchFrame, type Frame } from './frameDispatch';
import { HISTORY_TYPES } from './roomPermissions';
import type { ChatPage } from './chatPage';

export function createChatHub(page: ChatPage): ChatSocketHub {
  const handlers = buildFrameHandlers({
    timeline: page.timeline,
    ownUserId: () => page.userId,
    viewerRole: () => page.role,
    openElement: () => (page.current ? { id: page.current.id, type: page.current.element_type } : null),
    elementType: (id) => page.elements.find((e) => e.id === id)?.element_type,
    elementSwitching: () => page.switching,
    setTypingUsers: (list) => {
      page.typingUsers = list;
      page.deps.changed();
    },
    reloadRooms: () => page.loadRooms(),
    reloadHistory: () => page.loadHistory(),
    setNotificationCount: (n) => {
      page.notificationCount = n;
      page.noticeFeatures.notifications.setCount(n);
      page.deps.changed();
    },
    notificationsPanelOpen: () => page.noticeFeatures.notifications.open,
    rerender: () => page.deps.changed(),
    afterRender: () => page.deps.tick(),
    scrollToBottom: () => page.navigation.scrollToBottom(),
    toastImportant: (m) => void notifyImportantSystemMessage(m).catch(() => {}),
    shell: {
      diagnostic: (frame) => handleRemoteClientDiagnostic(frame, page.userId),
      uiAssetsUpdated: (frame) => {
        page.log.log('🔄 Обновление картинок интерфейса:', frame.revision);
        return syncUiAssetManifest(page.origin);
      },
      brandingUpdated: (branding) => void applyBranding(branding),
    },
    playSound: playSoundEvent,
    reportPeerStates: () => resyncTransfers(),
    log: page.log,
  });
  return new ChatSocketHub({
    url: () => chatWebSocketUrl(page.origin, page.token),
    createSocket: (url) => (page.deps.createSocket ? page.deps.createSocket(url) : new WebSocket(url)) as never,
    dispatch: (frame) => {
      notePendingAnswer(page, frame);
      return dispatchFrame(frame as Frame, handlers);
    },
    opened: () => onSocketOpen(page),
    lost: () => {
      page.connection.socketLost();
      page.pending.lost();
      page.typing.lost();
      page.typingUsers = [];
      stopVoiceTransports('websocket-close');
      page.deps.changed();
    },
    // A 401 here ends the session through the page's requests (see api.ts).
    closedUnopened: () => void apiGet(page.api, '/api/auth/profile').catch(() => {}),
    saveDraft: () => page.composer.saveComposerDraft(),
    reload: () => page.deps.reload(),
    tabStorage: tabStore(),
    onlineUserIds: () => page.onlineUserIds,
    log: page.log,
  });
}

async function onSocketOpen(page: ChatPage): Promise<void> {
  // A start without the service left the workspace empty; a loss may have hidden anything.
  const recovering = page.connection.socketOpened() || page.workspace.rooms.length === 0;
  const timeline = page.timeline;
  timeline.summaryAvailable = true;
  page.deps.changed();
  if (inVoiceRoom()) resumeVoiceRoom();
  page.hub?.send({ type: 'voice_broadcast_sessions_request' });
  page.hub?.send({ type: 'voice_isolation_state_request' });
  // Pictures uploaded while the connection was down leave now.
  page.pendingImages.flush();
  if (timeline.firstUnread !== null && timeline.unreadCount > 0) {
    timeline.updateUnreadButton();
    timeline.restartVisibilityTimers();
  } else {
    page.navigation.scrollToBottom();
  }
  void timeline.refreshUnreadSummary();
  await recoverWorkspace(page, recovering);
  await resyncTransfers();
  dmBootstrap();
}

export const RECOVERY_PAGE = 100;

/** The service relayed the member's own message back, or refused the last one with its words. */
function notePendingAnswer(page: ChatPage, frame: Record<string, unknown>): void {
  if (frame.type === 'error') {
    if (typeof frame.message === 'string' && frame.message !== '') page.pending.refused(frame.message);
    return;
  }
  if (frame.type === undefined) page.pending.confirm(frame, page.userId);
}

/**
 * At every open the open element's newest page is put in place as it now is (messages deleted
 * for good, edited or restored while the socket was not there included: also the first open, as
 * the history may have been read before the socket came). After a loss, or the first open after
 * a start without the service, rooms, elements and who is where reload first.
 */
export async function recoverWorkspace(page: ChatPage, reloadRooms: boolean): Promise<void> {
  const started = Date.now();
  if (reloadRooms) await page.loadRooms();
  const open = page.current;
  const timeline = page.timeline;
  let pendingResumed = false;
  if (open && HISTORY_TYPES.has(open.element_type) && timeline.historyLoaded && !timeline.loading) {
    try {
      const history = await timeline.fetchHistoryPage(RECOVERY_PAGE, open.id);
      if (page.current?.id === open.id) timeline.replaceNewest(history.messages, RECOVERY_PAGE);
      page.pending.resume(history.messages, page.userId);
      pendingResumed = true;
    } catch (error) {
      page.log.warn('⚠️ Не удалось догрузить сообщения после переподключения:', error);
    }
  }
  if (!pendingResumed) page.pending.resume([], page.userId);
  if (reloadRooms) page.log.log(`🔄 Рабочее пространство обновлено после переподключения за ${Date.now() - started} мс`);
}
