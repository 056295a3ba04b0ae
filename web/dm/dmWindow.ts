// The "dm-window": lists the local conversations and every member one can write to, shows one
// thread, writes, reads and deletes. It writes the local store itself and asks the main window
// (shell events) for everything that reaches the service. The Svelte view draws `snapshot()`;
// the state it is made of is DmWindowState's (dmWindowState.ts).
import { requestLiveSession } from '$shell/handover';
import { applyClientSession } from '$shell/session';
import {
  DM_EVENTS,
  buildDisplayName,
  fetchDmBootstrap,
  fetchDmUsers,
  idText,
  newDmLocalTempId,
  newDmMessageUuid,
  resolveDmApiOrigin,
  type DmConversationList,
  type DmUserDigest,
} from './dmClient';
import * as store from './dmLocalStore';
import {
  THREAD_LIMIT,
  layoutModeFor,
  menuPosition,
  mergeConversations,
  threadLacksMessages,
  unreadIncomingUuids,
  fetchOnlineIds,
  type DmWindowDeps,
  type FilterMode,
} from './dmWindowModel';
import { DmWindowState } from './dmWindowState';

export type { ConversationEntry, DmWindowDeps, DmWindowSnapshot } from './dmWindowModel';

export const ONLINE_PERIOD_MS = 3_000;
export const USERS_PERIOD_MS = 30_000;
export const START_FAILED_TEXT = 'Не удалось запустить окно ЛС.';
export const FIRST_LOAD_FAILED_TEXT = 'Не удалось загрузить локальные переписки. Список обновится при следующей синхронизации.';

const LOG = '📬 [dm-window]';

function json(value: unknown): string {
  return store.jsonOrUnserializable(value);
}

export class DmWindow extends DmWindowState {
  private stops: Array<() => void> = [];
  private timers: ReturnType<typeof setInterval>[] = [];
  // Only the newest list refresh and the newest thread load of the selected peer are applied.
  private listSeq = 0;
  private threadSeq = 0;
  private unreadStateKey = '';
  constructor(private readonly deps: DmWindowDeps) {
    super();
  }

  private changed(): void {
    const unreadPeers = this.conversations.filter((c) => c.unread_count > 0).map((c) => ({ peerUserId: c.peer.user_id, unreadCount: c.unread_count }));
    const key = `${this.currentUserId}|${this.activePeerId}|${this.unreadTotal}|${this.conversations.length}`;
    if (key !== this.unreadStateKey) {
      this.unreadStateKey = key;
      console.info(
        `${LOG} unread-state ` +
          json({ currentUserId: this.currentUserId, activePeerId: this.activePeerId, unreadTotal: this.unreadTotal, conversationCount: this.conversations.length, unreadPeers }),
      );
    }
    this.deps.changed();
  }

  // ---- start and end ----

  async start(): Promise<void> {
    this.setLayout(this.deps.innerSize().width);
    const session = await requestLiveSession(this.deps.events, 'dm-window', 'dm-window', {
      emitFailed: '[dm] Не удалось запросить живую сессию:',
      listenFailed: '[dm] Не удалось подключить event-bridge окна Лички:',
    });
    if (this.tornDown) return;
    if (!session || typeof session !== 'object' || Object.keys(session).length === 0) {
      this.errorText = START_FAILED_TEXT;
      this.loading = false;
      this.connected = false;
      this.changed();
      return;
    }
    applyClientSession(session);
    this.token = String(session.token ?? '').trim();
    this.currentUserId = idText(session.user_id);
    this.connected = this.token !== '' && this.currentUserId !== '';
    this.apiUrl = resolveDmApiOrigin(session);

    this.syncing = true;
    this.changed();
    try {
      await this.reloadUsers();
      await this.refreshConversationList();
      if (this.activePeerId) await this.loadThread(this.activePeerId);
    } catch (error) {
      console.warn('[dm] Не удалось загрузить локальные переписки:', error);
      this.errorText = FIRST_LOAD_FAILED_TEXT;
    }
    this.syncing = false;
    this.loading = false;
    this.changed();
    if (this.tornDown) return;

    const add = async (event: string, handler: (payload: unknown) => void) => {
      try {
        const stop = await this.deps.events.listen(event, handler);
        if (this.tornDown) stop();
        else this.stops.push(stop);
      } catch (error) {
        console.warn('[dm] Не удалось подключить event-bridge окна Лички:', error);
      }
    };
    await add(DM_EVENTS.syncUpdated, (p) => void this.onSyncUpdated(p));
    await add(DM_EVENTS.peerState, (p) => this.onPeerState(p));
    this.stops.push(this.deps.onWindow('focus', () => void this.onFocus()));
    this.stops.push(this.deps.onWindow('resize', () => this.onResize()));
    // The window took the focus as it opened, before its thread was there to be read.
    if (this.deps.hasFocus?.() && this.messages.some((m) => m.direction === 'incoming' && !m.read_at)) await this.markRead().catch(() => {});
    await this.readOnline();
    if (this.tornDown) return;
    this.timers.push(setInterval(() => void this.readOnline(), ONLINE_PERIOD_MS));
    this.timers.push(
      setInterval(() => {
        void (async () => {
          await this.reloadUsers();
          await this.refreshConversationList().catch(() => {});
        })();
      }, USERS_PERIOD_MS),
    );
  }

  teardown(): void {
    this.tornDown = true;
    for (const stop of this.stops.splice(0)) stop();
    for (const t of this.timers.splice(0)) clearInterval(t);
  }

  // ---- layout ----

  private setLayout(width: number): void {
    const next = layoutModeFor(width);
    if (next === this.layoutMode && this.layoutMode !== 'single-pane') return;
    const entering = next === 'single-pane' && this.layoutMode !== 'single-pane';
    this.layoutMode = next;
    if (entering) this.singlePaneView = this.activePeerId || this.activePeer ? 'thread' : 'list';
  }

  private onResize(): void {
    const before = this.layoutMode;
    this.setLayout(this.deps.innerSize().width);
    if (before !== this.layoutMode) this.changed();
  }

  back(): void {
    this.singlePaneView = 'list';
    this.changed();
  }

  setSidebarCollapsed(collapsed: boolean): void {
    this.sidebarCollapsed = collapsed;
    this.changed();
  }

  setFilter(mode: FilterMode): void {
    this.filterMode = mode;
    this.changed();
  }

  setSearch(text: string): void {
    this.conversationSearch = text;
    this.changed();
  }

  setDraft(text: string): void {
    this.draftMessage = text;
    this.changed();
  }

  // ---- loads ----

  private applyMerged(list: DmConversationList): void {
    const merged = mergeConversations(list, this.dmUsers, this.currentUserId);
    this.conversations = merged.conversations;
    this.unreadTotal = merged.unreadTotal;
  }

  private clearSelection(): void {
    this.activePeerId = '';
    this.activePeer = null;
    this.messages = [];
    this.threadSeq++;
  }

  async refreshConversationList(): Promise<void> {
    if (!this.currentUserId) return;
    const seq = ++this.listSeq;
    const list = await store.listLocalConversations(this.currentUserId);
    if (seq !== this.listSeq || this.tornDown) return;
    this.applyMerged(list);
    const first = Array.isArray(list?.conversations) ? list.conversations[0] : undefined;
    console.info(`${LOG} refresh-conversation-list`, {
      currentUserId: this.currentUserId,
      preserveSelection: true,
      conversationCount: Array.isArray(list?.conversations) ? list.conversations.length : 0,
      firstConversation: first ? { peerUserId: first.peer?.user_id, preview: first.preview, transportLabel: first.transport_label } : null,
      activePeerId: this.activePeerId,
    });
    if (this.activePeerId && this.activePeerId === this.currentUserId) this.clearSelection();
    const firstEntry = this.conversations[0];
    if (!this.activePeerId && firstEntry) {
      this.activePeerId = idText(firstEntry.peer.user_id);
      this.activePeer = firstEntry.peer;
    } else if (this.activePeerId) {
      const own = this.conversationOf(this.activePeerId);
      if (own) this.activePeer = own.peer;
      else if (firstEntry) {
        this.activePeerId = idText(firstEntry.peer.user_id);
        this.activePeer = firstEntry.peer;
        this.messages = [];
        this.threadSeq++;
      } else this.clearSelection();
    }
    this.changed();
  }

  async loadThread(peerId: string): Promise<void> {
    if (!this.currentUserId || !peerId) {
      this.messages = [];
      this.changed();
      return;
    }
    const seq = ++this.threadSeq;
    const list = await store.listLocalMessages(this.currentUserId, peerId, THREAD_LIMIT);
    if (seq !== this.threadSeq || peerId !== this.activePeerId || this.tornDown) return;
    this.messages = Array.isArray(list) ? list : [];
    console.info(`${LOG} load-messages-for-peer`, { currentUserId: this.currentUserId, peerUserId: peerId, ...store.messageListSummary(this.messages) });
    this.changed();
    this.deps.scrollToEnd();
  }

  async reloadUsers(): Promise<void> {
    if (!this.token || !this.apiUrl) return;
    try {
      const users = await fetchDmUsers({ apiUrl: this.apiUrl, token: this.token, fetch: this.deps.fetch });
      if (Array.isArray(users)) this.dmUsers = users.map((u) => ({ ...u, user_id: idText(u?.user_id) }));
    } catch (error) {
      console.warn('[dm] Не удалось загрузить список пользователей для Лички:', error);
    }
  }

  async readOnline(): Promise<void> {
    if (!this.apiUrl) return;
    try {
      const ids = await fetchOnlineIds(this.apiUrl, this.deps.fetch);
      if (!ids) return;
      this.dmOnlineUserIds = ids;
      this.onlineKnown = true;
      this.changed();
    } catch (error) {
      console.warn('[dm] Не удалось обновить live-статусы пользователей:', error);
    }
  }

  // ---- actions ----

  async openConversation(peer: DmUserDigest): Promise<void> {
    this.closeMenu(false);
    const peerId = idText(peer?.user_id);
    if (!peerId || peerId === this.currentUserId) return;
    this.activePeerId = peerId;
    this.activePeer = { ...peer, user_id: peerId };
    this.draftMessage = '';
    if (this.layoutMode === 'single-pane') this.singlePaneView = 'thread';
    this.changed();
    try {
      await this.loadThread(peerId);
      await this.markRead();
    } catch {
      return;
    }
    this.deps.events.emitTo('main', DM_EVENTS.openPeer, { ownerUserId: this.currentUserId, peerUserId: peerId }).catch((error) => {
      console.warn('[dm] Не удалось передать open-peer в главное окно:', error);
    });
  }

  async markRead(): Promise<void> {
    const peerId = this.activePeerId;
    if (!peerId || !this.currentUserId) return;
    const ids = unreadIncomingUuids(this.messages);
    console.info(
      `${LOG} mark-read:start ` +
        json({
          currentUserId: this.currentUserId,
          peerUserId: peerId,
          messageUuidCount: ids.length,
          messageUuidsPreview: ids.slice(0, 5),
          unreadTotalBefore: this.unreadTotal,
          activeConversationUnreadBefore: this.activeConversation?.unread_count ?? 0,
        }),
    );
    const list = await store.markLocalRead(this.currentUserId, peerId, ids);
    this.listSeq++;
    this.applyMerged(list);
    console.info(
      `${LOG} mark-read:local-applied ` +
        json({
          currentUserId: this.currentUserId,
          peerUserId: peerId,
          unreadTotalAfter: this.unreadTotal,
          targetConversationUnreadAfter: this.conversationOf(peerId)?.unread_count ?? 0,
          unreadPeersAfter: this.conversations.filter((c) => c.unread_count > 0).map((c) => ({ peerUserId: c.peer.user_id, unreadCount: c.unread_count })),
        }),
    );
    this.changed();
    try {
      await this.deps.events.emitTo('main', DM_EVENTS.readRequest, { ownerUserId: this.currentUserId, peerUserId: peerId, messageUuids: ids });
    } catch (error) {
      console.warn('[dm] Не удалось передать read-request в главное окно:', error);
      return;
    }
    console.info(`${LOG} mark-read:bridge-emitted ` + json({ currentUserId: this.currentUserId, peerUserId: peerId, messageUuidCount: ids.length }));
  }

  async send(): Promise<void> {
    const peerId = (this.activePeerId || idText(this.activePeer?.user_id)).trim();
    const body = this.draftMessage.trim();
    if (!peerId || peerId === this.currentUserId || !body || this.sending || !this.currentUserId) return;
    const peer = this.digestOf(peerId);
    if (!peer) return;
    this.sending = true;
    this.errorText = '';
    this.changed();
    const localTempId = newDmLocalTempId();
    const messageUuid = newDmMessageUuid();
    const createdAt = new Date().toISOString();
    try {
      await store.createLocalOutgoing({ ownerUserId: this.currentUserId, peer, body, localTempId, messageUuid, createdAt, transportKind: 'server' });
    } catch (error) {
      console.error('[dm] Не удалось подготовить сообщение к отправке:', error);
      this.errorText = 'Не удалось отправить сообщение.';
      this.sending = false;
      this.changed();
      return;
    }
    // From here the message is in the store and its outbox: whatever fails now, it leaves at the
    // next bootstrap, so it shows as queued and the member does not type it twice.
    const showQueued = (what: string, error: unknown) => {
      console.warn(`[dm] Сообщение в очереди (${what}), отправка продолжится позже:`, error);
      if (this.activePeerId !== peerId || this.messages.some((m) => m.message_uuid === messageUuid)) return;
      this.messages = [
        ...this.messages,
        { message_uuid: messageUuid, local_temp_id: localTempId, peer_user_id: peerId, direction: 'outgoing', body, transport_kind: 'server', delivery_state: 'queued', created_at: createdAt },
      ];
    };
    this.draftMessage = '';
    if (this.layoutMode === 'single-pane') this.singlePaneView = 'thread';
    this.activePeerId = peerId;
    this.activePeer = peer;
    this.changed();
    try {
      await this.loadThread(peerId);
      await this.refreshConversationList();
    } catch (error) {
      showQueued('чтение хранилища', error);
    }
    this.deps.scrollToEnd();
    try {
      await this.deps.events.emitTo('main', DM_EVENTS.sendRequest, { ownerUserId: this.currentUserId, peer, body, localTempId, messageUuid, createdAt });
    } catch (error) {
      showQueued('передача главному окну', error);
    }
    this.sending = false;
    this.changed();
  }

  openMenu(peerId: string, x: number, y: number): void {
    const { width, height } = this.deps.innerSize();
    const pos = menuPosition(x, y, width, height);
    const digest = this.digestOf(peerId);
    this.menu = { peerId, name: digest ? buildDisplayName(digest) : '', ...pos };
    this.changed();
  }

  closeMenu(notify = true): void {
    if (!this.menu) return;
    this.menu = null;
    if (notify) this.changed();
  }

  async deleteFromMenu(): Promise<void> {
    const menu = this.menu;
    this.closeMenu();
    if (!menu) return;
    if (!(await this.deps.confirm(`Удалить локальную переписку с ${menu.name || 'пользователем'} на этом ПК?`))) return;
    const peerId = menu.peerId;
    const wasSelected = this.activePeerId === peerId;
    const noted = this.digestOf(peerId);
    try {
      const list = await store.deleteLocalConversation(this.currentUserId, peerId);
      this.listSeq++;
      this.applyMerged(list);
      if (wasSelected) {
        const digest = this.digestOf(peerId) ?? noted;
        this.activePeerId = digest ? peerId : '';
        this.activePeer = digest;
        this.messages = [];
        this.threadSeq++;
        if (this.layoutMode === 'single-pane') this.singlePaneView = this.activePeerId ? 'thread' : 'list';
      }
      this.changed();
      await this.deps.events.emitTo('main', DM_EVENTS.deleteRequest, { ownerUserId: this.currentUserId, peerUserId: peerId });
    } catch (error) {
      console.warn('[dm] Не удалось удалить локальную переписку:', error);
      this.errorText = 'Не удалось удалить переписку.';
      this.changed();
    }
  }

  // ---- events ----

  private onPeerState(payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>;
    if (!this.currentUserId || idText(p.ownerUserId) !== this.currentUserId) return;
    const peerId = idText(p.peerUserId);
    if (!peerId) return;
    this.peerStates.set(peerId, { state: String(p.state ?? ''), label: String(p.label ?? '') });
    this.changed();
  }

  private syncRun: Promise<void> | null = null;
  private syncNext: { reason: string; peer: string } | null = null;

  private async onSyncUpdated(payload: unknown): Promise<void> {
    const p = (payload ?? {}) as Record<string, unknown>;
    if (this.tornDown || !this.currentUserId || idText(p.ownerUserId) !== this.currentUserId) return;
    const reason = typeof p.reason === 'string' && p.reason ? p.reason : 'bootstrap';
    this.lastSyncReason = reason;
    console.info(`${LOG} sync-updated`, { ownerUserId: p.ownerUserId, reason, peerUserId: p.peerUserId ?? null, activePeerId: this.activePeerId });
    // A burst of notices makes one reload now and one after it with the newest notice: every
    // reload reads the whole store, so the skipped ones would show nothing new.
    this.syncNext = { reason, peer: idText(p.peerUserId) };
    if (this.syncRun) return;
    this.syncRun = (async () => {
      while (this.syncNext && !this.tornDown) {
        const next = this.syncNext;
        this.syncNext = null;
        await this.reloadAfterSync(next.reason, next.peer);
      }
    })().finally(() => {
      this.syncRun = null;
    });
    await this.syncRun;
  }

  private async reloadAfterSync(reason: string, eventPeer: string): Promise<void> {
    try {
      await this.refreshConversationList();
      if (!this.activePeerId) return;
      await this.loadThread(this.activePeerId);
    } catch {
      return;
    }
    if (this.selfHealWanted(eventPeer, reason)) await this.selfHeal(`sync-mismatch:${reason}`);
  }

  private selfHealWanted(eventPeer: string, reason: string): boolean {
    if (this.activeThreadSelfHealInFlight) return false;
    if (!this.activePeerId || !this.currentUserId || !this.token || !this.apiUrl) return false;
    if (eventPeer && eventPeer !== this.activePeerId) return false;
    if (reason !== 'incoming' && reason !== 'bootstrap') return false;
    return threadLacksMessages(this.activeConversation, this.messages);
  }

  async selfHeal(reason: string): Promise<void> {
    if (this.activeThreadSelfHealInFlight || !this.currentUserId || !this.token || !this.apiUrl || !this.activePeerId) return;
    this.activeThreadSelfHealInFlight = true;
    const line = () => ({ currentUserId: this.currentUserId, activePeerId: this.activePeerId, reason });
    console.info(`${LOG} self-heal:request`, line());
    try {
      const snapshot = await fetchDmBootstrap({ apiUrl: this.apiUrl, token: this.token, fetch: this.deps.fetch });
      await store.mergeServerBootstrap(this.currentUserId, snapshot);
      await this.refreshConversationList();
      await this.loadThread(this.activePeerId);
      console.info(`${LOG} self-heal:applied`, line());
    } catch (error) {
      console.warn('[dm] Active thread self-heal failed:', error);
    } finally {
      this.activeThreadSelfHealInFlight = false;
    }
  }

  private async onFocus(): Promise<void> {
    this.closeMenu();
    if (this.messages.some((m) => m.direction === 'incoming' && !m.read_at)) await this.markRead().catch(() => {});
    await this.readOnline();
    await this.reloadUsers();
    await this.refreshConversationList().catch(() => {});
  }
}
