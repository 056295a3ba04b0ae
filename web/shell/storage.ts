// Web storage access that never throws: a window without storage (or with storage refused)
// reads nothing and skips writes.

function pick(kind: 'localStorage' | 'sessionStorage'): Storage | null {
  try {
    const store = (globalThis as Record<string, unknown>)[kind] as Storage | undefined;
    return store ?? null;
  } catch {
    return null;
  }
}

export function localStore(): Storage | null {
  return pick('localStorage');
}

export function tabStore(): Storage | null {
  return pick('sessionStorage');
}

export function readKey(key: string, store: Storage | null = localStore()): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

/** The stored text, or `fallback` when the key is missing (an empty text is kept). */
export function readText(key: string, fallback = '', store: Storage | null = localStore()): string {
  return readKey(key, store) ?? fallback;
}

export function writeKey(key: string, value: string, store: Storage | null = localStore()): boolean {
  try {
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string, store: Storage | null = localStore()): void {
  try {
    store?.removeItem(key);
  } catch {
    /* storage refused: nothing to remove */
  }
}
