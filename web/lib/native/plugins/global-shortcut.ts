import { invokePlugin } from '../core';
import { listen, type UnlistenFn } from '../event';
import { requireInternals, type CorvaneInternals } from '../internals';

export type ShortcutState = 'Pressed' | 'Released';
export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

/** The event the shell sends for every press and release of a registered shortcut. */
export const SHORTCUT_EVENT = 'corvane-internal://global-shortcut';

interface PageShortcuts {
  handlers: Map<string, ShortcutHandler>;
  subscription?: Promise<UnlistenFn>;
}
const pages = new WeakMap<CorvaneInternals, PageShortcuts>();

function pageShortcuts(what: string): PageShortcuts {
  const internals = requireInternals(what);
  let page = pages.get(internals);
  if (!page) pages.set(internals, (page = { handlers: new Map() }));
  return page;
}

function isShortcutEvent(payload: unknown): payload is ShortcutEvent {
  return !!payload && typeof (payload as ShortcutEvent).shortcut === 'string';
}

// One page-wide subscription routes each press to the handler of its shortcut.
function ensureSubscribed(page: PageShortcuts): Promise<UnlistenFn> {
  page.subscription ??= listen<unknown>(SHORTCUT_EVENT, ({ payload }) => {
    if (!isShortcutEvent(payload)) return;
    page.handlers.get(payload.shortcut)?.(payload);
  }).catch((error) => {
    page.subscription = undefined;
    throw error;
  });
  return page.subscription;
}

function list(shortcuts: string | string[]): string[] {
  return Array.isArray(shortcuts) ? shortcuts : [shortcuts];
}

/** Registers accelerators (e.g. "Ctrl+Shift+M"); the handler sees every press and release. */
export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const names = list(shortcuts);
  const page = pageShortcuts('global shortcut register');
  await ensureSubscribed(page);
  await invokePlugin('global-shortcut', 'register', { shortcuts: names });
  for (const name of names) page.handlers.set(name, handler);
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  const names = list(shortcuts);
  const page = pageShortcuts('global shortcut unregister');
  for (const name of names) page.handlers.delete(name);
  await invokePlugin('global-shortcut', 'unregister', { shortcuts: names });
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invokePlugin('global-shortcut', 'is_registered', { shortcut });
}
