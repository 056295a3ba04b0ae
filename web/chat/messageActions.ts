// What a message item may do beyond reply and quote: the page hands one object of these to the list.
import type { ChatMessage } from './chatMessage';
import type { EditPreviewState } from './messageEdits';
import type { ReactionRecord } from './reactions';

export interface MessageActions {
  startEdit(m: ChatMessage): void;
  setEditText(text: string): void;
  saveEdit(): void;
  cancelEdit(): void;
  dismissPreview(): void;
  editEmbed(): void;
  removeEmbed(): void;
  deleteMessage(m: ChatMessage): void;
  restore(m: ChatMessage): void;
  react(m: ChatMessage, type: 'like' | 'dislike'): void;
  /** Opens the list of who reacted; it lives on the page, not in the item. */
  showReactions(m: ChatMessage): void;
  closeReactions(): void;
  /** The picture viewer over the page. */
  openImage(url: string): void;
  closeImage(): void;
}

/** Who is looking: the own id and role, and the open element's delete right. */
export interface MessageViewer {
  userId: string;
  role: string;
  elementMayDelete: boolean;
}

export interface EditView {
  id: number;
  text: string;
  embed: Record<string, unknown> | null;
  preview: EditPreviewState;
}

export type { ReactionRecord };
