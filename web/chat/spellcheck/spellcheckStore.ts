// Whether the composer's field checks spelling, kept in web storage as "true" or "false".
import { writable } from 'svelte/store';

export const SPELLCHECK_KEY = 'spellcheck.enabled';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function createSpellcheckStore(store: Storage | null = storage()) {
  let stored: string | null = null;
  try {
    stored = store?.getItem(SPELLCHECK_KEY) ?? null;
  } catch {
    stored = null;
  }
  const enabled = writable(stored === null || stored === 'true');
  enabled.subscribe((on) => {
    try {
      store?.setItem(SPELLCHECK_KEY, on ? 'true' : 'false');
    } catch {
      /* kept for this page only */
    }
  });
  return enabled;
}

export const spellcheckEnabled = createSpellcheckStore();
