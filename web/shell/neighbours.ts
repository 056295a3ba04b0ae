// What the root layout calls in the voice and community subsystems. The audio preparation is
// the voice subsystem's; until the community subsystem lands, the two game-presence pollers keep
// their schedule without reporting anything.
export { prepareNativeAudioOutput } from '$voice/audio/output';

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
