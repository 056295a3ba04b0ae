// The one place that reads the object the host injects into every page of its own origin.

/** What the host's page script defines as `window.__CORVANE_INTERNALS__`. */
export interface CorvaneInternals {
  /** Label of the window this page runs in ("main", "dm-window", ...). */
  readonly label: string;
  /** Settings the host was started with (e.g. serviceOrigin); empty when none. */
  readonly env: Record<string, string>;
  /**
   * One command call: resolves with the parsed JSON answer, rejects with the error text. A
   * Uint8Array argument (at the top level of `args`) reaches the command as a list of bytes.
   */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /**
   * The same call for a command that answers bytes: resolves with a Uint8Array (a large answer
   * is taken from its body as it is, without the list of numbers `invoke` makes of it), rejects
   * as `invoke` does, and with "command <cmd>: the answer is not bytes" for any other answer.
   */
  invokeBytes?(cmd: string, args?: Record<string, unknown>): Promise<Uint8Array>;
  /** Every event the host delivers to this page reaches every sink added here. */
  addEventSink(sink: (event: string, payload: unknown) => void): void;
}

declare global {
  // eslint-disable-next-line no-var
  var __CORVANE_INTERNALS__: CorvaneInternals | undefined;
}

/** Thrown (or rejected) when the page runs outside a Corvane window, e.g. in a plain browser tab. */
export class NativeBridgeMissingError extends Error {
  constructor(what: string) {
    super(`${what}: the Corvane native bridge is not available (window.__CORVANE_INTERNALS__ is missing; the page is not running inside a Corvane window)`);
    this.name = 'NativeBridgeMissingError';
  }
}

function lookup(): CorvaneInternals | undefined {
  const candidate = globalThis.__CORVANE_INTERNALS__;
  if (candidate && typeof candidate === 'object' && typeof candidate.invoke === 'function') return candidate;
  return undefined;
}

/** Whether this page runs inside a Corvane window. */
export function hasNativeBridge(): boolean {
  return lookup() !== undefined;
}

/** The injected object; throws NativeBridgeMissingError naming `what` when there is none. */
export function requireInternals(what: string): CorvaneInternals {
  const internals = lookup();
  if (!internals) throw new NativeBridgeMissingError(what);
  return internals;
}

/** The host's start-up settings; empty outside a Corvane window. */
export function hostEnv(): Readonly<Record<string, string>> {
  const env = lookup()?.env;
  return env && typeof env === 'object' ? env : {};
}
