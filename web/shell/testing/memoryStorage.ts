// A Storage for unit tests that run without a page.
export class MemoryStorage implements Storage {
  private map = new Map<string, string>();
  get length() { return this.map.size; }
  clear() { this.map.clear(); }
  getItem(key: string) { return this.map.has(key) ? (this.map.get(key) as string) : null; }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  removeItem(key: string) { this.map.delete(key); }
  setItem(key: string, value: string) { this.map.set(key, String(value)); }
}

/** Fresh local and per-tab storage on globalThis. */
export function installStorage(): { local: MemoryStorage; tab: MemoryStorage } {
  const local = new MemoryStorage();
  const tab = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { value: local, configurable: true, writable: true });
  Object.defineProperty(globalThis, 'sessionStorage', { value: tab, configurable: true, writable: true });
  return { local, tab };
}

export interface FakeInternals {
  label: string;
  env: Record<string, string>;
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  answers: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  addEventSink(sink: (event: string, payload: unknown) => void): void;
}

/** A recording stand-in for the host's page object; unknown commands reject as the host does. */
export function installInternals(answers: FakeInternals['answers'] = {}, env: Record<string, string> = {}): FakeInternals {
  const fake: FakeInternals = {
    label: 'main',
    env,
    calls: [],
    answers,
    async invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      if (!(cmd in fake.answers)) throw `command ${cmd} not found`;
      const answer = fake.answers[cmd];
      return typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    },
    addEventSink() {},
  };
  (globalThis as Record<string, unknown>).__CORVANE_INTERNALS__ = fake;
  return fake;
}

export function removeInternals(): void {
  delete (globalThis as Record<string, unknown>).__CORVANE_INTERNALS__;
}
