// The bytes of a voice message from the service's copies: the relay copy first (retried while it
// is still being uploaded), then the inline copy.
import { apiPath } from '$shell/rest';
import { playbackType, type VoiceMessageMeta } from './voiceMeta';

export const RELAY_RETRY_DELAYS_MS = [180, 420, 900] as const;
export const INLINE_LIMIT_BYTES = 20 * 1024 * 1024;

export interface VoiceBytesDeps {
  fetch: typeof fetch;
  sleep: (ms: number) => Promise<void>;
}

const defaults: VoiceBytesDeps = {
  fetch: (input, init) => fetch(input, init),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

export class VoiceFetchError extends Error {
  constructor(readonly status: number) {
    super(`Сервер не отдал голосовое (${status})`);
  }
}

/** The addresses tried, in order, for a file message (a voice message always starts at /relay). */
export function voiceCopyPaths(id: number, isVoice: boolean, sizeBytes: number): string[] {
  const relay = `/api/chat/file-message/${id}/relay`;
  const inline = `/api/chat/file-message/${id}/inline`;
  const first = isVoice ? relay : sizeBytes <= INLINE_LIMIT_BYTES ? inline : relay;
  return first === inline ? [inline] : [relay, inline];
}

export async function fetchVoiceBytes(
  options: { origin: string; token: string; fileMessageId: number; meta: VoiceMessageMeta | null; sizeBytes?: number },
  deps: Partial<VoiceBytesDeps> = {},
): Promise<Blob> {
  const d = { ...defaults, ...deps };
  const { origin, token, fileMessageId, meta } = options;
  if (!token || !Number.isInteger(fileMessageId) || fileMessageId <= 0) throw new VoiceFetchError(404);
  let lastStatus = 404;
  for (const path of voiceCopyPaths(fileMessageId, meta !== null, options.sizeBytes ?? 0)) {
    const isRelay = path.endsWith('/relay');
    const waits = isRelay ? [0, ...RELAY_RETRY_DELAYS_MS] : [0];
    for (const wait of waits) {
      if (wait) await d.sleep(wait);
      const response = await d.fetch(apiPath(origin, path), { headers: { Authorization: `Bearer ${token}` } });
      if (response.status >= 200 && response.status <= 299) {
        const blob = await response.blob();
        const type = playbackType(blob.type, meta);
        return type === null ? blob : new Blob([blob], { type });
      }
      lastStatus = response.status;
      if (!(isRelay && response.status === 404)) break;
    }
  }
  throw new VoiceFetchError(lastStatus);
}
