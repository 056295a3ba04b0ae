// The "saved" mark of each panel of a settings page: set by the panel's save, gone after 1.8 s,
// or at once when the panel's choice changes again or the page resets.
const MARK_MS = 1800;

export class SavedMarks {
  #shown = $state<Record<string, boolean>>({});
  #timers = new Map<string, ReturnType<typeof setTimeout>>();

  has(id: string): boolean {
    return !!this.#shown[id];
  }

  mark(id: string): void {
    this.end(id);
    this.#shown = { ...this.#shown, [id]: true };
    this.#timers.set(id, setTimeout(() => this.end(id), MARK_MS));
  }

  end(id: string): void {
    const t = this.#timers.get(id);
    if (t) clearTimeout(t);
    this.#timers.delete(id);
    this.#shown = { ...this.#shown, [id]: false };
  }

  endAll(): void {
    for (const id of Object.keys(this.#shown)) this.end(id);
  }

  /** The page leaves: no timer outlives it. */
  stop(): void {
    for (const t of this.#timers.values()) clearTimeout(t);
  }
}
