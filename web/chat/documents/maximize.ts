// A document opened in the desktop window maximises it once per tab session.
import { hasNativeBridge } from '$lib/native/internals';
import { getCurrentWindow } from '$lib/native/window';
import { readText, tabStore, writeKey } from '$shell/storage';

export const AUTO_MAXIMIZE_KEY = 'cv:document-room:auto-maximize-consumed:v1';

export async function maximizeDocumentRoomOnce(): Promise<void> {
  if (!hasNativeBridge()) return;
  const tab = tabStore();
  if (readText(AUTO_MAXIMIZE_KEY, '', tab) === '1') return;
  writeKey(AUTO_MAXIMIZE_KEY, '1', tab);
  try {
    const win = getCurrentWindow();
    if (!(await win.isMaximized())) await win.toggleMaximize();
  } catch (error) {
    console.warn('📄 document-room initial maximize skipped', error);
  }
}
