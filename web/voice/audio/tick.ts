// One steady tick for meters and detectors. It is a timer, not the display frame: a hidden or
// minimised window stops painting but must still measure the microphone.
export const STEADY_TICK_MS = 33;

const listeners = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | null = null;

function run(): void {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch (error) {
      console.warn('[steady-tick] listener failed', error);
    }
  }
}

/** Calls fn about 30 times a second until the returned function is called. */
export function subscribeSteadyTick(fn: () => void): () => void {
  listeners.add(fn);
  if (timer === null) timer = setInterval(run, STEADY_TICK_MS);
  return () => {
    listeners.delete(fn);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}
