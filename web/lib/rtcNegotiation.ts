// Rules of perfect negotiation that every peer connection of the client keeps.

/**
 * How long the polite side of a new connection waits for the other side's first offer before it
 * offers itself. Two first offers collide, and when the engine rolls the polite offer back before
 * it gathered a candidate, the answer it then makes gathers none: the connection never comes.
 */
export const FIRST_OFFER_GRACE_MS = 1500;
