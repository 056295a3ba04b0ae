// The dm-window's state and what its view draws of it: the selected conversation and peer, the
// filtered rows, the snapshot. DmWindow (dmWindow.ts) does everything that changes it.
import {
  buildDisplayName,
  emptyConversationSummary,
  formatConversationTime,
  idText,
  type DmConversationSummary,
  type DmMessageItem,
  type DmUserDigest,
} from './dmClient';
import {
  filterConversations,
  isConversationOnline,
  type ConversationEntry,
  type DmWindowSnapshot,
  type FilterMode,
  type LayoutMode,
} from './dmWindowModel';

export class DmWindowState {
  currentUserId = '';
  token = '';
  apiUrl = '';
  connected = false;
  loading = true;
  syncing = false;
  conversations: DmConversationSummary[] = [];
  dmUsers: DmUserDigest[] = [];
  unreadTotal = 0;
  activePeerId = '';
  activePeer: DmUserDigest | null = null;
  messages: DmMessageItem[] = [];
  filterMode: FilterMode = 'all';
  conversationSearch = '';
  draftMessage = '';
  sending = false;
  errorText = '';
  layoutMode: LayoutMode = 'wide-split';
  singlePaneView: 'list' | 'thread' = 'list';
  sidebarCollapsed = false;
  peerStates = new Map<string, { state: string; label: string }>();
  dmOnlineUserIds = new Set<string>();
  onlineKnown = false;
  menu: { peerId: string; name: string; x: number; y: number } | null = null;
  activeThreadSelfHealInFlight = false;
  lastSyncReason = 'bootstrap';
  tornDown = false;

  protected conversationOf(peerId: string): DmConversationSummary | undefined {
    return this.conversations.find((c) => idText(c.peer?.user_id) === peerId);
  }

  protected digestOf(peerId: string): DmUserDigest | null {
    return (
      this.conversationOf(peerId)?.peer ??
      this.dmUsers.find((u) => idText(u.user_id) === peerId) ??
      (this.activePeer && idText(this.activePeer.user_id) === peerId ? this.activePeer : null)
    );
  }

  get activeConversation(): DmConversationSummary | null {
    if (this.activePeerId) {
      const found = this.conversationOf(this.activePeerId);
      if (found) return found;
      const user = this.dmUsers.find((u) => idText(u.user_id) === this.activePeerId) ?? this.activePeer;
      return user ? emptyConversationSummary(user) : null;
    }
    return this.activePeer ? emptyConversationSummary(this.activePeer) : null;
  }

  get activeChatPeer(): DmUserDigest | null {
    return this.activeConversation?.peer ?? this.activePeer;
  }

  isOnline(c: DmConversationSummary | null | undefined): boolean {
    return isConversationOnline(c, this.onlineKnown, this.dmOnlineUserIds);
  }

  private entriesMemo: { key: unknown[]; entries: ConversationEntry[] } | null = null;

  /** The rows the filter and the search keep; rebuilt only when one of their inputs changes. */
  private entries(): ConversationEntry[] {
    const key = [this.conversations, this.filterMode, this.conversationSearch, this.onlineKnown, this.dmOnlineUserIds, new Date().toDateString()];
    const memo = this.entriesMemo;
    if (memo && memo.key.every((k, i) => k === key[i])) return memo.entries;
    const rows = new Map((memo?.entries ?? []).map((e) => [e.conversation, e]));
    const entries = filterConversations(this.conversations, this.filterMode, this.conversationSearch, (c) => this.isOnline(c)).map((c) => {
      // A row whose summary and online state did not change is the same object, so the view
      // leaves it alone.
      const online = this.isOnline(c);
      const known = rows.get(c);
      if (known && known.online === online) return known;
      return { key: idText(c.peer.user_id), conversation: c, name: buildDisplayName(c.peer), online, time: formatConversationTime(c.last_message_at) };
    });
    this.entriesMemo = { key, entries };
    return entries;
  }

  snapshot(): DmWindowSnapshot {
    const active = this.activeConversation;
    const chatPeer = this.activeChatPeer;
    let view = this.singlePaneView;
    if (this.layoutMode === 'single-pane' && view === 'thread' && !this.activePeerId && !chatPeer) view = 'list';
    const peerKey = this.activePeerId || idText(this.activePeer?.user_id);
    const state = this.peerStates.get(peerKey)?.label;
    const entries = this.entries();
    return {
      connected: this.connected,
      loading: this.loading,
      syncing: this.syncing,
      errorText: this.errorText,
      unreadTotal: this.unreadTotal,
      layoutMode: this.layoutMode,
      view,
      sidebarCollapsed: this.sidebarCollapsed,
      filterMode: this.filterMode,
      conversationSearch: this.conversationSearch,
      entries,
      activePeerId: this.activePeerId,
      activeChatPeer: chatPeer,
      activeName: chatPeer ? buildDisplayName(chatPeer) : 'ЛС',
      statusLabel: active ? (this.isOnline(active) ? 'В сети' : 'Не в сети') : 'Выберите переписку',
      transportLabel: state || active?.transport_label || 'через сервер',
      messages: this.messages,
      draftMessage: this.draftMessage,
      sending: this.sending,
      menu: this.menu ? { peerId: this.menu.peerId, x: this.menu.x, y: this.menu.y } : null,
    };
  }
}
