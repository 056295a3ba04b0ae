// The window commands of one bridge, one at a time in call order (the host keeps the same order
// per bridge id): a position still on its way when the member detaches or leaves must not answer
// after that and dock the window again. A detach or a close starts a new era of the bridge; an
// answer to a call of an earlier era is stale.
export class BridgeWindowTurns {
  private readonly tails = new Map<number, Promise<unknown>>();
  private readonly eras = new Map<number, number>();
  private readonly positions = new Set<number>();

  /** Runs `call` after the bridge's calls before it, whether they answered or failed. */
  run<T>(bridgeId: number, call: () => Promise<T>): Promise<T> {
    const before = this.tails.get(bridgeId) ?? Promise.resolve();
    const mine = before.then(call, call);
    const tail = mine.catch(() => {});
    this.tails.set(bridgeId, tail);
    void tail.then(() => {
      if (this.tails.get(bridgeId) === tail) this.tails.delete(bridgeId);
    });
    return mine;
  }

  /** The bridge's current era; a detach or close moves it on. */
  era(bridgeId: number): number {
    return this.eras.get(bridgeId) ?? 0;
  }

  /** A detach or close of the bridge: answers of the calls made before it are stale. */
  cut(bridgeId: number): void {
    this.eras.set(bridgeId, this.era(bridgeId) + 1);
  }

  /**
   * Runs one position call of the bridge, none while another is under way (the periodic passes
   * would otherwise stack them): "busy" when one was, "stale" when a detach or close came while
   * it ran (`apply` is then not called), else "applied" after `apply` took the answer.
   */
  async position<T>(bridgeId: number, call: () => Promise<T>, apply: (answer: T) => void): Promise<'busy' | 'stale' | 'applied'> {
    if (this.positions.has(bridgeId)) return 'busy';
    this.positions.add(bridgeId);
    const era = this.era(bridgeId);
    try {
      const answer = await this.run(bridgeId, call);
      if (this.era(bridgeId) !== era) return 'stale';
      apply(answer);
      return 'applied';
    } finally {
      this.positions.delete(bridgeId);
    }
  }

  positioning(bridgeId: number): boolean {
    return this.positions.has(bridgeId);
  }
}
