import { invokePlugin } from '../core';
import { listen, type UnlistenFn } from '../event';

export type ShortcutState = 'Pressed' | 'Released';
export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

/** The event the shell sends for every press and release of a registered shortcut. */
export const SHORTCUT_EVENT = 'corvane-internal://global-shortcut';

const handlers = new Map<string, ShortcutHandler>();
let subscription: Promise<UnlistenFn> | undefined;

function isShortcutEvent(payload: unknown): payload is ShortcutEvent {
  return !!payload && typeof (payload as ShortcutEvent).shortcut === 'string';
}

// One page-wide subscription routes each press to the handler of its shortcut.
function ensureSubscribed(): Promise<UnlistenFn> {
  subscription ??= listen<unknown>(SHORTCUT_EVENT, ({ payload }) => {
    if (!isShortcutEvent(payload)) return;
    handlers.get(payload.shortcut)?.(payload);
  }).catch((error) => {
    subscription = undefined;
    throw error;
  });
  return subscription;
}

function list(shortcuts: string | string[]): string[] {
  return Array.isArray(shortcuts) ? shortcuts : [shortcuts];
}

/** Registers accelerators (e.g. "Ctrl+Shift+M"); the handler sees every press and release. */
export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const names = list(shortcuts);
  await ensureSubscribed();
  await invokePlugin('global-shortcut', 'register', { shortcuts: names });
  for (const name of names) handlers.set(name, handler);
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  const names = list(shortcuts);
  for (const name of names) handlers.delete(name);
  await invokePlugin('global-shortcut', 'unregister', { shortcuts: names });
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invokePlugin('global-shortcut', 'is_registered', { shortcut });
}
