// Questions and refusals of the chat workspace, all in the host's dialogs (the web view's own box
// would hold every window while open). Tests hand in their own pair.
import { confirm, message } from '$lib/native/plugins/dialog';

export interface DialogOptions {
  title?: string;
  kind?: 'warning' | 'error' | 'info';
}

export interface ChatDialogs {
  /** The native confirmation dialog; true on yes. A failing dialog counts as no. */
  confirm(message: string, options?: DialogOptions): Promise<boolean>;
  alert(message: string): void;
}

export const nativeDialogs: ChatDialogs = {
  async confirm(message, options) {
    try {
      return (await confirm(message, options)) === true;
    } catch (error) {
      console.warn('⚠️ Не удалось показать диалог:', error);
      return false;
    }
  },
  alert(text) {
    message(text).catch((error) => console.warn('⚠️ Не удалось показать диалог:', error));
  },
};
