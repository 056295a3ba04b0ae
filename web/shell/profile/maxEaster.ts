// The "MAX" chip's joke: two clicks in three show a dialog, every third opens a window that
// plays a short video. The count is kept per member on this computer.
import { createWebviewWindow, getWindow } from '$lib/native/window';
import { localStore, readKey, writeKey } from '../storage';

export const MAX_EASTER_LABEL = 'max-easter-window';
export type MaxEasterOutcome = 'image' | 'video';

export function maxEasterAttemptsKey(store: Storage | null = localStore()): string {
  const id = (readKey('user_id', store) ?? '').trim() || (readKey('username', store) ?? '').trim() || 'local';
  return `cv:max-easter-attempts:v1:${encodeURIComponent(id)}`;
}

function readAttempts(text: string | null): number {
  const n = Number.parseInt(text ?? '', 10);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(n, 2);
}

export function nextMaxEasterOutcome(store: Storage | null = localStore()): MaxEasterOutcome {
  if (!store) return 'image';
  const key = maxEasterAttemptsKey(store);
  const count = readAttempts(readKey(key, store)) + 1;
  if (count >= 3) {
    writeKey(key, '0', store);
    return 'video';
  }
  writeKey(key, String(count), store);
  return 'image';
}

export async function openMaxEasterWindow(): Promise<void> {
  try {
    const existing = await getWindow(MAX_EASTER_LABEL);
    if (existing) {
      await existing.show();
      await existing.setFocus();
      return;
    }
    try {
      await createWebviewWindow(MAX_EASTER_LABEL, {
        url: '/max-easter',
        title: 'Corvane — MAX',
        width: 900,
        height: 560,
        minWidth: 560,
        minHeight: 360,
        center: true,
        resizable: true,
        focus: true,
      });
    } catch (error) {
      console.error('Не удалось открыть MAX-пасхалку:', error);
    }
  } catch (error) {
    console.error('Ошибка открытия MAX-пасхалки:', error);
  }
}
