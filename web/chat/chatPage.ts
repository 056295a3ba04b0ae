// The chat page's life: the start-up sequence, the socket, rooms and the open element, and the
// teardown. The parts live in their own modules (composer, pickers, menus, list navigation, socket,
// session, neighbouring subsystems); this class holds the shared state and wires them. The Svelte
// page draws what `snapshot` holds and hands DOM access in through `attachView`.
import { currentEndpoint, displayLabel, getApiUrl, chatWebSocketUrl } from '$shell/serverOrigin';
import { getAppVersion } from '$shell/serverSearch';
import { everyOnClock } from '$shell/clockTicks';
import { readText, removeKey, tabStore } from '$shell/storage';
import { syncUiAssetManifest, listenUiAssetPreviews } from '$shell/uiAssets';
import { readDisplaySettings, subscribeDisplaySettings, type DisplaySettings } from '$shell/displaySettings';
import { readChatHotkeys, subscribeChatHotkeys, type ChatHotkeySettings } from '$shell/chatHotkeys';
import { useDiagnosticSocket } from '$shell/remoteDiagnostics';
import { syncBranding } from '$shell/branding';
import { answerSessionRequests } from '$shell/handover';
import { buildClientSession } from '$shell/session';
import { onSessionEnded } from '$shell/sessionEnd';
import { shellEvents } from '$shell/shellEvents';
import { beginStartupOverlay, consumeStartupOverlayArm, type StartupMode } from '$shell/startupOverlay';
import { setWindowTitleVersion } from '$shell/windows';
import { askDmBootstrapAhead, dmBootstrap, stopDmHub } from '$dm/frames';
import { disposeTransferEngine, hydrateTransfersForHistory, transferAutoCleanup } from '$transfer/frames';
import { createCommunityPointWatch } from '$admin/frames';
import { startInfrastructureIndicatorPoll, stopInfrastructureIndicatorPoll } from '$admin/infrastructureIndicator';
import { releaseVoiceMessages, uninstallVoiceRoom } from '$voice/frames';
import { ChatNoticeFeatures } from './notices/features.svelte';
import { bindFeatureHost, type FeatureHost, deliverPendingBirthdayGreetings, reloadInfoBanner } from './featureFrames';
import { HtmlEmbedDraft } from './htmlEmbedDraft';
import type { HtmlEmbedPayload } from './editor/htmlEmbed';
import { LinkPreviewState, requestLinkPreview } from './linkPreview';
import { MessageEmbedFrames } from './messageEmbeds';
import { maximizeDocumentRoomOnce } from './documents/maximize';
import { askGetAhead, type ChatApiContext } from './api';
import { EarlyRequests } from '$shell/earlyRequests';
import { NEEDS_RELOAD_KEY, takeChatStartRequests } from './startRequests';
import type { ChatMessage } from './chatMessage';
import { redactSocketUrl, type ChatSocketHub } from './chatSocketHub';
import { ConnectionWatch } from './connectionWatch';
import { PendingMessages } from './pendingMessages';
import { hiddenByRoomRules } from './chatFrames';
import { PendingImageFrames, TypingSignals } from './composer';
import { HEALTH_PERIOD_MS, RepeatingPoll, UPDATE_PERIOD_MS, checkHealth } from './startup';
import { ChatTimeline, OVER_CAP_CHECK_MS } from './timeline';
import { ComposerCalculator, roomRuleGate } from './calculator/composerCalculator';
import { MessageSearch } from './search/messageSearch';
import { nativeDialogs, type ChatDialogs } from './dialogs';
import { RoomsController, type RoomElement } from './rooms';
import { MessageFeatures } from './messageFeatures';
import { normalizeRoomRules, roomToolButton, ruleGate, showPresenceLines, type RoomRules, type RoomToolKey } from './roomRules';
import { ComposerController } from './composerController';
import { ComposerPickers } from './composerPickers';
import { RoomMenuState } from './roomMenuState';
import { ListNavigation } from './listNavigation';
import { createChatHub } from './pageSocket';
import { UpdateChecks, refreshProfile, scheduleStartupTasks } from './pageSession';
import { installClickHandlers, installPageTransfers, installPageVoice, listenShellEvents, startPageDmHub } from './pageSubsystems';
import { buildSnapshot, type ChatSnapshot } from './chatSnapshot';

export { DRAFT_KEY } from './composerController';
export { NEEDS_RELOAD_KEY };

export type { ChatRoom, RoomElement } from './rooms';
export type { ChatSnapshot } from './chatSnapshot';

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
  /** Message pictures known to be gone from the service, for the page's life. */
  missingPictures: ReadonlySet<string> = new Set();
  /** Counts the transfer list's changes; the file cards are drawn again when it moves. */
  transferRevision = 0;
  ready = false;
  displayScales: DisplaySettings = readDisplaySettings();
  hotkeys: ChatHotkeySettings = readChatHotkeys();

  readonly timeline: ChatTimeline;
  hub: ChatSocketHub | null = null;
  readonly connection = new ConnectionWatch(() => this.deps.changed());
  readonly pending = new PendingMessages((frame) => this.hub?.send(frame) ?? false, () => this.deps.changed());
  readonly typing: TypingSignals;
  readonly pendingImages: PendingImageFrames;
  readonly calculator: ComposerCalculator;
  readonly search: MessageSearch;
  readonly linkPreview: LinkPreviewState;
  readonly embedDraft: HtmlEmbedDraft;
  readonly embedFrames: MessageEmbedFrames;
  readonly composer: ComposerController;
  readonly pickers: ComposerPickers;
  readonly menus: RoomMenuState;
  readonly navigation: ListNavigation;
  readonly updates: UpdateChecks;
  readonly noticeFeatures: ChatNoticeFeatures;

  dom: ChatDom = { list: () => null, editor: () => null, composerBlock: () => null };
  /** What the teardown stops: listeners, deferred tasks and polls of the parts. */
  readonly stops: Array<() => void> = [];
  readonly cancels: Array<() => void> = [];
  readonly polls: Array<{ stop(): void }> = [];
  tornDown = false;
  private intervals: ReturnType<typeof setInterval>[] = [];
  readonly deps: ChatPageDeps;
  readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  readonly api: ChatApiContext;
  /** The start's requests sent ahead of their steps. */
  // The application's start on "/chat" may have asked for the rooms and history already.
  private readonly startRequests = takeChatStartRequests();
  readonly early = this.startRequests ?? new EarlyRequests();
  private askedAhead = false;

  constructor(deps: ChatPageDeps) {
    this.deps = deps;
    this.log = deps.log ?? console;
    this.api = { origin: () => this.origin, token: () => this.token, fetch: this.early.fetch };
    this.dialogs = deps.dialogs ?? nativeDialogs;
    this.composer = new ComposerController(this);
    this.pickers = new ComposerPickers(this);
    this.menus = new RoomMenuState(this);
    this.navigation = new ListNavigation(this);
    this.updates = new UpdateChecks(this);
    this.workspace = this.createWorkspace();
    this.timeline = new ChatTimeline({
      api: this.api,
      view: this.navigation.timelineView(),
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
      // "Изменить" of the edit form's HTML+ card reopens its provider's dialog; "/HTML+" the chooser.
      openEditEmbed: () => (this.features.edits.editEmbed ? this.embedDraft.editCurrent('edit') : this.embedDraft.toggleChooser('edit')),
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
      centre: (id) => this.navigation.centreSearchHit(id),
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
      editDraft: () => this.features.edits.editEmbed as HtmlEmbedPayload | null,
      setEditDraft: (draft) => this.features.edits.setEditEmbed(draft),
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
      jumpToMessage: (id) => this.navigation.jumpToMessage(id),
      loadRooms: () => this.loadRooms(),
      roomsChanged: () => this.deps.changed(),
      workspace: this.workspace,
    });
  }

  attachView(dom: ChatDom): void {
    this.dom = dom;
  }

  connected(): boolean {
    return this.hub?.isConnected() ?? false;
  }

  // ---- start-up ------------------------------------------------------------------------

  /**
   * What the profile, rooms and history steps will ask for goes out at once, before the page is
   * first drawn: none of it depends on the steps before them (the version, the host's listeners),
   * and the steps read the answers in their turn. Once per page; nothing on a page about to reload.
   */
  askStartAhead(): void {
    if (this.askedAhead) return;
    this.askedAhead = true;
    if (readText(NEEDS_RELOAD_KEY, '', tabStore()) === 'true') return;
    this.origin = getApiUrl();
    this.token = readText('token');
    if (!this.token) return;
    void askGetAhead(this.api, this.early, '/api/auth/profile');
    askDmBootstrapAhead(this.early, this.origin, this.token);
    if (!this.startRequests) this.workspace.askAhead(this.early);
  }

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
    this.askStartAhead();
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
    installPageTransfers(this);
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
    await listenShellEvents(this);
    if (this.tornDown) return this.stopListeners();
    setTimeout(() => installClickHandlers(this), 100);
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
    const member = readText('user_id');
    this.stops.push(
      onSessionEnded((end) => {
        // Another member's sign-in ends the session of the member before, not this page's own.
        if (end.reason === 'other-member' && end.memberId !== (this.userId || member)) return;
        this.sessionEnded();
      }),
    );
    const armed = consumeStartupOverlayArm();
    if (armed) {
      this.log.log('🎬 [chat-startup] begin startup overlay from chat, mode =', armed);
      try {
        beginStartupOverlay(armed);
        await this.deps.showStartupOverlay?.(armed);
      } catch (error) {
        this.log.error('❌ Не удалось включить startup overlay:', error);
      }
    }
    await refreshProfile(this);
    if (this.tornDown) return;
    this.timeline.ownUserId = this.userId;
    this.stops.push(createCommunityPointWatch({ token: () => this.token, origin: () => this.origin, role: () => this.role, userId: () => this.userId }).start());
    startInfrastructureIndicatorPoll({ apiUrl: () => this.origin, token: () => this.token });
    this.stops.push(stopInfrastructureIndicatorPoll);
    this.noticeFeatures.start();
    void deliverPendingBirthdayGreetings();
    const url = chatWebSocketUrl(this.origin, this.token);
    this.log.log('🔌 WebSocket URL:', redactSocketUrl(url));
    this.hub = createChatHub(this);
    this.stops.push(useDiagnosticSocket({ socket: () => this.hub?.socket ?? null, userId: () => this.userId, apiUrl: () => this.origin }));
    installPageVoice(this);
    await startPageDmHub(this);
    if (this.tornDown) return;
    this.intervals.push(
      setInterval(() => {
        if (this.token && this.userId) dmBootstrap();
      }, 60_000),
    );
    await this.loadRooms();
    this.early.clear();
    if (this.tornDown) return;
    scheduleStartupTasks(this);
    this.composer.restoreDraft();
    this.subscribeSettings();
    this.hub.connect();
    // On the page's clock with the window's other 3 s polls (shell/clockTicks.ts).
    this.stops.push(
      everyOnClock(HEALTH_PERIOD_MS, () => {
        if (this.timeline.hydrating || this.timeline.olderLoading) return;
        void checkHealth(this.origin, fetch, this.log).then((ok) => (ok ? this.connection.healthAnswered() : this.connection.healthFailed()));
      }),
    );
    this.intervals.push(setInterval(() => void this.updates.background(), UPDATE_PERIOD_MS));
    this.ready = true;
    this.deps.changed();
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

  toggleFolder(id: number): void {
    this.workspace.toggleFolder(id);
  }

  async loadHistory(): Promise<void> {
    if (!this.current) return;
    await this.timeline.loadElementHistory(this.current.id, this.current.element_type);
  }

  visibleMessages(): ChatMessage[] {
    const current = this.current;
    const all = this.timeline.messages;
    if (!current || showPresenceLines(current.room_rules, current.element_type)) return all;
    // The same list while neither the messages nor the element changed: the drawn list and the
    // attachments follow the list by identity, and every redraw asks for it.
    const last = this.visibleCache;
    if (last && last.all === all && last.rules === current.room_rules && last.type === current.element_type) return last.shown;
    const shown = all.filter((m) => !hiddenByRoomRules(m, current.element_type, false));
    this.visibleCache = { all, rules: current.room_rules, type: current.element_type, shown };
    return shown;
  }
  private visibleCache: { all: ChatMessage[]; rules: unknown; type: string; shown: ChatMessage[] } | null = null;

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
      closeMemberMenu: () => this.menus.closeMemberMenu(),
      leftElement: () => {
        this.typing.stop();
        this.typingUsers = [];
      },
      enteredElement: (element) => {
        this.search.close();
        this.rules = normalizeRoomRules(element.room_rules, element.element_type);
        this.composer.clearReply();
        this.navigation.window.keepOnly([]);
        this.navigation.window.stick = true;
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

  pictureMissing(url: string): void {
    if (!url || this.missingPictures.has(url)) return;
    this.missingPictures = new Set([...this.missingPictures, url]);
    this.deps.changed();
  }

  snapshot(): ChatSnapshot {
    return buildSnapshot(this);
  }

  /**
   * The session ended (here or in another window): the draft is kept for this member's next
   * sign-in and nothing more goes out under the old token, the socket's reconnects included.
   */
  private sessionEnded(): void {
    if (this.tornDown) return;
    this.composer.saveComposerDraft();
    this.hub?.teardown();
    this.token = '';
    this.deps.changed();
  }

  // ---- teardown --------------------------------------------------------------------------

  teardown(): void {
    this.tornDown = true;
    this.early.clear();
    bindFeatureHost(null);
    this.typing.stop();
    this.typingUsers = [];
    this.linkPreview.dispose();
    uninstallVoiceRoom();
    releaseVoiceMessages();
    this.workspace.leaveOnTeardown();
    for (const id of this.intervals) clearInterval(id);
    this.intervals = [];
    stopDmHub();
    for (const poll of this.polls) poll.stop();
    this.composer.dispose();
    this.navigation.dispose();
    this.timeline.dispose();
    this.features.dispose();
    this.noticeFeatures.dispose();
    disposeTransferEngine();
    this.hub?.teardown();
    for (const cancel of this.cancels.splice(0)) cancel();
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
