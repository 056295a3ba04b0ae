// Repeating timers on the page's one clock: the ticks of a period fall on the whole multiples of
// that period of Date.now(), and every tick that falls on one mark runs in one task of one timer.
// So the page's repeating timers of one period (the three 3 s polls, the two 900 ms level
// re-reads) and of periods that divide one another (the 1 s socket heartbeat, the 1.5 s presence
// heartbeat and the 3 s polls every 3 s) take one wake-up of the page's thread and one task,
// instead of each its own at the moment its part happened to start. Each wake-up and each task
// costs the engine work of its own in the renderer and on the host's threads beside what the
// timer's script does: started at scattered moments, the idle chat window's timers woke its
// renderer about twice as often as needed.
//
// One timeout at a time, set to the soonest mark anew after each: an interval keeps the phase of
// the moment it started (one whose first tick came late, the page still busy with its start,
// would stay off the others' ticks), and timers a millisecond apart still take a wake-up each.
// The engine throttles a chain of timeouts in a hidden page as it does an interval (past five
// runs both go to its queue of deeply nested timers).

interface Entry {
  period: number;
  run: () => void;
  /** The mark of its next tick, in Date.now() milliseconds. */
  due: number;
}

const entries = new Set<Entry>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerAt = 0;

const markAfter = (ms: number, period: number) => (Math.floor(ms / period) + 1) * period;

function arm(now: number): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  let soonest = Infinity;
  for (const e of entries) soonest = Math.min(soonest, e.due);
  if (soonest === Infinity) return;
  timerAt = soonest;
  timer = setTimeout(fire, Math.max(0, soonest - now));
}

function fire(): void {
  timer = null;
  // Never before the mark it was set for, whatever Date.now() reads (the timers keep another
  // clock): that mark's ticks are this run's, not ones still to come.
  const now = Math.max(Date.now(), timerAt);
  const due = [...entries].filter((e) => e.due <= now);
  for (const e of due) {
    // The next mark at least half a period on: a tick more than half a period late skips a beat
    // rather than running twice in a row.
    let next = markAfter(now, e.period);
    if (next - now < e.period / 2) next += e.period;
    e.due = next;
  }
  for (const e of due) {
    if (!entries.has(e)) continue;
    try {
      e.run();
    } catch (error) {
      // Reported as a throwing interval's would be, and the other ticks of the mark still run.
      setTimeout(() => {
        throw error;
      });
    }
  }
  arm(Date.now());
}

/**
 * Runs `run` every `periodMs` on the clock's multiples of `periodMs`, the first at the next one
 * (so within one period from now, never later), until the answered stop is called. Ticks of one
 * mark run in one task, in the order their timers were started. A run that throws leaves the
 * ticks going, as setInterval does.
 */
export function everyOnClock(periodMs: number, run: () => void): () => void {
  const period = Math.max(1, Math.round(periodMs));
  const now = Date.now();
  const entry: Entry = { period, run, due: markAfter(now, period) };
  entries.add(entry);
  // Set anew on every start, also when a sooner mark is not needed: the timer in hand may belong
  // to timer functions that have been replaced since (a test's fake clock).
  arm(now);
  return () => {
    if (entries.delete(entry) && entries.size === 0 && timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  };
}
