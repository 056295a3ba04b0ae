// Repeated status requests that never overlap: the next one is asked a while after the previous
// answer, so a slow answer is never overtaken by a later one, nor one outcome handled twice.

export interface SerialPollOptions<T> {
  /** One status request. */
  ask: () => Promise<T>;
  /** Takes an answer; true asks again after the interval, false ends the polling. */
  answer: (value: T) => boolean;
  /** Takes a failed request; the polling has ended. */
  fail: (error: unknown) => void;
  intervalMs: number;
}

export interface SerialPoll {
  /** Ends the polling; an answer still on its way is dropped. */
  stop(): void;
}

export function startSerialPoll<T>({ ask, answer, fail, intervalMs }: SerialPollOptions<T>): SerialPoll {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const next = () => {
    timer = setTimeout(() => void once(), intervalMs);
  };
  const once = async () => {
    timer = null;
    if (stopped) return;
    let value: T;
    try {
      value = await ask();
    } catch (error) {
      if (stopped) return;
      stopped = true;
      fail(error);
      return;
    }
    if (stopped) return;
    if (answer(value) && !stopped) next();
    else stopped = true;
  };
  next();
  return {
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
