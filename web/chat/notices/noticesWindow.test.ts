import { describe, expect, test, vi } from 'vitest';
import type { FeatureContext } from './host';

const { NoticesWindow, firstNoticesPlace, clampNoticesPlace } = await import('./noticesWindow.svelte');

function fakeAudio() {
  let reject: (e: Error) => void = () => {};
  const audio = {
    play: vi.fn(() => new Promise<void>((_, r) => (reject = r))),
    pause: vi.fn(() => reject(Object.assign(new Error('The play() request was interrupted by a call to pause().'), { name: 'AbortError' }))),
    addEventListener: vi.fn(),
  };
  return audio as unknown as HTMLAudioElement;
}

function setup(status = 200) {
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const fetch = vi.fn(async () => new Response(new Uint8Array([82, 73, 70, 70]), { status }));
  const ctx = { api: { origin: () => 'http://127.0.0.1:1', token: () => 't' }, log, role: () => 'admin' } as unknown as FeatureContext;
  const w = new NoticesWindow(ctx, { fetch: fetch as unknown as typeof globalThis.fetch, createAudio: () => fakeAudio() });
  return { w, log, fetch };
}

const sound = { id: 1, file_name: 'a.wav', original_name: '', file_url: 'http://127.0.0.1:1/uploads/sounds/a.wav', mime_type: 'audio/wav' };

describe('sound preview', () => {
  test('a preview the member stops is no failure; a refused file is', async () => {
    const { w, log, fetch } = setup();
    const playing = w.preview(sound);
    await vi.waitFor(() => expect(w.previewId).toBe(1));
    expect(fetch).toHaveBeenCalledWith(sound.file_url, { headers: { Authorization: 'Bearer t' } });
    w.closeEditor();
    await playing;
    expect(log.error).not.toHaveBeenCalled();
    expect([w.previewId, w.previewLoadingId]).toEqual([null, null]);

    const refused = setup(403);
    await refused.w.preview(sound);
    expect(refused.log.error).toHaveBeenCalledWith('❌ Не удалось воспроизвести звук широкого уведомления:', expect.objectContaining({ message: 'Не удалось открыть звук (403).' }));
  });
});

describe('the window place', () => {
  test('at the button, 12 px inside a 630 x 780 window', () => {
    const win = { width: 1400, height: 900 };
    expect(firstNoticesPlace({ right: 1300, bottom: 40 } as DOMRect, win)).toEqual({ x: 670, y: 48 });
    expect(firstNoticesPlace(null, win)).toEqual({ x: 686, y: 84 });
    expect(clampNoticesPlace(-50, 5000, { width: 700, height: 700 })).toEqual({ x: 12, y: 12 });
  });
});
