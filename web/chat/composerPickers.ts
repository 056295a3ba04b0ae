// The composer's emoji and mention pickers: opening them under the room rules and putting the
// chosen emoji or member at the caret.
import { scaledEmojiOnlyPixels } from '$shell/displaySettings';
import { serviceUrl } from './api';
import type { CustomEmoji } from './emoji';
import { insertHtmlAtCaret, insertMention, insertTextAtCaret, loadMentionUsers, type MentionUser } from './mentions';
import type { ChatPage } from './chatPage';

export interface EmojiPickerState {
  open: boolean;
  tab: 'unicode' | 'custom';
}

export interface MentionPickerState {
  open: boolean;
  users: MentionUser[];
  loaded: boolean;
  loading: boolean;
}

export class ComposerPickers {
  emojiPicker: EmojiPickerState = { open: false, tab: 'unicode' };
  mentionPicker: MentionPickerState = { open: false, users: [], loaded: false, loading: false };

  constructor(private readonly page: ChatPage) {}

  private changed(): void {
    this.page.deps.changed();
  }

  async emojiButton(): Promise<void> {
    if (!this.emojiPicker.open && !(await this.page.toolGate('emoji', 'смайлики'))) return;
    this.emojiPicker = { ...this.emojiPicker, open: !this.emojiPicker.open };
    this.changed();
  }

  closeEmojiPicker(): void {
    if (!this.emojiPicker.open) return;
    this.emojiPicker = { ...this.emojiPicker, open: false };
    this.changed();
  }

  setEmojiTab(tab: 'unicode' | 'custom'): void {
    this.emojiPicker = { ...this.emojiPicker, tab };
    this.changed();
  }

  pickUnicodeEmoji(emoji: string): void {
    const editor = this.page.dom.editor();
    if (editor) insertTextAtCaret(editor, `${emoji} `);
    this.emojiPicker = { ...this.emojiPicker, open: false };
    this.page.composer.composerInput();
    this.changed();
  }

  pickCustomEmoji(emoji: CustomEmoji): void {
    const editor = this.page.dom.editor();
    if (editor) {
      const px = scaledEmojiOnlyPixels(this.page.displayScales.emoji_scale, 64);
      const src = serviceUrl(this.page.origin, emoji.file_url).replace(/"/g, '&quot;');
      const alt = emoji.name.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
      insertHtmlAtCaret(editor, `<img class="custom-emoji" src="${src}" alt="${alt}" style="width: ${px}px; height: ${px}px; vertical-align: middle;"> `);
    }
    this.emojiPicker = { ...this.emojiPicker, open: false };
    this.page.composer.composerInput();
    this.changed();
  }

  /** The mention button always reloads the member list, then opens the picker. */
  async mentionButton(): Promise<void> {
    if (!(await this.page.toolGate('mention', 'упоминания'))) return;
    this.mentionPicker = { ...this.mentionPicker, loading: true };
    const { users, loaded } = await loadMentionUsers(this.page.api, this.page.log);
    this.mentionPicker = { open: true, users, loaded, loading: false };
    this.changed();
  }

  closeMentionPicker(): void {
    this.mentionPicker = { ...this.mentionPicker, open: false };
    this.changed();
  }

  pickMention(user: MentionUser): void {
    const editor = this.page.dom.editor();
    if (!editor) return;
    insertMention(editor, user);
    this.mentionPicker = { ...this.mentionPicker, open: false };
    this.page.composer.composerInput();
    this.changed();
  }
}
