// One steady tick for meters and detectors. It is not the display frame, and not the window's own
// timer either: a hidden or minimised window paints nothing and runs its timers about once a
// second, but must still measure the microphone (voice activation opens the gate on these
// ticks). A dedicated worker's timer is not throttled with the window, so the tick comes from
// one when the engine allows it, else from the window's timer.
export const STEADY_TICK_MS = 33;

const listeners = new Set<() => void>();
let stopClock: (() => void) | null = null;

function run(): void {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch (error) {
      console.warn('[steady-tick] listener failed', error);
    }
  }
}

function windowClock(): () => void {
  const timer = setInterval(run, STEADY_TICK_MS);
  return () => clearInterval(timer);
}

function workerClock(): (() => void) | null {
  if (typeof Worker === 'undefined' || typeof Blob === 'undefined' || typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') return null;
  let url = '';
  try {
    url = URL.createObjectURL(new Blob([`setInterval(() => postMessage(0), ${STEADY_TICK_MS});`], { type: 'text/javascript' }));
    const worker = new Worker(url);
    let fallback: (() => void) | null = null;
    worker.onmessage = run;
    // A worker the engine refuses (its policy, no blob: workers) ends up in the window's timer.
    worker.onerror = (event) => {
      event.preventDefault?.();
      console.warn('[steady-tick] worker clock unavailable, window timer instead');
      worker.terminate();
      if (stopClock && !fallback) fallback = windowClock();
    };
    return () => {
      worker.terminate();
      URL.revokeObjectURL(url);
      fallback?.();
      fallback = null;
    };
  } catch (error) {
    if (url) URL.revokeObjectURL(url);
    console.warn('[steady-tick] worker clock unavailable, window timer instead', error);
    return null;
  }
}

/** Calls fn about 30 times a second until the returned function is called. */
export function subscribeSteadyTick(fn: () => void): () => void {
  listeners.add(fn);
  if (stopClock === null) stopClock = workerClock() ?? windowClock();
  return () => {
    listeners.delete(fn);
    if (listeners.size === 0 && stopClock !== null) {
      const stop = stopClock;
      stopClock = null;
      stop();
    }
  };
}
