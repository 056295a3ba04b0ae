// A settings record kept in shared local storage one key a member, which every window follows: a
// save reaches the saving window's listeners at once and the other windows through a broadcast
// channel and the storage events of its keys. A record heard on the channel is stored too.
import { localStore, readKey, writeKey } from './storage';

export interface KeyedSettingsOptions<T extends object> {
  /** The storage key of each member. */
  keys: Readonly<Record<keyof T, string>>;
  channel: string;
  /** The whole record from anything read or heard: stored texts, a channel message, a save. */
  normalize(input: unknown): T;
  /** The console text in front of a listener's error. */
  listenerError: string;
  /** What the window itself does with each record it follows, before its listeners hear it. */
  apply?(settings: T): void;
}

export interface KeyedSettings<T extends object> {
  read(): T;
  /** Stores the normalised record and tells this and every other window; answers that record. */
  save(record: unknown): T;
  /** Calls `listener` at once with the stored record and then with every change. */
  subscribe(listener: (settings: T) => void): () => void;
  /** Forgets the window's listeners and channel (tests). */
  resetForTests(): void;
}

/** The storage key of each member: `prefix.member`. */
export function memberKeys<M extends string>(prefix: string, members: readonly M[]): Readonly<Record<M, string>> {
  return Object.freeze(Object.fromEntries(members.map((m) => [m, `${prefix}.${m}`])) as Record<M, string>);
}

export function keyedSettings<T extends object>(options: KeyedSettingsOptions<T>): KeyedSettings<T> {
  const members = Object.keys(options.keys) as Array<keyof T>;
  const keySet = new Set<string>(Object.values(options.keys));
  const listeners = new Set<(settings: T) => void>();
  let installed = false;
  let channel: BroadcastChannel | null = null;
  let storageListener: ((event: StorageEvent) => void) | null = null;

  function read(): T {
    const store = localStore();
    const raw: Record<string, unknown> = {};
    if (store) {
      for (const m of members) {
        const text = readKey(options.keys[m], store);
        if (text !== null) raw[m as string] = text;
      }
    }
    return options.normalize(raw);
  }

  function writeAll(settings: T): boolean {
    const store = localStore();
    if (!store) return false;
    for (const m of members) writeKey(options.keys[m], String(settings[m]), store);
    return true;
  }

  function notify(settings: T): void {
    for (const listener of [...listeners]) {
      try {
        listener({ ...settings });
      } catch (error) {
        console.error(options.listenerError, error);
      }
    }
  }

  function deliver(settings: T): void {
    options.apply?.(settings);
    notify(settings);
  }

  function installListeners(): void {
    if (installed || typeof window === 'undefined') return;
    installed = true;
    storageListener = (event: StorageEvent) => {
      if (event.key !== null && keySet.has(event.key)) deliver(read());
    };
    window.addEventListener('storage', storageListener);
    if (typeof BroadcastChannel !== 'undefined') {
      channel = new BroadcastChannel(options.channel);
      channel.onmessage = (event: MessageEvent) => {
        const settings = options.normalize(event.data);
        writeAll(settings);
        deliver(settings);
      };
    }
  }

  return {
    read,
    save(record) {
      const settings = options.normalize(record);
      // Without storage the record lives in this window's listeners only: the host keeps its own.
      if (writeAll(settings)) options.apply?.(settings);
      notify(settings);
      installListeners();
      channel?.postMessage(settings);
      return settings;
    },
    subscribe(listener) {
      installListeners();
      listeners.add(listener);
      const current = read();
      options.apply?.(current);
      listener({ ...current });
      return () => listeners.delete(listener);
    },
    resetForTests() {
      listeners.clear();
      if (storageListener) window.removeEventListener('storage', storageListener);
      storageListener = null;
      channel?.close();
      channel = null;
      installed = false;
    },
  };
}
