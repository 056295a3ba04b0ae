import { invokePlugin } from '../core';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  /** The texts of the confirming and the refusing button. */
  okLabel?: string;
  cancelLabel?: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

function withMessage(message: string, options: MessageOptions | string | undefined) {
  // A plain string is the title, as the chat pages pass it.
  const opts = typeof options === 'string' ? { title: options } : (options ?? {});
  return { message, ...opts };
}

/** A message box with one button. */
export function message(text: string, options?: MessageOptions | string): Promise<void> {
  return invokePlugin('dialog', 'message', withMessage(text, options));
}

/** A yes/no question; true when the user says yes. */
export function ask(text: string, options?: MessageOptions | string): Promise<boolean> {
  return invokePlugin('dialog', 'ask', withMessage(text, options));
}

/** An OK/cancel question; true when the user confirms. */
export function confirm(text: string, options?: MessageOptions | string): Promise<boolean> {
  return invokePlugin('dialog', 'confirm', withMessage(text, options));
}

export interface PromptOptions extends MessageOptions {
  /** The text the field starts with. */
  value?: string;
}

/** A one-line text question; the text entered, or null when cancelled. */
export function prompt(text: string, options?: PromptOptions | string): Promise<string | null> {
  return invokePlugin('dialog', 'prompt', withMessage(text, options));
}

/** The file chooser: null when cancelled, a path, or a list of paths when `multiple` is set. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokePlugin('dialog', 'open', { options });
}

/** The save chooser: the chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokePlugin('dialog', 'save', { options });
}
