// The message features of the chat page beyond the list itself: edits and deletions, reactions.
// They share the page's timeline and dialogs; the list reaches them through one actions object.
import { apiGet, type ChatApiContext } from './api';
import { EmojiCatalogue, type EmojiView } from './emoji';
import type { ChatDialogs } from './dialogs';
import type { Frame } from './frameDispatch';
import type { EditView, MessageActions } from './messageActions';
import { MessageEdits } from './messageEdits';
import { Reactions, type ReactionRecord } from './reactions';
import type { ChatTimeline } from './timeline';

export interface MessageFeaturesHost {
  api: ChatApiContext;
  dialogs: ChatDialogs;
  timeline: ChatTimeline;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  changed(): void;
  ownUserId(): string;
  role(): string;
  /** The HTML+ chooser or paste dialog for the message being edited (its draft is `edits.editEmbed`). */
  openEditEmbed?(): void;
}

export class MessageFeatures {
  readonly edits: MessageEdits;
  readonly reactions: Reactions;
  readonly actions: MessageActions;
  readonly emojis: EmojiCatalogue;
  private readonly host: MessageFeaturesHost;
  private view: EmojiView = { origin: '', catalogue: [], emojiScale: 100 };
  /** The message whose reaction list is open. */
  private reactionListId: number | null = null;
  /** The picture shown in the viewer. */
  imageViewerUrl: string | null = null;

  constructor(host: MessageFeaturesHost) {
    const { timeline } = host;
    this.host = host;
    this.emojis = new EmojiCatalogue(host.changed, host.log);
    this.edits = new MessageEdits({
      api: host.api,
      dialogs: host.dialogs,
      log: host.log,
      changed: host.changed,
      ownUserId: host.ownUserId,
      role: host.role,
      messages: () => timeline.messages,
      update: (id, change) => timeline.update(id, change),
      remove: (id) => timeline.remove(id),
    });
    this.reactions = new Reactions({ api: host.api, dialogs: host.dialogs, log: host.log, changed: host.changed, role: host.role });
    const edits = this.edits;
    this.actions = {
      startEdit: (m) => edits.startEdit(m),
      setEditText: (text) => edits.setEditText(text),
      saveEdit: () => void edits.saveEdit(),
      cancelEdit: () => edits.cancelEdit(),
      dismissPreview: () => edits.dismissPreview(),
      editEmbed: () => host.openEditEmbed?.(),
      removeEmbed: () => edits.setEditEmbed(null),
      deleteMessage: (m) => void edits.deleteMessage(m),
      restore: (m) => void edits.restoreMessage(m.id),
      react: (m, type) => {
        // Reacting to a message is reading it and what stands above it.
        timeline.readUpTo(m.id);
        void this.reactions.react(m, type);
      },
      showReactions: (m) => {
        this.reactionListId = m.id;
        host.changed();
      },
      closeReactions: () => {
        if (this.reactionListId === null) return;
        this.reactionListId = null;
        host.changed();
      },
      openImage: (url) => {
        this.imageViewerUrl = url;
        host.changed();
      },
      closeImage: () => {
        if (this.imageViewerUrl === null) return;
        this.imageViewerUrl = null;
        host.changed();
      },
    };
  }

  /** The frames these features own, for the feature host of the socket. */
  frames() {
    return {
      reactionUpdate: (f: Frame) => this.reactions.frame(f),
      messageChanged: (f: Frame) => this.edits.messageChanged(f),
      emojiUpdate: (f: Frame) => this.emojis.update(f),
      emojiSettingsUpdate: (f: Frame) => this.emojis.settings(f),
      loadEmojiCatalogue: () => this.loadEmojiCatalogue(),
    };
  }

  /** The catalogue once at start; afterwards only its frames change it. */
  async loadEmojiCatalogue(): Promise<void> {
    try {
      const res = await apiGet(this.host.api, '/api/emojis');
      if (res.ok) this.emojis.replace(res.body);
    } catch (error) {
      this.host.log.error('❌ Ошибка загрузки смайликов:', error);
    }
  }

  /** What emoji drawing needs, the same object while nothing of it changes. */
  emojiView(emojiScale: number): EmojiView {
    const origin = this.host.api.origin();
    const v = this.view;
    if (v.origin !== origin || v.catalogue !== this.emojis.entries || v.emojiScale !== emojiScale) {
      this.view = { origin, catalogue: this.emojis.entries, emojiScale };
    }
    return this.view;
  }

  editView(): EditView | null {
    const e = this.edits;
    return e.editedId === null ? null : { id: e.editedId, text: e.editText, embed: e.editEmbed, preview: e.preview };
  }

  restoreView(): ReadonlyMap<number, number> {
    return new Map(this.edits.countdown);
  }

  reactionView(): ReadonlyMap<number, ReactionRecord> {
    return this.reactions.records;
  }

  /** The open reaction list's record, or null. */
  reactionListView(): ReactionRecord | null {
    if (this.reactionListId === null) return null;
    return this.reactions.records.get(this.reactionListId) ?? { likes: 0, dislikes: 0, users: [] };
  }

  dispose(): void {
    this.edits.dispose();
  }
}
