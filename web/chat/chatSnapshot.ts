// What the chat page shows at one moment: the Svelte page draws this and nothing else.
import type { PendingMessage } from './pendingMessages';
import type { DisplaySettings } from '$shell/displaySettings';
import { FORMAT_BUTTONS, formatTooltip, type ToolbarFormat } from './composerFormat';
import type { ChatHotkeySettings } from '$shell/chatHotkeys';
import type { SelectedTransferFile } from '$transfer/sending';
import { voiceRoomView, type VoiceRoomView } from '$voice/frames';
import type { HtmlEmbedPayload, LinkPreview } from './editor/htmlEmbed';
import type { ChatMessage } from './chatMessage';
import type { CalculatorView } from './calculator/composerCalculator';
import type { SearchView } from './search/messageSearch';
import type { ChatRoom, ElementMember, RoomElement } from './rooms';
import type { EmojiPickerState, MentionPickerState } from './composerPickers';
import type { ElementMenuState, MemberMenuState } from './roomMenuState';
import type { CustomEmoji, EmojiView } from './emoji';
import type { EditView, MessageViewer } from './messageActions';
import type { ReactionRecord } from './reactions';
import type { RoomRules } from './roomRules';
import type { ChatPage } from './chatPage';

const VOICE_TYPES = new Set(['voice_chat', 'isolation_voice']);

export interface ChatSnapshot {
  /** The voice room view while the open element is a voice element. */
  voice: VoiceRoomView | null;
  ready: boolean;
  connected: boolean;
  /** The service is lost (socket down, health failing): the banner shows, presence is greyed. */
  connectionLost: boolean;
  pending: PendingMessage[];
  rooms: ChatRoom[];
  elements: RoomElement[];
  current: RoomElement | null;
  members: ReadonlyMap<number, ElementMember[]>;
  membersVersion: number;
  expanded: ReadonlySet<number>;
  rules: RoomRules;
  memberMenu: MemberMenuState;
  imageTool: { className: string; disabled: boolean; title: string };
  viewer: MessageViewer;
  emojiTool: { className: string; disabled: boolean; title: string };
  mentionTool: { className: string; disabled: boolean; title: string };
  emojiPicker: EmojiPickerState;
  mentionPicker: MentionPickerState;
  catalogue: readonly CustomEmoji[];
  emojiView: EmojiView;
  edit: EditView | null;
  restore: ReadonlyMap<number, number>;
  reactions: ReadonlyMap<number, ReactionRecord>;
  reactionList: ReactionRecord | null;
  imageViewer: string | null;
  fileTool: { className: string; disabled: boolean; title: string };
  transferRevision: number;
  elementMenu: ElementMenuState;
  messages: ChatMessage[];
  threadTargetId: number | null;
  missingPictures: ReadonlySet<string>;
  loading: boolean;
  olderLoading: boolean;
  firstUnread: number | null;
  unreadCount: number;
  unreadButton: boolean;
  unreadByElement: Record<number, number>;
  typingUsers: Record<string, unknown>[];
  replyTarget: ChatMessage | null;
  /** The reply target's snapshot when it carries a card, else ''. */
  replyRich: string;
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
  formatTools: Array<{ tool: ToolbarFormat; slot: string; textStyle: string; className: string; disabled: boolean; title: string }>;
}

export function buildSnapshot(page: ChatPage): ChatSnapshot {
  const unreadByElement: Record<number, number> = {};
  for (const [id, entry] of page.timeline.summary) unreadByElement[id] = entry.unread_count;
  const updates = page.updates;
  return {
    voice: voiceRoomView(page.current),
    ready: page.ready,
    connected: page.connected(),
    connectionLost: page.connection.lost,
    pending: page.pending.forElement(page.current?.id ?? null),
    rooms: page.workspace.rooms,
    elements: page.workspace.elements,
    current: page.current,
    members: page.workspace.members,
    membersVersion: page.workspace.membersVersion,
    expanded: new Set(page.workspace.expanded),
    rules: page.rules,
    memberMenu: page.menus.memberMenu,
    elementMenu: page.menus.elementMenu,
    imageTool: page.toolButton('image', 'Прикрепить картинку'),
    viewer: { userId: page.userId, role: page.role, elementMayDelete: page.current?.can_delete_messages === true },
    emojiTool: page.toolButton('emoji', 'Смайлики'),
    mentionTool: page.toolButton('mention', 'Упоминание пользователя'),
    emojiPicker: page.pickers.emojiPicker,
    mentionPicker: page.pickers.mentionPicker,
    catalogue: page.features.emojis.entries,
    emojiView: page.features.emojiView(page.displayScales.emoji_scale),
    edit: page.features.editView(),
    restore: page.features.restoreView(),
    reactions: page.features.reactionView(),
    reactionList: page.features.reactionListView(),
    imageViewer: page.features.imageViewerUrl,
    fileTool: page.toolButton('file', 'Прикрепить файл'),
    transferRevision: page.transferRevision,
    messages: page.visibleMessages(),
    threadTargetId: page.navigation.threadTarget,
    missingPictures: page.missingPictures,
    loading: page.timeline.loading,
    olderLoading: page.timeline.olderLoading,
    firstUnread: page.timeline.firstUnread,
    unreadCount: page.timeline.unreadCount,
    unreadButton: page.timeline.unreadButtonVisible,
    unreadByElement,
    typingUsers: page.typingUsers,
    ...page.composer.view(),
    linkPreview: { visible: page.linkPreview.visible, loading: page.linkPreview.loading, preview: page.linkPreview.preview, link: page.linkPreview.link },
    embed: {
      draft: page.embedDraft.draft,
      chooserOpen: page.embedDraft.chooserOpen,
      dialogOpen: page.embedDraft.dialogOpen,
      provider: page.embedDraft.provider,
      text: page.embedDraft.text,
      error: page.embedDraft.error,
      hint: page.embedDraft.hint,
    },
    htmlEmbedTool: page.toolButton('html_embed', 'HTML+ вставка из поддерживаемых источников'),
    embedHeights: new Map(page.embedFrames.heights),
    embedGenerations: new Map(page.embedFrames.generations),
    notificationCount: page.notificationCount,
    onlineStats: page.onlineStats,
    onlineUserIds: page.onlineUserIds,
    dmUnreadCount: page.dmUnreadCount,
    profile: { username: page.username, realName: page.realName, gameNickname: page.gameNickname, role: page.role, userId: page.userId, customTitle: page.customTitle },
    version: page.version,
    build: page.build,
    updateAvailable: updates.available,
    offeredVersion: updates.offeredVersion,
    offeredBuild: updates.offeredBuild,
    updateChecking: updates.manualCheck,
    serverLabel: page.serverLabel,
    displayScales: page.displayScales,
    hotkeys: page.hotkeys,
    formatTools: FORMAT_BUTTONS.map((b) => ({ ...b, ...page.toolButton(b.tool, formatTooltip(b.tool, page.hotkeys)) })),
    calculator: page.calculator.view(),
    search: page.search.view(),
    searchAvailable: !VOICE_TYPES.has(page.current?.element_type ?? ''),
  };
}
