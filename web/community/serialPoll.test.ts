import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startSerialPoll } from './serialPoll';

/** A status request whose answers the case gives by hand, one per request. */
function heldRequests<T>() {
  const pending: Array<{ resolve: (v: T) => void; reject: (e: unknown) => void }> = [];
  const ask = vi.fn(() => new Promise<T>((resolve, reject) => pending.push({ resolve, reject })));
  return { ask, pending };
}

describe('polls of one scan', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a held answer holds the next poll back; the next is asked one interval after it', async () => {
    const { ask, pending } = heldRequests<string>();
    const answers: string[] = [];
    startSerialPoll({ ask, answer: (v) => (answers.push(v), v === 'running'), fail: () => {}, intervalMs: 800 });
    await vi.advanceTimersByTimeAsync(800);
    expect(ask).toHaveBeenCalledTimes(1);
    // the host is slow: ten intervals pass and still no second request beside the first
    await vi.advanceTimersByTimeAsync(8000);
    expect(ask).toHaveBeenCalledTimes(1);
    pending[0].resolve('running');
    await vi.advanceTimersByTimeAsync(799);
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(ask).toHaveBeenCalledTimes(2);
    // the finished scan is taken once and ends the polling
    pending[1].resolve('completed');
    await vi.advanceTimersByTimeAsync(5000);
    expect(answers).toEqual(['running', 'completed']);
    expect(ask).toHaveBeenCalledTimes(2);
  });

  it('an answer that comes after stop is dropped, and nothing more is asked', async () => {
    const { ask, pending } = heldRequests<string>();
    const answer = vi.fn(() => true);
    const poll = startSerialPoll({ ask, answer, fail: () => {}, intervalMs: 800 });
    await vi.advanceTimersByTimeAsync(800);
    poll.stop();
    pending[0].resolve('completed');
    await vi.advanceTimersByTimeAsync(5000);
    expect(answer).not.toHaveBeenCalled();
    expect(ask).toHaveBeenCalledTimes(1);

    // stopped before the first poll: none is asked at all
    const idle = heldRequests<string>();
    startSerialPoll({ ask: idle.ask, answer, fail: () => {}, intervalMs: 800 }).stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(idle.ask).not.toHaveBeenCalled();
  });

  it('a failed request is reported once and ends the polling; after stop it is not reported', async () => {
    const { ask, pending } = heldRequests<string>();
    const fail = vi.fn();
    startSerialPoll({ ask, answer: () => true, fail, intervalMs: 800 });
    await vi.advanceTimersByTimeAsync(800);
    pending[0].reject(new Error('нет связи'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(fail).toHaveBeenCalledTimes(1);
    expect(fail.mock.calls[0][0]).toEqual(new Error('нет связи'));
    expect(ask).toHaveBeenCalledTimes(1);

    const later = heldRequests<string>();
    const quiet = vi.fn();
    const poll = startSerialPoll({ ask: later.ask, answer: () => true, fail: quiet, intervalMs: 800 });
    await vi.advanceTimersByTimeAsync(800);
    poll.stop();
    later.pending[0].reject(new Error('поздно'));
    await vi.advanceTimersByTimeAsync(100);
    expect(quiet).not.toHaveBeenCalled();
  });
});
