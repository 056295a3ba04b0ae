// Bundled into the smart-attachment preview benchmark's page in the real window: the receiving
// side's own preview of a stored local copy through the host's bridge, until a video element
// with its object URL can play.
import { normalizeChatMessage } from '$chat/chatMessage';
import { nativeInvoke } from '$transfer/constants';
import { SmartLocalPaths } from '$transfer/smartModel';
import { SmartReceiving } from '$transfer/smartReceiving';

const quiet = { log: () => {}, warn: () => {} };

export async function previewPass(id: number, path: string, size: number): Promise<{ ms: number; heapPeakMiB: number; readyState: number }> {
  const store = new Map<string, string>([['corvane.smart_attachments.local_paths.v1', JSON.stringify({ [id]: path })]]);
  const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) } as unknown as Storage;
  const paths = new SmartLocalPaths(() => storage);
  paths.load();
  const message = normalizeChatMessage({
    id,
    user_id: '2',
    element_id: 2,
    content: '',
    created_at: '2026-12-16T10:00:00Z',
    smart_attachments_json: JSON.stringify([{ id, category: 'video', file_name: 'clip.webm', file_size_bytes: size, mime_type: 'video/webm', storage_state: 'ready' }]),
  });
  let changed = () => {};
  const receiving = new SmartReceiving({
    apiUrl: location.origin,
    token: () => 't',
    username: () => 'bench',
    clientInstanceId: () => 'cv-bench',
    messages: () => [message],
    ensureDownloadDir: async () => '/',
    // The product's own call: byte answers come as raw bodies through invokeBytes.
    native: nativeInvoke,
    // The receipt is known: this installation downloaded it before.
    fetch: (async () => new Response(JSON.stringify({ downloaded_attachment_ids: [id] }), { headers: { 'Content-Type': 'application/json' } })) as never,
    paths,
    changed: () => changed(),
    createObjectUrl: (b) => URL.createObjectURL(b),
    revokeObjectUrl: (u) => URL.revokeObjectURL(u),
    log: quiet,
  });
  const heap = () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
  const base = heap();
  let peak = base;
  const sampler = setInterval(() => (peak = Math.max(peak, heap())), 5);
  const t0 = performance.now();
  const url = await new Promise<string>((resolve, reject) => {
    changed = () => {
      const s = receiving.local.get(id);
      if (s?.mediaObjectUrl) resolve(s.mediaObjectUrl);
      else if (s?.state === 'missing') reject(new Error('the preview failed'));
    };
    void receiving.syncSmartAttachments([message]);
  });
  const video = document.createElement('video');
  video.muted = true;
  const readyState = await new Promise<number>((resolve, reject) => {
    video.oncanplay = () => resolve(video.readyState);
    video.onerror = () => reject(new Error(`the video does not play: ${video.error?.message ?? video.error?.code}`));
    video.src = url;
  });
  const ms = performance.now() - t0;
  clearInterval(sampler);
  peak = Math.max(peak, heap());
  video.removeAttribute('src');
  video.load();
  receiving.dispose();
  return { ms, heapPeakMiB: (peak - base) / 1048576, readyState };
}
