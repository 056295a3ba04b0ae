// The chat page's life: the start-up sequence, the socket and its frames, rooms and the open
// element, sending, and the teardown. The Svelte page draws what `snapshot` holds and hands DOM
// access in through `attachView`.
import { applyBranding } from '$shell/branding';
import { chatWebSocketUrl, currentEndpoint, displayLabel, getApiUrl } from '$shell/serverOrigin';
import { checkForUpdate, fetchOnlineStats, fetchOnlineUsers, getAppVersion } from '$shell/serverSearch';
import { readText, removeKey, tabStore, writeKey } from '$shell/storage';
import { notifyImportantSystemMessage } from '$shell/windowsToasts';
import { syncUiAssetManifest } from '$shell/uiAssets';
import { readDisplaySettings, subscribeDisplaySettings, type DisplaySettings } from '$shell/displaySettings';
import { readChatHotkeys, subscribeChatHotkeys, type ChatHotkeySettings, type FormatHotkey } from '$shell/chatHotkeys';
import { runFormatHotkey } from './composerFormat';
import { handleRemoteClientDiagnostic, useDiagnosticSocket } from '$shell/remoteDiagnostics';
import { syncBranding } from '$shell/branding';
import { invoke } from '$lib/native';
import { answerSessionRequests } from '$shell/handover';
import { buildClientSession } from '$shell/session';
import { shellEvents } from '$shell/shellEvents';
import { consumeStartupOverlayArm, type StartupMode } from '$shell/startupOverlay';
import { listenUiAssetPreviews } from '$shell/uiAssets';
import { setWindowTitleVersion } from '$shell/windows';
import { dmBootstrap, startDmHub, stopDmHub } from '$dm/frames';
import {
  activeTransfers,
  disposeTransferEngine,
  hydrateTransfersForHistory,
  installTransferEngine,
  pickFilesToSend,
  resyncTransfers,
  sendSelectedFiles,
  smartAttachmentDrop,
  smartDraftCount,
  sendSmartAttachments,
  transferAutoCleanup,
  transferBootstrap,
} from '$transfer/frames';
import { fileBlockInputs, readinessIndicator, type SelectedTransferFile } from '$transfer/sending';
import { staticFileCardHtml } from '$transfer/fileCard';
import * as nativeDialog from '$lib/native/plugins/dialog';
import { pollBdoPresence, pollGamePresence, refreshInfrastructureIndicator, startCommunityPointPoll } from '$admin/frames';
import { ChatNoticeFeatures } from './notices/features.svelte';
import { bindFeatureHost, type FeatureHost, deliverPendingBirthdayGreetings, loadEmojiCatalogue, loadPersonalNotifications, reloadInfoBanner } from './featureFrames';
import { roleRank } from '$shell/roles';
import { openExternalLink } from './editor/openLink';
import type { HtmlEmbedPayload, LinkPreview } from './editor/htmlEmbed';
import { HtmlEmbedDraft } from './htmlEmbedDraft';
import { LinkPreviewState, composerPlainText, requestLinkPreview } from './linkPreview';
import { MessageEmbedFrames } from './messageEmbeds';
import { maximizeDocumentRoomOnce } from './documents/maximize';
import { inVoiceRoom, installVoiceRoom, voiceRoomView, type VoiceRoomView, playSoundEvent, restoreAfkAudioSnapshot, resumeVoiceRoom, stopVoiceTransports, uninstallVoiceRoom } from '$voice/frames';
import { apiGet, apiPost, apiUpload, queryString, serviceUrl, type ChatApiContext } from './api';
import type { ChatMessage } from './chatMessage';
import { ChatSocketHub, redactSocketUrl } from './chatSocketHub';
import { buildFrameHandlers, hiddenByRoomRules } from './chatFrames';
import {
  ANNOUNCEMENT_READY,
  PendingImageFrames,
  TypingSignals,
  announcementFrame,
  announcementTitle,
  buildReplyPreview,
  chatMessageFrame,
  imageMessageFrame,
  pictureError,
  planSend,
  quoteBlockHtml,
  sendBlockReason,
  sendButtonTitle,
  toDisplayHtml,
  toStoredHtml,
  uploadErrorText,
} from './composer';
import { dispatchFrame, type Frame } from './frameDispatch';
import { readPositiveId } from './ids';
import { replySnapshotHtml } from './replySnapshot';
import {
  HEALTH_PERIOD_MS,
  RepeatingPoll,
  UPDATE_PERIOD_MS,
  browserSystemInfo,
  checkHealth,
  onlineStatsKey,
  onlineUsersKey,
  probeNetwork,
  runtimeProfileReport,
  scheduleDeferredTasks,
  type ClientSystemInfo,
} from './startup';
import { ChatTimeline, OVER_CAP_CHECK_MS, type TimelineView } from './timeline';
import { ComposerCalculator, roomRuleGate, type CalculatorView } from './calculator/composerCalculator';
import { MessageSearch, type SearchView } from './search/messageSearch';
import { nativeDialogs, type ChatDialogs } from './dialogs';
import { RoomsController, chooseStartElement, type ChatRoom, type ElementMember, type RoomElement } from './rooms';
import { HISTORY_TYPES } from './roomPermissions';
import { MessageFeatures } from './messageFeatures';
import { canDeleteMessage } from './messageEdits';
import { insertHtmlAtCaret, insertMention, insertTextAtCaret, installQuoteUsernameClicks, loadMentionUsers, type MentionUser } from './mentions';
import type { CustomEmoji, EmojiView } from './emoji';
import { scaledEmojiOnlyPixels } from '$shell/displaySettings';
import type { EditView, MessageViewer } from './messageActions';
import type { ReactionRecord } from './reactions';
import { MEMBER_MENU_SIZE, elementMenuSize, placeMenu, type MenuContext } from './roomMenus';
import { ROOM_TOOLS, normalizeRoomRules, roomToolButton, ruleGate, sendRuleGate, showPresenceLines, type RoomRules, type RoomToolKey } from './roomRules';

export const DRAFT_KEY = 'chat_draft_message';
const VOICE_TYPES = new Set(['voice_chat', 'isolation_voice']);
export const NEEDS_RELOAD_KEY = 'chat_needs_reload';

export type { ChatRoom, RoomElement } from './rooms';

export interface ChatSnapshot {
  /** The voice room view while the open element is a voice element. */
  voice: VoiceRoomView | null;
  ready: boolean;
  connected: boolean;
  rooms: ChatRoom[];
  elements: RoomElement[];
  current: RoomElement | null;
  members: ReadonlyMap<number, ElementMember[]>;
  membersVersion: number;
  expanded: ReadonlySet<number>;
  rules: RoomRules;
  memberMenu: { member: ElementMember; elementId: number; x: number; y: number } | null;
  imageTool: { className: string; disabled: boolean; title: string };
  viewer: MessageViewer;
  emojiTool: { className: string; disabled: boolean; title: string };
  mentionTool: { className: string; disabled: boolean; title: string };
  emojiPicker: { open: boolean; tab: 'unicode' | 'custom' };
  mentionPicker: { open: boolean; users: MentionUser[]; loaded: boolean; loading: boolean };
  catalogue: readonly CustomEmoji[];
  emojiView: EmojiView;
  edit: EditView | null;
  restore: ReadonlyMap<number, number>;
  reactions: ReadonlyMap<number, ReactionRecord>;
  fileTool: { className: string; disabled: boolean; title: string };
  transferRevision: number;
  elementMenu: { element: RoomElement; x: number; y: number } | null;
  messages: ChatMessage[];
  loading: boolean;
  olderLoading: boolean;
  firstUnread: number | null;
  unreadCount: number;
  unreadButton: boolean;
  unreadByElement: Record<number, number>;
  typingUsers: Record<string, unknown>[];
  replyTarget: ChatMessage | null;
  images: File[];
  files: SelectedTransferFile[];
  fileIndicator: { className: string; title: string } | null;
  imageError: string;
  uploading: boolean;
  sendTitle: string;
  sendDisabled: boolean;
  announcementVisible: boolean;
  announcementTitle: string;
  linkPreview: { visible: boolean; loading: boolean; preview: LinkPreview | null; link: string | null };
  embed: {
    draft: HtmlEmbedPayload | null;
    chooserOpen: boolean;
    dialogOpen: boolean;
    provider: string;
    text: string;
    error: string;
    hint: string;
  };
  htmlEmbedTool: { className: string; disabled: boolean; title: string };
  /** Per message id: the reported VK post height and the frame's reload counter. */
  embedHeights: ReadonlyMap<number, number>;
  embedGenerations: ReadonlyMap<number, number>;
  notificationCount: number;
  onlineStats: { online: number; total: number } | null;
  onlineUserIds: string[];
  dmUnreadCount: number;
  profile: { username: string; realName: string; gameNickname: string; role: string; userId: string; customTitle: string };
  version: string;
  build: number;
  updateAvailable: boolean;
  offeredVersion: string;
  offeredBuild: number;
  updateChecking: boolean;
  serverLabel: string;
  calculator: CalculatorView;
  search: SearchView;
  searchAvailable: boolean;
  displayScales: DisplaySettings;
  hotkeys: ChatHotkeySettings;
}

export interface ChatPageDeps {
  navigate(path: string): void;
  reload(): void;
  /** Called after every change of what the page shows. */
  changed(): void;
  /** Waits until the DOM shows the current state. */
  tick(): Promise<void>;
  /** Runs fn before the next paint. */
  nextFrame?(fn: () => void): void;
  createSocket?(url: string): WebSocket;
  /** Shows the start-up video overlay armed by the sign-in. */
  showStartupOverlay?(mode: StartupMode): Promise<void> | void;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
  dialogs?: ChatDialogs;
}

export interface ChatDom {
  list(): HTMLElement | null;
  editor(): HTMLElement | null;
  composerBlock(): HTMLElement | null;
}

export class ChatPage {
  token = '';
  username = 'User';
  realName = '';
  gameNickname = '';
  role = 'novice';
  userId = '';
  customTitle = '';
  origin = '';
  serverLabel = 'localhost';
  serverPort = '3000';
  version = '1.0.0';
  build = 0;
  updateAvailable = false;
  manualUpdateCheck = false;
  offeredVersion = '';
  offeredBuild = 0;

  readonly workspace: RoomsController;
  readonly features: MessageFeatures;
  readonly dialogs: ChatDialogs;
  /** The open element's rules, recomputed when the element changes. */
  rules: RoomRules = normalizeRoomRules(null);
  typingUsers: Record<string, unknown>[] = [];
  notificationCount = 0;
  onlineStats: { online: number; total: number } | null = null;
  onlineUserIds: string[] = [];
  dmUnreadCount = 0;

  replyTarget: ChatMessage | null = null;
  images: File[] = [];
  imageError = '';
  uploading = false;
  ready = false;
  displayScales: DisplaySettings = readDisplaySettings();
  hotkeys: ChatHotkeySettings = readChatHotkeys();

  readonly timeline: ChatTimeline;
  hub: ChatSocketHub | null = null;
  readonly typing: TypingSignals;
  readonly pendingImages: PendingImageFrames;
  readonly calculator: ComposerCalculator;
  readonly search: MessageSearch;
  readonly linkPreview: LinkPreviewState;
  readonly embedDraft: HtmlEmbedDraft;
  readonly embedFrames: MessageEmbedFrames;
  readonly noticeFeatures: ChatNoticeFeatures;

  private dom: ChatDom = { list: () => null, editor: () => null, composerBlock: () => null };
  private intervals: ReturnType<typeof setInterval>[] = [];
  private cancels: Array<() => void> = [];
  private stops: Array<() => void> = [];
  private polls: RepeatingPoll<unknown>[] = [];
  private bannerTimer: ReturnType<typeof setTimeout> | null = null;
  private bottomPending = false;
  private runtimeProfileRunning = false;
  private tornDown = false;
  private readonly deps: ChatPageDeps;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  readonly api: ChatApiContext;

  constructor(deps: ChatPageDeps) {
    this.deps = deps;
    this.log = deps.log ?? console;
    this.api = { origin: () => this.origin, token: () => this.token };
    this.dialogs = deps.dialogs ?? nativeDialogs;
    this.workspace = this.createWorkspace();
    const view: Partial<TimelineView> = {
      afterRender: () => this.deps.tick(),
      scrollMetrics: () => {
        const list = this.dom.list();
        return list ? { scrollTop: list.scrollTop, scrollHeight: list.scrollHeight, clientHeight: list.clientHeight } : { scrollTop: 0, scrollHeight: 0, clientHeight: 0 };
      },
      setScrollTop: (top) => {
        const list = this.dom.list();
        if (list) list.scrollTop = top;
      },
      scrollToBottom: () => this.scrollToBottom(),
      centreMessage: (id, behaviour) => {
        const el = this.dom.list()?.querySelector(`.message[data-message-id="${id}"]`);
        if (!el) return false;
        el.scrollIntoView({ block: 'center', behavior: behaviour });
        return true;
      },
      seenUnreadIds: () => this.seenUnreadIds(),
      nextFrame: (fn) => (this.deps.nextFrame ?? requestAnimationFrame)(fn),
    };
    this.timeline = new ChatTimeline({
      api: this.api,
      view,
      activeTextChats: () => this.elements.filter((e) => e.element_type === 'text_chat' && e.is_active !== false).map((e) => e.id),
      log: this.log,
      changed: () => this.deps.changed(),
      hydrate: async (messages, stale) => {
        if (stale()) return;
        // Reactions load beside the hydration, not inside it: paging older history waits for hydration.
        void this.features.reactions.loadForHistory(messages, stale);
        await hydrateTransfersForHistory(stale);
      },
    });
    this.features = new MessageFeatures({
      api: this.api,
      dialogs: this.dialogs,
      timeline: this.timeline,
      log: this.log,
      changed: () => this.deps.changed(),
      ownUserId: () => this.userId,
      role: () => this.role,
    });
    this.typing = new TypingSignals(
      { exists: () => this.hub?.socket != null, connected: () => this.connected(), send: (f) => this.hub?.send(f) ?? false },
      () => this.username,
      () => this.current?.id ?? null,
    );
    this.pendingImages = new PendingImageFrames((f) => this.hub?.send(f) ?? false);
    this.calculator = new ComposerCalculator({
      editor: () => this.dom.editor(),
      gate: roomRuleGate(() => this.current, () => this.role, this.dialogs),
      typing: () => this.typing.start(),
      composerChanged: () => this.deps.changed(),
      changed: () => this.deps.changed(),
    });
    this.search = new MessageSearch({
      messages: () => this.visibleMessages(),
      loadAll: () => this.timeline.loadAllOlderHistory(),
      centre: (id) =>
        void this.deps.tick().then(() =>
          this.dom.list()?.querySelector(`.message[data-message-id="${id}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' }),
        ),
      changed: () => this.deps.changed(),
    });
    this.linkPreview = new LinkPreviewState({
      request: (url) => requestLinkPreview(this.api, url),
      changed: () => this.deps.changed(),
      log: this.log,
    });
    this.embedDraft = new HtmlEmbedDraft({
      changed: () => this.deps.changed(),
      readClipboard: () => navigator.clipboard.readText(),
      log: this.log,
    });
    this.embedFrames = new MessageEmbedFrames(
      () => this.dom.list(),
      () => this.deps.changed(),
    );
    this.noticeFeatures = new ChatNoticeFeatures({
      api: this.api,
      dialogs: this.dialogs,
      log: this.log,
      role: () => this.role,
      ownUserId: () => this.userId,
      rooms: () => this.workspace.rooms,
      elements: () => this.elements,
      current: () => this.current,
      selectElement: (e) => this.selectElement(e),
      jumpToMessage: (id) => this.jumpToMessage(id),
      loadRooms: () => this.loadRooms(),
      roomsChanged: () => this.deps.changed(),
    });
  }

  attachView(dom: ChatDom): void {
    this.dom = dom;
  }

  connected(): boolean {
    return this.hub?.isConnected() ?? false;
  }

  // ---- start-up ------------------------------------------------------------------------

  async start(): Promise<void> {
    this.calculator.load();
    const tab = tabStore();
    if (readText(NEEDS_RELOAD_KEY, '', tab) === 'true') {
      this.log.log('🔄 Обнаружена необходимость перезагрузки, выполняем...');
      removeKey(NEEDS_RELOAD_KEY, tab);
      setTimeout(() => this.deps.reload(), 500);
      return;
    }
    bindFeatureHost(this.featureHost());
    this.intervals.push(setInterval(() => transferAutoCleanup(), 15_000));
    this.intervals.push(setInterval(() => this.timeline.checkOverCapTrim(), OVER_CAP_CHECK_MS));
    try {
      const v = await getAppVersion();
      this.version = v.version;
      this.build = v.build;
      setWindowTitleVersion(v.version);
      this.log.log('📌 Версия приложения:', v.version, '(build', v.build, ')');
    } catch (error) {
      this.log.error('Ошибка получения версии:', error);
      this.version = '1.0.0';
    }
    this.origin = getApiUrl();
    this.installTransfers();
    const endpoint = currentEndpoint();
    this.serverLabel = endpoint.label || displayLabel(this.origin);
    this.serverPort = endpoint.port;
    this.log.log('🔗 Сервер:', `${this.serverLabel}:${this.serverPort}`);
    this.log.log('🔗 API_URL:', this.origin);
    void syncUiAssetManifest(this.origin).catch(() => {});
    void syncBranding(this.origin).catch(() => {});
    try {
      this.stops.push(await listenUiAssetPreviews((event, handler) => shellEvents.listen(event, handler)));
    } catch (error) {
      this.log.warn('⚠️ Не удалось включить предпросмотр картинок интерфейса:', error);
    }
    this.stops.push(
      await answerSessionRequests(shellEvents, () =>
        buildClientSession({
          token: this.token,
          role: this.role,
          userId: this.userId,
          username: this.username,
          realName: this.realName,
          gameNickname: this.gameNickname,
          origin: this.origin,
        }),
      ),
    );
    await this.listenShell();
    if (this.tornDown) return this.stopListeners();
    setTimeout(() => this.installClickHandlers(), 100);
    if (typeof window !== 'undefined') this.stops.push(this.embedFrames.listen(window));

    this.token = readText('token');
    this.username = readText('username') || 'User';
    this.realName = readText('realName');
    this.gameNickname = readText('gameNickname');
    this.role = readText('role') || 'novice';
    if (!this.token) {
      this.log.warn('❌ Токен не найден, возврат на вход');
      this.deps.navigate('/');
      return;
    }
    const armed = consumeStartupOverlayArm();
    if (armed) {
      this.log.log('🎬 [chat-startup] begin startup overlay from chat, mode =', armed);
      try {
        await this.deps.showStartupOverlay?.(armed);
      } catch (error) {
        this.log.error('❌ Не удалось включить startup overlay:', error);
      }
    }
    await this.refreshProfile();
    if (this.tornDown) return;
    this.timeline.ownUserId = this.userId;
    if (roleRank(this.role) >= 2) startCommunityPointPoll();
    refreshInfrastructureIndicator();
    this.intervals.push(setInterval(() => refreshInfrastructureIndicator(), 60_000));
    this.noticeFeatures.start();
    void deliverPendingBirthdayGreetings();
    const url = chatWebSocketUrl(this.origin, this.token);
    this.log.log('🔌 WebSocket URL:', redactSocketUrl(url));
    this.hub = this.createHub();
    this.stops.push(useDiagnosticSocket({ socket: () => this.hub?.socket ?? null, userId: () => this.userId, apiUrl: () => this.origin }));
    this.installVoice();
    await startDmHub({
      userId: () => this.userId,
      token: () => this.token,
      origin: () => this.origin,
      onlineUserIds: () => this.onlineUserIds,
      send: (frame) => this.hub?.send(frame),
      profile: () => ({ username: this.username, realName: this.realName, gameNickname: this.gameNickname, role: this.role, customTitle: this.customTitle }),
      unreadChanged: (count) => {
        this.dmUnreadCount = count;
        this.deps.changed();
      },
    });
    if (this.tornDown) return;
    this.intervals.push(
      setInterval(() => {
        if (this.token && this.userId) dmBootstrap();
      }, 60_000),
    );
    await this.loadRooms();
    if (this.tornDown) return;
    this.scheduleStartupTasks();
    this.restoreDraft();
    this.subscribeSettings();
    this.hub.connect();
    this.intervals.push(
      setInterval(() => {
        if (this.timeline.hydrating || this.timeline.olderLoading) return;
        void checkHealth(this.origin, fetch, this.log);
      }, HEALTH_PERIOD_MS),
    );
    this.intervals.push(setInterval(() => void this.backgroundUpdateCheck(), UPDATE_PERIOD_MS));
    this.ready = true;
    this.deps.changed();
  }

  /** The voice room of this page: it reads the session, the rooms and members, and the socket. */
  private installVoice(): void {
    const ws = this.workspace;
    installVoiceRoom({
      userId: () => this.userId,
      token: () => this.token,
      apiUrl: () => this.origin,
      wsEndpoint: () => redactSocketUrl(chatWebSocketUrl(this.origin)),
      socketOpen: () => this.hub?.socket?.readyState === 1,
      socketState: () => this.hub?.socket?.readyState ?? null,
      send: (frame) => this.hub?.send(frame) ?? false,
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
      showDialog: (message, title, kind) => this.dialogs.confirm(message, { title, kind }).then(() => undefined),
      changed: () => this.deps.changed(),
    });
    void restoreAfkAudioSnapshot();
  }

  /** The transfer engine sees the session, the open element and its loaded messages. */
  private installTransfers(): void {
    installTransferEngine(
      {
        apiUrl: this.origin,
        token: () => this.token,
        userId: () => this.userId,
        username: () => this.username,
        profile: () => ({ gameNickname: this.gameNickname, realName: this.realName, role: this.role }),
        currentElementId: () => this.current?.id ?? null,
        messages: () => this.timeline.messages,
        updateFileMessages: (fileMessageId, change) => this.timeline.updateWhere((m) => m.file_message_id === fileMessageId, change),
        appendMessage: (m) => this.timeline.append(m),
        hasMessage: (id) => this.timeline.hasMessage(id),
        connected: () => this.connected(),
        changed: () => {
          this.transferRevision++;
          this.deps.changed();
        },
        scrollToBottom: () => this.scrollToBottom(),
        deleteMessageWithRestore: (m) => this.features.edits.deleteMessage(m),
        deleteMessageNow: (m, skip) => this.features.edits.deleteMessageNow(m, skip),
        canDeleteMessage: (m) => canDeleteMessage(m, this.userId, this.role, { can_delete_messages: this.current?.can_delete_messages === true }),
      },
      {
        log: this.log,
        dialog: {
          confirm: (message, options) => nativeDialog.confirm(message, options),
          message: (message, options) => nativeDialog.message(message, options),
          openFiles: (options) => nativeDialog.open(options),
        },
      },
    );
  }

  /** Counts the transfer list's changes; the file cards are drawn again when it moves. */
  transferRevision = 0;
  /** The reply preview of a message: its drawn copy, or the static file card when it is not drawn. */
  private replyHtml(m: ChatMessage): string {
    return replySnapshotHtml(this.dom.list(), m.id, this.origin) || staticFileCardHtml(m);
  }

  /** The composer's files chosen for sending. */
  selectedFiles(): SelectedTransferFile[] {
    return activeTransfers()?.sending.files ?? [];
  }

  /** The file button: the room rules first, then the shell's file dialog. */
  async chooseFilesToSend(): Promise<void> {
    if (!(await this.toolGate('file', 'файлы'))) return;
    await pickFilesToSend();
  }

  removeSelectedFile(id: string): void {
    activeTransfers()?.sending.removeFile(id);
  }

  /** The administration panel's jump to a message, and files dropped on the window. */
  private async listenShell(): Promise<void> {
    const add = async (event: string, handler: (payload: unknown) => void) => {
      try {
        this.stops.push(await shellEvents.listen(event, handler));
      } catch (error) {
        this.log.warn('⚠️ Не удалось включить межоконный мост сессии:', error);
      }
    };
    await add('cv:chat-admin:jump-to-message', (payload) => {
      const id = readPositiveId((payload as { messageId?: unknown } | null)?.messageId);
      if (id !== null) void this.jumpToMessage(id);
    });
    await add('cv://smart-attachment-file-drop', (payload) => {
      const raw = (payload as { paths?: unknown } | null)?.paths;
      const paths = Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
      this.log.log('[smart-attachments] native-drop event', { count: paths.length });
      smartAttachmentDrop(paths);
    });
  }

  /** Links in messages open in the system's browser; quoted names open the member's card. */
  private installClickHandlers(): void {
    const list = this.dom.list();
    if (!list || this.tornDown) return;
    const onClick = (event: MouseEvent) => {
      const target = event.target as Element | null;
      const link = target?.closest?.('a.external-link') as HTMLAnchorElement | null;
      if (!link) return;
      event.preventDefault();
      openExternalLink(link.href);
    };
    list.addEventListener('click', onClick);
    this.stops.push(() => list.removeEventListener('click', onClick));
    this.log.log('✅ Обработчик внешних ссылок добавлен');
    // Mention marks and quoted authors open the member's card, in the list and in the composer.
    this.stops.push(installQuoteUsernameClicks(list));
    const editor = this.dom.editor();
    if (editor) this.stops.push(installQuoteUsernameClicks(editor));
  }

  private async refreshProfile(): Promise<void> {
    try {
      const res = await apiGet(this.api, '/api/auth/profile');
      if (!res.ok || !res.body || typeof res.body !== 'object') return;
      const p = res.body as Record<string, unknown>;
      const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
      this.username = text(p.username) || this.username;
      this.realName = text(p.real_name);
      this.gameNickname = text(p.game_nickname);
      this.role = text(p.role) || 'novice';
      this.userId = text(p.id);
      writeKey('username', this.username);
      writeKey('realName', this.realName);
      writeKey('gameNickname', this.gameNickname);
      writeKey('role', this.role);
      if (this.userId) writeKey('user_id', this.userId);
      if (p.custom_title !== undefined && p.custom_title !== null) writeKey('custom_title', text(p.custom_title));
      this.customTitle = text(p.custom_title) || readText('custom_title');
    } catch (error) {
      this.log.error('Ошибка загрузки профиля:', error);
    }
  }

  private createHub(): ChatSocketHub {
    const handlers = buildFrameHandlers({
      timeline: this.timeline,
      ownUserId: () => this.userId,
      viewerRole: () => this.role,
      openElement: () => (this.current ? { id: this.current.id, type: this.current.element_type } : null),
      elementType: (id) => this.elements.find((e) => e.id === id)?.element_type,
      elementSwitching: () => this.switching,
      setTypingUsers: (list) => {
        this.typingUsers = list;
        this.deps.changed();
      },
      reloadRooms: () => this.loadRooms(),
      reloadHistory: () => this.loadHistory(),
      setNotificationCount: (n) => {
        this.notificationCount = n;
        this.noticeFeatures.notifications.setCount(n);
        this.deps.changed();
      },
      notificationsPanelOpen: () => this.noticeFeatures.notifications.open,
      rerender: () => this.deps.changed(),
      afterRender: () => this.deps.tick(),
      scrollToBottom: () => this.scrollToBottom(),
      toastImportant: (m) => void notifyImportantSystemMessage(m).catch(() => {}),
      shell: {
        diagnostic: (frame) => handleRemoteClientDiagnostic(frame, this.userId),
        uiAssetsUpdated: (frame) => {
          this.log.log('🔄 Обновление картинок интерфейса:', frame.revision);
          return syncUiAssetManifest(this.origin);
        },
        brandingUpdated: (branding) => void applyBranding(branding),
      },
      playSound: playSoundEvent,
      reportPeerStates: () => resyncTransfers(),
      log: this.log,
    });
    return new ChatSocketHub({
      url: () => chatWebSocketUrl(this.origin, this.token),
      createSocket: (url) => (this.deps.createSocket ? this.deps.createSocket(url) : new WebSocket(url)) as never,
      dispatch: (frame) => dispatchFrame(frame as Frame, handlers),
      opened: () => this.onSocketOpen(),
      lost: () => {
        this.typing.lost();
        this.typingUsers = [];
        stopVoiceTransports('websocket-close');
        this.deps.changed();
      },
      saveDraft: () => this.saveComposerDraft(),
      reload: () => this.deps.reload(),
      tabStorage: tabStore(),
      onlineUserIds: () => this.onlineUserIds,
      log: this.log,
    });
  }

  private async onSocketOpen(): Promise<void> {
    this.timeline.summaryAvailable = true;
    this.deps.changed();
    if (inVoiceRoom()) resumeVoiceRoom();
    this.hub?.send({ type: 'voice_broadcast_sessions_request' });
    this.hub?.send({ type: 'voice_isolation_state_request' });
    // Pictures uploaded while the connection was down leave now.
    this.pendingImages.flush();
    if (this.timeline.firstUnread !== null && this.timeline.unreadCount > 0) {
      this.timeline.updateUnreadButton();
      this.timeline.restartVisibilityTimers();
    } else {
      this.scrollToBottom();
    }
    void this.timeline.refreshUnreadSummary();
    await this.catchUp();
    await resyncTransfers();
    dmBootstrap();
  }

  /**
   * After a reconnect the messages sent while the socket was down are fetched: the newest page is
   * merged behind what the list holds, so nothing said during the outage is missing.
   */
  private async catchUp(): Promise<void> {
    const open = this.current;
    if (!open || !HISTORY_TYPES.has(open.element_type) || !this.timeline.historyLoaded || this.timeline.loading) return;
    try {
      const page = await this.timeline.fetchHistoryPage(100, open.id);
      if (this.current?.id !== open.id) return;
      const newest = this.timeline.messages.reduce((max, m) => Math.max(max, m.id), 0);
      for (const m of page.messages) if (m.id > newest && !this.timeline.hasMessage(m.id)) this.timeline.append(m);
    } catch (error) {
      this.log.warn('⚠️ Не удалось догрузить сообщения после переподключения:', error);
    }
  }

  private scheduleStartupTasks(): void {
    const warnStats = (e: unknown) => this.log.warn('⚠️ Не удалось загрузить статистику:', e);
    const warnUsers = (e: unknown) => this.log.warn('⚠️ Не удалось загрузить список онлайн:', e);
    const stats = new RepeatingPoll<Record<string, unknown>>(
      () => fetchOnlineStats(currentEndpoint().host, this.serverPort),
      onlineStatsKey,
      (v) => {
        const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
        this.onlineStats = { online: n(v.online), total: n(v.total) };
        this.deps.changed();
      },
      3000,
      warnStats,
    );
    const users = new RepeatingPoll<Array<string | number>>(
      () => fetchOnlineUsers(currentEndpoint().host, this.serverPort),
      onlineUsersKey,
      (ids) => {
        this.onlineUserIds = ids.map(String);
        this.deps.changed();
      },
      3000,
      warnUsers,
    );
    this.polls.push(stats as RepeatingPoll<unknown>, users as RepeatingPoll<unknown>);
    scheduleDeferredTasks((cancel) => this.cancels.push(cancel), [
      { name: 'transfer-bootstrap', delayMs: 0, run: () => transferBootstrap() },
      { name: 'online-stats', delayMs: 50, run: () => stats.firstRun() },
      { name: 'online-users', delayMs: 100, run: () => users.firstRun() },
      { name: 'bdo-presence', delayMs: 180, run: () => pollBdoPresence() },
      { name: 'game-presence', delayMs: 220, run: () => pollGamePresence() },
      { name: 'runtime-profile-sync', delayMs: 250, run: () => this.syncRuntimeProfile() },
      { name: 'notifications', delayMs: 150, run: () => loadPersonalNotifications() },
      { name: 'emoji-catalog', delayMs: 200, run: () => loadEmojiCatalogue() },
    ], this.log);
  }

  private async syncRuntimeProfile(): Promise<void> {
    if (this.runtimeProfileRunning || !this.token) return;
    this.runtimeProfileRunning = true;
    try {
      let info: ClientSystemInfo | null = null;
      try {
        const answer = await invoke<unknown>('get_client_system_info');
        if (answer && typeof answer === 'object') info = answer as ClientSystemInfo;
      } catch (error) {
        this.log.warn('⚠️ Не удалось прочитать системную информацию из нативной части:', error);
      }
      const probe = await probeNetwork(this.origin);
      const res = await apiPost(this.api, '/api/auth/profile/runtime', runtimeProfileReport(info ?? browserSystemInfo(), probe, { version: this.version, build: this.build }));
      if (!res.ok) this.log.warn(`⚠️ Не удалось обновить runtime-профиль: ${res.status}`);
    } catch (error) {
      this.log.warn('⚠️ Ошибка отправки runtime-профиля:', error);
    } finally {
      this.runtimeProfileRunning = false;
    }
  }

  private async backgroundUpdateCheck(): Promise<void> {
    if (this.manualUpdateCheck) return;
    this.log.log('🔄 Фоновая проверка обновлений...');
    const result = await checkForUpdate({ baseUrl: this.origin });
    if (result?.available) {
      this.log.log(`🎉 Найдено обновление: v${result.serverVersion}`);
      this.offeredVersion = result.serverVersion;
      this.offeredBuild = result.serverBuild;
      this.updateAvailable = true;
      this.deps.changed();
    }
  }

  /** The check button of the update menu. */
  async checkForUpdatesNow(): Promise<void> {
    if (!this.origin) {
      this.log.error('❌ Сервер не найден');
      return;
    }
    this.manualUpdateCheck = true;
    this.deps.changed();
    this.log.log('🔄 Проверка обновлений...');
    try {
      const result = await checkForUpdate({ baseUrl: this.origin });
      if (result) {
        this.version = result.currentVersion;
        this.build = result.currentBuild;
        this.offeredVersion = result.serverVersion;
        this.offeredBuild = result.serverBuild;
        this.updateAvailable = result.available;
        if (result.available) this.log.log(`🎉 Доступно обновление: v${result.serverVersion} (build ${result.serverBuild})`);
        else this.log.log('✅ Версия актуальна');
      }
    } catch (error) {
      this.log.error('❌ Ошибка проверки:', error);
    } finally {
      this.manualUpdateCheck = false;
      this.deps.changed();
    }
  }

  // ---- rooms and elements --------------------------------------------------------------

  get current(): RoomElement | null {
    return this.workspace.current;
  }

  get elements(): RoomElement[] {
    return this.workspace.elements;
  }

  get switching(): boolean {
    return this.workspace.selecting;
  }

  loadRooms(): Promise<void> {
    return this.workspace.loadRooms();
  }

  selectElement(element: RoomElement): Promise<void> {
    return this.workspace.selectElement(element);
  }

  /** What the socket's feature frames reach on this page. */
  private featureHost(): FeatureHost {
    return {
      refreshElementMembers: (reason, force) => this.workspace.refreshElementMembers(reason, force),
      ...this.features.frames(),
      ...this.noticeFeatures.frames(),
    };
  }

  private createWorkspace(): RoomsController {
    return new RoomsController({
      api: this.api,
      dialogs: this.dialogs,
      own: () => ({ userId: this.userId, username: this.username, gameNickname: this.gameNickname, realName: this.realName, role: this.role }),
      log: this.log,
      changed: () => this.deps.changed(),
      closeMemberMenu: () => this.closeMemberMenu(),
      leftElement: () => {
        this.typing.stop();
        this.typingUsers = [];
      },
      enteredElement: (element) => {
        this.search.close();
        this.rules = normalizeRoomRules(element.room_rules, element.element_type);
        this.replyTarget = null;
        this.embedFrames.keepOnly([]);
      },
      loadHistory: (element) => this.timeline.loadElementHistory(element.id, element.element_type),
      loadInfoBanner: (element) => reloadInfoBanner(element.id),
      clearInfoBanner: () => this.noticeFeatures.banner.clearInfoBanner(),
      // The document itself is drawn by the page; opening one maximises the window once per tab.
      openDocument: () => maximizeDocumentRoomOnce(),
      noChat: () => this.timeline.noElement(),
      refreshUnreadSummary: () => void this.timeline.refreshUnreadSummary(),
    });
  }

  /** The member menu of the room tree, drawn by the sidebar. */
  memberMenu: { member: ElementMember; elementId: number; x: number; y: number } | null = null;
  elementMenu: { element: RoomElement; x: number; y: number } | null = null;

  closeMemberMenu(): void {
    if (this.memberMenu === null) return;
    this.memberMenu = null;
    this.deps.changed();
  }

  closeElementMenu(): void {
    if (this.elementMenu === null) return;
    this.elementMenu = null;
    this.deps.changed();
  }

  private windowSize() {
    return typeof window === 'undefined' ? { width: 1200, height: 800 } : { width: window.innerWidth, height: window.innerHeight };
  }

  openMemberMenu(member: ElementMember, elementId: number, x: number, y: number): void {
    this.elementMenu = null;
    const at = placeMenu(x, y, MEMBER_MENU_SIZE.width, MEMBER_MENU_SIZE.height, this.windowSize());
    this.memberMenu = { member, elementId, ...at };
    this.deps.changed();
  }

  openElementMenu(element: RoomElement, x: number, y: number): void {
    this.memberMenu = null;
    const size = elementMenuSize(element);
    this.elementMenu = { element, ...placeMenu(x, y, size.width, size.height, this.windowSize()) };
    this.deps.changed();
  }

  menuContext(): MenuContext {
    return {
      rooms: this.workspace,
      dialogs: this.dialogs,
      origin: () => this.origin,
      token: () => this.token,
      ownUserId: () => this.userId,
      role: () => this.role,
      window: () => this.windowSize(),
    };
  }

  // ---- emoji and mention pickers ------------------------------------------------------------

  emojiPicker: { open: boolean; tab: 'unicode' | 'custom' } = { open: false, tab: 'unicode' };
  mentionPicker: { open: boolean; users: MentionUser[]; loaded: boolean; loading: boolean } = { open: false, users: [], loaded: false, loading: false };

  async emojiButton(): Promise<void> {
    if (!this.emojiPicker.open && !(await this.toolGate('emoji', 'смайлики'))) return;
    this.emojiPicker = { ...this.emojiPicker, open: !this.emojiPicker.open };
    this.deps.changed();
  }

  setEmojiTab(tab: 'unicode' | 'custom'): void {
    this.emojiPicker = { ...this.emojiPicker, tab };
    this.deps.changed();
  }

  pickUnicodeEmoji(emoji: string): void {
    const editor = this.dom.editor();
    if (editor) insertTextAtCaret(editor, `${emoji} `);
    this.emojiPicker = { ...this.emojiPicker, open: false };
    this.composerInput();
    this.deps.changed();
  }

  pickCustomEmoji(emoji: CustomEmoji): void {
    const editor = this.dom.editor();
    if (editor) {
      const px = scaledEmojiOnlyPixels(this.displayScales.emoji_scale, 64);
      const src = serviceUrl(this.origin, emoji.file_url).replace(/"/g, '&quot;');
      const alt = emoji.name.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
      insertHtmlAtCaret(editor, `<img class="custom-emoji" src="${src}" alt="${alt}" style="width: ${px}px; height: ${px}px; vertical-align: middle;"> `);
    }
    this.emojiPicker = { ...this.emojiPicker, open: false };
    this.composerInput();
    this.deps.changed();
  }

  /** The mention button always reloads the member list, then opens the picker. */
  async mentionButton(): Promise<void> {
    if (!(await this.toolGate('mention', 'упоминания'))) return;
    this.mentionPicker = { ...this.mentionPicker, loading: true };
    const { users, loaded } = await loadMentionUsers(this.api, this.log);
    this.mentionPicker = { open: true, users, loaded, loading: false };
    this.deps.changed();
  }

  closeMentionPicker(): void {
    this.mentionPicker = { ...this.mentionPicker, open: false };
    this.deps.changed();
  }

  pickMention(user: MentionUser): void {
    const editor = this.dom.editor();
    if (!editor) return;
    insertMention(editor, user);
    this.composerInput();
    this.deps.changed();
  }

  /** A composer tool button under the open element's rules. */
  toolButton(tool: RoomToolKey, normalTooltip: string): { className: string; disabled: boolean; title: string } {
    const current = this.current;
    return roomToolButton(current?.room_rules, current?.element_type ?? 'text_chat', this.role, tool, normalTooltip);
  }

  /** The gate of one tool's action under the open element's rules. */
  toolGate(tool: RoomToolKey, label: string): Promise<boolean> {
    const current = this.current;
    return ruleGate(current?.room_rules, current?.element_type ?? 'text_chat', this.role, tool, label, this.dialogs);
  }

  toggleFolder(id: number): void {
    this.workspace.toggleFolder(id);
  }

  async loadHistory(): Promise<void> {
    if (!this.current) return;
    await this.timeline.loadElementHistory(this.current.id, this.current.element_type);
  }

  visibleMessages(): ChatMessage[] {
    const current = this.current;
    if (!current || showPresenceLines(current.room_rules, current.element_type)) return this.timeline.messages;
    return this.timeline.messages.filter((m) => !hiddenByRoomRules(m, current.element_type, false));
  }

  // ---- jump to a message -----------------------------------------------------------------

  async jumpToMessage(messageId: unknown): Promise<void> {
    const id = readPositiveId(messageId);
    if (id === null || !this.token) return;
    try {
      const res = await apiGet(this.api, `/api/chat/history/context${queryString({ message_id: id })}`);
      if (!res.ok) throw new Error(`Не удалось получить контекст сообщения (${res.status}).`);
      const body = res.body as Record<string, unknown> | null;
      if (!body || !Number.isFinite(Number(body.element_id)) || !Number.isFinite(Number(body.target_message_id)) || !Array.isArray(body.messages)) {
        throw new Error('Сервер вернул некорректный контекст сообщения.');
      }
      const elementId = readPositiveId(body.element_id);
      const target = readPositiveId(body.target_message_id);
      if (elementId === null || target === null) throw new Error('Не удалось определить комнату или сообщение для перехода.');
      let element = this.elements.find((e) => e.id === elementId);
      if (!element) {
        await this.loadRooms();
        element = this.elements.find((e) => e.id === elementId);
      }
      if (!element) throw new Error('Нужная комната больше недоступна.');
      await this.selectElement(element);
      if (this.current?.id !== element.id) return;
      await this.timeline.bringIntoList(target, body.messages as unknown[]);
      await this.deps.tick();
      this.scrollToMessage(target, 'smooth');
    } catch (error) {
      this.log.warn('⚠️ Не удалось перейти к сообщению из админки:', error);
    }
  }

  scrollToMessage(id: number, behaviour: 'smooth' | 'auto' = 'smooth'): void {
    requestAnimationFrame(() => {
      const el = this.dom.list()?.querySelector(`.message[data-message-id="${id}"]`);
      if (!el) return;
      el.scrollIntoView({ block: 'center', behavior: behaviour });
      el.classList.add('thread-target-highlight');
      setTimeout(() => el.classList.remove('thread-target-highlight'), 1600);
    });
  }

  /** To the newest message before the next paint (once for a whole burst of messages). */
  scrollToBottom(): void {
    if (this.bottomPending) return;
    this.bottomPending = true;
    void this.deps.tick().then(() => {
      this.bottomPending = false;
      const list = this.dom.list();
      if (list) list.scrollTop = list.scrollHeight;
    });
  }

  private seenUnreadIds(): number[] {
    const list = this.dom.list();
    if (!list) return [];
    const box = list.getBoundingClientRect();
    const middle = box.top + box.height / 2;
    const ids: number[] = [];
    list.querySelectorAll<HTMLElement>('.message.message-unread[data-message-id]').forEach((el) => {
      const r = el.getBoundingClientRect();
      if (r.bottom >= middle && r.top <= box.bottom) ids.push(Number(el.dataset.messageId));
    });
    return ids;
  }

  // ---- composer --------------------------------------------------------------------------

  /** The composer's HTML in stored form, empty when it holds nothing to send. */
  composerText(): string {
    const editor = this.dom.editor();
    if (!editor) return '';
    if ((editor.textContent ?? '').trim() === '' && !editor.querySelector('img')) return '';
    return toStoredHtml(editor.innerHTML, this.origin).trim();
  }

  private clearComposer(): void {
    const editor = this.dom.editor();
    if (editor) editor.innerHTML = '';
    this.replyTarget = null;
    this.calculator.clear();
    this.linkPreview.reset();
    this.embedDraft.clearAfterSend();
    this.deps.changed();
  }

  saveComposerDraft(): void {
    const editor = this.dom.editor();
    if (!editor || editor.innerHTML.trim() === '') return;
    writeKey(DRAFT_KEY, toStoredHtml(editor.innerHTML, this.origin));
  }

  private restoreDraft(): void {
    const draft = readText(DRAFT_KEY);
    const editor = this.dom.editor();
    if (!draft || !editor) return;
    editor.innerHTML = toDisplayHtml(draft, this.origin);
    removeKey(DRAFT_KEY);
    this.log.log('📝 Черновик сообщения восстановлен');
    this.refreshLinkPreview(true);
  }

  /** The display scales (and the composer keys) follow every window's changes from here on. */
  private subscribeSettings(): void {
    try {
      this.stops.push(
        subscribeDisplaySettings((settings) => {
          this.displayScales = settings;
          this.log.log('🎨 Настройки отображения обновлены:', settings);
          this.deps.changed();
        }),
      );
    } catch (error) {
      this.displayScales = readDisplaySettings();
      this.log.warn('⚠️ Ошибка подписки на настройки отображения:', error);
    }
    try {
      this.stops.push(
        subscribeChatHotkeys((hotkeys) => {
          this.hotkeys = hotkeys;
          this.deps.changed();
        }),
      );
    } catch (error) {
      this.hotkeys = readChatHotkeys();
      this.log.warn('⚠️ Ошибка подписки на сочетания клавиш:', error);
    }
  }

  /** A format key of the composer; the open room's rules decide whether its tool may run. */
  formatHotkey(command: FormatHotkey): void {
    void runFormatHotkey(command, (tool) => this.toolGate(tool, ROOM_TOOLS.find((t) => t.key === tool)?.label ?? tool));
  }

  composerInput(): void {
    this.typing.start();
    this.calculator.detect();
    this.refreshLinkPreview();
  }

  /** The preview of the composer's first link: debounced while typing, at once with force. */
  refreshLinkPreview(force = false): void {
    this.linkPreview.refresh(composerPlainText(this.dom.editor()), force);
  }

  /** The HTML+ button: the room rules first, then the provider chooser. */
  async htmlEmbedClick(): Promise<void> {
    if (!(await this.toolGate('html_embed', 'HTML+'))) return;
    this.embedDraft.toggleChooser('new');
  }

  blockReason(): string | null {
    const transfers = activeTransfers();
    const files = fileBlockInputs(this.selectedFiles(), (transfers?.sending.sending ?? false) || (transfers?.smart.drafts.sending ?? false));
    return sendBlockReason({ ...files, uploading: this.uploading || files.uploading, connected: this.connected() });
  }

  isSystemChat(): boolean {
    return this.current?.element_type === 'text_chat' && this.current?.name === 'Системный чат';
  }

  announcementTitleText(): string {
    return announcementTitle({
      superAdminInSystemChat: this.role === 'super-admin' && this.isSystemChat(),
      connected: this.connected(),
      uploading: this.uploading,
      attachmentsSelected: this.images.length > 0,
      embedOrPreview: this.embedDraft.draft !== null || this.linkPreview.framePreview() !== null,
      reply: this.replyTarget !== null,
      text: this.composerText() !== '',
    });
  }

  snapshot(): ChatSnapshot {
    const reason = this.blockReason();
    const unreadByElement: Record<number, number> = {};
    for (const [id, entry] of this.timeline.summary) unreadByElement[id] = entry.unread_count;
    return {
      voice: voiceRoomView(this.current),
      ready: this.ready,
      connected: this.connected(),
      rooms: this.workspace.rooms,
      elements: this.workspace.elements,
      current: this.current,
      members: this.workspace.members,
      membersVersion: this.workspace.membersVersion,
      expanded: new Set(this.workspace.expanded),
      rules: this.rules,
      memberMenu: this.memberMenu,
      elementMenu: this.elementMenu,
      imageTool: this.toolButton('image', 'Прикрепить картинку'),
      viewer: { userId: this.userId, role: this.role, elementMayDelete: this.current?.can_delete_messages === true },
      emojiTool: this.toolButton('emoji', 'Смайлики'),
      mentionTool: this.toolButton('mention', 'Упоминание пользователя'),
      emojiPicker: this.emojiPicker,
      mentionPicker: this.mentionPicker,
      catalogue: this.features.emojis.entries,
      emojiView: this.features.emojiView(this.displayScales.emoji_scale),
      edit: this.features.editView(),
      restore: this.features.restoreView(),
      reactions: this.features.reactionView(),
      fileTool: this.toolButton('file', 'Прикрепить файл'),
      transferRevision: this.transferRevision,
      messages: this.visibleMessages(),
      loading: this.timeline.loading,
      olderLoading: this.timeline.olderLoading,
      firstUnread: this.timeline.firstUnread,
      unreadCount: this.timeline.unreadCount,
      unreadButton: this.timeline.unreadButtonVisible,
      unreadByElement,
      typingUsers: this.typingUsers,
      replyTarget: this.replyTarget,
      images: this.images,
      imageError: this.imageError,
      uploading: this.uploading,
      files: this.selectedFiles(),
      fileIndicator: readinessIndicator(this.selectedFiles()),
      sendTitle: sendButtonTitle(reason, this.selectedFiles().length, this.images.length),
      sendDisabled: reason !== null,
      announcementVisible: this.role === 'super-admin' && this.isSystemChat(),
      announcementTitle: this.announcementTitleText(),
      linkPreview: { visible: this.linkPreview.visible, loading: this.linkPreview.loading, preview: this.linkPreview.preview, link: this.linkPreview.link },
      embed: {
        draft: this.embedDraft.draft,
        chooserOpen: this.embedDraft.chooserOpen,
        dialogOpen: this.embedDraft.dialogOpen,
        provider: this.embedDraft.provider,
        text: this.embedDraft.text,
        error: this.embedDraft.error,
        hint: this.embedDraft.hint,
      },
      htmlEmbedTool: this.toolButton('html_embed', 'HTML+ вставка из поддерживаемых источников'),
      embedHeights: new Map(this.embedFrames.heights),
      embedGenerations: new Map(this.embedFrames.generations),
      notificationCount: this.notificationCount,
      onlineStats: this.onlineStats,
      onlineUserIds: this.onlineUserIds,
      dmUnreadCount: this.dmUnreadCount,
      profile: { username: this.username, realName: this.realName, gameNickname: this.gameNickname, role: this.role, userId: this.userId, customTitle: this.customTitle },
      version: this.version,
      build: this.build,
      updateAvailable: this.updateAvailable,
      offeredVersion: this.offeredVersion,
      offeredBuild: this.offeredBuild,
      updateChecking: this.manualUpdateCheck,
      serverLabel: this.serverLabel,
      displayScales: this.displayScales,
      hotkeys: this.hotkeys,
      calculator: this.calculator.view(),
      search: this.search.view(),
      searchAvailable: !VOICE_TYPES.has(this.current?.element_type ?? ''),
    };
  }

  showConnectionLostBanner(): void {
    const block = this.dom.composerBlock();
    if (!block || block.nextElementSibling?.classList.contains('connection-error')) return;
    const banner = document.createElement('div');
    banner.className = 'connection-error';
    banner.textContent = '⚠️ Нет подключения к чату. Переподключение...';
    banner.style.cssText = 'background:#f04747;color:#fff;padding:8px;border-radius:4px;margin:10px;text-align:center';
    block.after(banner);
    if (this.bannerTimer !== null) clearTimeout(this.bannerTimer);
    this.bannerTimer = setTimeout(() => banner.remove(), 3000);
  }

  setReplyTarget(m: ChatMessage): void {
    this.replyTarget = this.replyTarget?.id === m.id ? null : m;
    this.deps.changed();
    if (this.replyTarget) {
      const editor = this.dom.editor();
      editor?.focus();
    }
  }

  /** The quote action: the message as a quote block at the caret (the reply target goes). */
  quoteMessage(m: ChatMessage): void {
    this.replyTarget = null;
    const editor = this.dom.editor();
    if (!editor) return;
    editor.focus();
    const selection = window.getSelection();
    if (selection && !editor.contains(selection.anchorNode)) {
      const range = document.createRange();
      range.selectNodeContents(editor);
      range.collapse(false);
      selection.removeAllRanges();
      selection.addRange(range);
    }
    const html = quoteBlockHtml(m, replySnapshotHtml(this.dom.list(), m.id, this.origin));
    if (!document.execCommand('insertHTML', false, html)) editor.insertAdjacentHTML('beforeend', html);
    this.log.log('📋 Цитата:', html);
    this.deps.changed();
  }

  async sendClick(): Promise<void> {
    this.typing.stop();
    if (this.blockReason() !== null) {
      this.log.log('🧪 [composer-diagnostic] ' + JSON.stringify({ trigger: 'send-click-blocked', blockReason: this.blockReason(), connected: this.connected() }));
      if (!this.connected()) this.showConnectionLostBanner();
      return;
    }
    const text = this.composerText() !== '';
    const current = this.current;
    let override = false;
    if (current) {
      const gate = await sendRuleGate(
        current.room_rules,
        current.element_type,
        this.role,
        { text, image: this.images.length > 0, file: this.selectedFiles().length > 0 || smartDraftCount() > 0, htmlEmbed: this.embedDraft.draft !== null },
        this.dialogs,
      );
      if (!gate.send) return;
      override = gate.override;
    }
    const steps = planSend({
      text,
      embed: this.embedDraft.draft !== null,
      images: this.images.length,
      files: this.selectedFiles().length,
      smartAttachments: smartDraftCount(),
      voice: false,
      reply: this.replyTarget !== null,
    });
    for (const step of steps) {
      if (step.send === 'smart-attachments') {
        if (!(await this.sendSmart(override)) && smartDraftCount() > 0) return;
      } else if (step.send === 'chat-message') this.sendChatMessage(override);
      else if (step.send === 'images') await this.sendImages(step.reply, override);
      else if (step.send === 'files') await this.sendFiles(step.reply !== false, override);
    }
  }

  /** The composer's smart drafts: one message listing them, each file's content uploaded. */
  private sendSmart(override: boolean): Promise<boolean> {
    const reply = this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const preview = this.linkPreview.framePreview();
    const embed = this.embedDraft.draft;
    return sendSmartAttachments(
      {
        elementId: this.current?.id ?? null,
        connected: this.connected(),
        content: this.composerText(),
        reply,
        linkPreviewJson: preview ? JSON.stringify(preview) : null,
        embedPayloadJson: embed ? JSON.stringify(embed) : null,
        noConnection: () => this.showConnectionLostBanner(),
        clear: () => this.clearComposer(),
        playSendSound: () => playSoundEvent({ direction: 'send' }),
      },
      override,
    );
  }

  /** The composer's files as file messages; the text and reply go with the first that is sent. */
  async sendFiles(withReply: boolean, override = false): Promise<void> {
    const reply =
      withReply && this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const text = this.composerText();
    await sendSelectedFiles({ text, reply, clear: () => this.clearComposer() }, override);
    this.deps.changed();
  }

  sendChatMessage(override = false): boolean {
    const content = this.composerText();
    const embed = this.embedDraft.draft;
    if (content === '' && !embed) {
      if (!this.connected()) this.showConnectionLostBanner();
      return false;
    }
    if (!this.current || !this.hub || !this.connected()) {
      this.showConnectionLostBanner();
      return false;
    }
    const reply = this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const linkPreview = this.linkPreview.framePreview() as Record<string, unknown> | null;
    const sent = this.hub.send(chatMessageFrame({ content, elementId: this.current.id, reply, override, linkPreview, embed: embed as Record<string, unknown> | null }));
    if (!sent) {
      this.log.warn('⚠️ Не удалось отправить сообщение через WebSocket:', 'socket closed');
      this.showConnectionLostBanner();
      return false;
    }
    playSoundEvent({ direction: 'send' });
    this.clearComposer();
    return true;
  }

  sendAnnouncement(): void {
    if (this.announcementTitleText() !== ANNOUNCEMENT_READY || !this.current || !this.hub) return;
    const content = this.composerText();
    if (!this.hub.send(announcementFrame(content, this.current.id))) {
      this.showConnectionLostBanner();
      return;
    }
    playSoundEvent({ direction: 'send', messageKind: 'system', systemEventType: 'super_admin_announcement' });
    this.clearComposer();
  }

  chooseImages(files: FileList | File[]): void {
    let firstError = '';
    for (const file of Array.from(files)) {
      const error = pictureError(file);
      if (error) firstError ||= error;
      else this.images = [...this.images, file];
    }
    this.imageError = firstError;
    if (firstError) this.log.warn('📷 Картинка не отправлена:', firstError);
    this.log.log('📷 Выбрано картинок:', this.images.length);
    this.deps.changed();
  }

  removeImage(index: number): void {
    this.images = this.images.filter((_, i) => i !== index);
    this.deps.changed();
  }

  async sendImages(withReply: boolean, override = false): Promise<void> {
    if (this.images.length === 0 || !this.connected() || !this.current) return;
    this.uploading = true;
    this.imageError = '';
    this.deps.changed();
    this.log.log('📷 Отправка картинок:', this.images.length);
    const elementId = this.current.id;
    const reply = withReply && this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const failed: File[] = [];
    let firstError = '';
    let sentAny = false;
    for (const file of this.images) {
      const check = pictureError(file);
      if (check) {
        firstError ||= check;
        continue;
      }
      try {
        const form = new FormData();
        form.append('file', file, file.name);
        const res = await apiUpload(this.api, '/api/chat/upload-image', form);
        const url = (res.body as { image_url?: unknown } | null)?.image_url;
        if (!res.ok || typeof url !== 'string') {
          const text = uploadErrorText(res.status, res.ok ? '' : typeof (res.body as { message?: unknown })?.message === 'string' ? String((res.body as { message: string }).message) : res.text);
          this.log.error('❌ Ошибка загрузки картинки:', text);
          firstError ||= text;
          failed.push(file);
          continue;
        }
        // An upload that finished while the socket was down is sent at the next open.
        this.pendingImages.offer(imageMessageFrame(url, elementId, override, reply));
        sentAny = true;
      } catch (error) {
        const text = uploadErrorText(null);
        this.log.error('❌ Ошибка загрузки картинки:', error);
        firstError ||= text;
        failed.push(file);
      }
    }
    this.images = failed;
    this.uploading = false;
    this.imageError = firstError;
    if (failed.length === 0 && sentAny && withReply) this.replyTarget = null;
    this.deps.changed();
  }

  // ---- teardown --------------------------------------------------------------------------

  teardown(): void {
    this.tornDown = true;
    bindFeatureHost(null);
    this.typing.stop();
    this.typingUsers = [];
    this.linkPreview.dispose();
    uninstallVoiceRoom();
    this.workspace.leaveOnTeardown();
    for (const id of this.intervals) clearInterval(id);
    this.intervals = [];
    stopDmHub();
    for (const poll of this.polls) poll.stop();
    if (this.bannerTimer !== null) clearTimeout(this.bannerTimer);
    this.timeline.dispose();
    this.features.dispose();
    this.noticeFeatures.dispose();
    disposeTransferEngine();
    this.hub?.teardown();
    for (const cancel of this.cancels) cancel();
    this.cancels = [];
    this.stopListeners();
  }

  private stopListeners(): void {
    for (const stop of this.stops.splice(0)) {
      try {
        stop();
      } catch {
        /* the shell is gone already */
      }
    }
  }
}
