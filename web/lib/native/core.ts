import { requireInternals } from './internals';

export type InvokeArgs = Record<string, unknown>;

/**
 * Calls one named command of the host (or `plugin:<name>|<command>` of the shell).
 * Resolves with the JSON answer; rejects with the host's error text unchanged (a string), or with
 * NativeBridgeMissingError / TypeError when the call cannot be made at all.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  checkCall(cmd, args);
  const internals = requireInternals(`invoke ${cmd}`);
  return (await internals.invoke(cmd, args)) as T;
}

/**
 * `invoke` for a command that answers bytes: resolves with a Uint8Array. A large answer reaches
 * the page as its raw body, so it costs no list of numbers; errors as `invoke`'s.
 */
export async function invokeBytes(cmd: string, args: InvokeArgs = {}): Promise<Uint8Array> {
  checkCall(cmd, args);
  const internals = requireInternals(`invoke ${cmd}`);
  if (internals.invokeBytes) return internals.invokeBytes(cmd, args);
  // A bridge without the bytes call (a test double): the same answer as a list.
  return answerBytes(cmd, await internals.invoke(cmd, args));
}

/** A byte answer that came as a list of numbers (from a test double), as bytes; refused as the bridge refuses. */
export function answerBytes(cmd: string, answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer) && answer.every((b) => typeof b === 'number' && (b & 255) === b)) return Uint8Array.from(answer);
  throw `command ${cmd}: the answer is not bytes`;
}

function checkCall(cmd: string, args: unknown): void {
  if (typeof cmd !== 'string' || cmd.length === 0) {
    throw new TypeError('invoke: the command name must be a non-empty string');
  }
  if (args === null || typeof args !== 'object' || Array.isArray(args)) {
    throw new TypeError(`invoke ${cmd}: the arguments must be an object`);
  }
}

/** Shorthand for the shell's plugin commands: plugin("fs", "exists", {...}). */
export function invokePlugin<T = unknown>(plugin: string, command: string, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${command}`, args);
}
