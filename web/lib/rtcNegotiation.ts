// Rules of perfect negotiation that every peer connection of the client keeps.

/**
 * How long the polite side of a new connection waits for the other side's first offer before it
 * offers itself. Two first offers collide, and when the engine rolls the polite offer back before
 * it gathered a candidate, the answer it then makes gathers none: the connection never comes.
 */
export const FIRST_OFFER_GRACE_MS = 1500;

/**
 * `take` for one signalling frame at a time, in arrival order, each to its end; one that fails
 * does not stop those behind it. The socket hands frames over without waiting, and an offer that
 * came while the answer before it was still being applied would find the connection out of
 * "stable": the impolite side would drop it as a collision with no offer of its own to replace it.
 */
export function inArrivalOrder<F, R>(take: (frame: F) => Promise<R>): (frame: F) => Promise<R> {
  let chain: Promise<unknown> = Promise.resolve();
  return (frame) => {
    const run = chain.then(() => take(frame));
    chain = run.catch(() => undefined);
    return run;
  };
}
