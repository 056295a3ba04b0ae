// What the root layout calls in the voice and community subsystems. Until those land here,
// the audio preparation asks the host with the default device and full volume, and the two
// game-presence pollers keep their schedule without reporting anything.
import { invoke } from '$lib/native/core';

export function prepareNativeAudioOutput(): Promise<void> {
  return invoke('ensure_native_audio_output_session', { deviceId: null, volumePercent: 100 }).then(() => undefined);
}

export interface PresenceContext {
  getToken: () => string;
  getApiUrl: () => string;
}

function poller(periodMs: number) {
  let timer: ReturnType<typeof setInterval> | null = null;
  return {
    start(ctx: PresenceContext, check: () => void = () => {}) {
      if (timer !== null) return;
      const run = () => {
        if (ctx.getToken() && ctx.getApiUrl()) check();
      };
      run();
      timer = setInterval(run, periodMs);
    },
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}

export const bdoProcessPoller = poller(30_000);
export const trackedGamesPoller = poller(60_000);
