// The one way the front end opens an address outside the window: http(s) only, through the system
// browser, else a new browsing context. Anything else ("javascript:", "file:", app paths) stays shut.
import { openUrl } from '$lib/native/plugins/opener';

/** The address in normalised form when it is absolute http(s), else null. */
export function outsideAddress(address: unknown): string | null {
  if (typeof address !== 'string' || address.trim() === '') return null;
  try {
    const url = new URL(address.trim());
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return url.href;
  } catch {
    return null;
  }
}

export interface OpenDeps {
  openUrl(url: string): Promise<void>;
  openWindow(url: string): void;
}

const defaultDeps: OpenDeps = {
  openUrl,
  openWindow: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
};

/** Opens the address in the system browser; answers false when the address was refused. */
export function openExternalLink(address: unknown, deps: OpenDeps = defaultDeps): boolean {
  const url = outsideAddress(address);
  if (url === null) {
    console.warn('⚠️ Ссылка не открыта: разрешены только http и https:', address);
    return false;
  }
  deps.openUrl(url).catch(() => {
    try {
      deps.openWindow(url);
    } catch (error) {
      console.warn('⚠️ Не удалось открыть ссылку:', error);
    }
  });
  return true;
}
