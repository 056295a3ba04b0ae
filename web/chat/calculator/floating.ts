// The floating calculator's history: the newest six calculations, and what a click on one puts
// back into the field.

export const HISTORY_SIZE = 6;

export function pushHistory(history: string[], entry: string): string[] {
  return [entry, ...history].slice(0, HISTORY_SIZE);
}

/** The text after the entry's last "=" or "→", or the whole entry when nothing follows. */
export function floatingHistoryPick(entry: string): string {
  const cut = Math.max(entry.lastIndexOf('='), entry.lastIndexOf('→'));
  const tail = cut >= 0 ? entry.slice(cut + 1).trim() : '';
  return tail === '' ? entry : tail;
}
