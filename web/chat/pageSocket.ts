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
    dispatch: (frame) => dispatchFrame(frame as Frame, handlers),
    opened: () => onSocketOpen(page),
    lost: () => {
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
  await catchUp(page);
  await resyncTransfers();
  dmBootstrap();
}

/**
 * After a reconnect the messages sent while the socket was down are fetched: the newest page is
 * merged behind what the list holds, so nothing said during the outage is missing.
 */
async function catchUp(page: ChatPage): Promise<void> {
  const open = page.current;
  const timeline = page.timeline;
  if (!open || !HISTORY_TYPES.has(open.element_type) || !timeline.historyLoaded || timeline.loading) return;
  try {
    const history = await timeline.fetchHistoryPage(100, open.id);
    if (page.current?.id !== open.id) return;
    const newest = timeline.messages.reduce((max, m) => Math.max(max, m.id), 0);
    for (const m of history.messages) if (m.id > newest && !timeline.hasMessage(m.id)) timeline.append(m);
  } catch (error) {
    page.log.warn('⚠️ Не удалось догрузить сообщения после переподключения:', error);
  }
}
