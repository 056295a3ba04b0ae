import { requireInternals } from './internals';

export type InvokeArgs = Record<string, unknown>;

/**
 * Calls one named command of the host (or `plugin:<name>|<command>` of the shell).
 * Resolves with the JSON answer; rejects with the host's error text unchanged (a string), or with
 * NativeBridgeMissingError / TypeError when the call cannot be made at all.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  if (typeof cmd !== 'string' || cmd.length === 0) {
    throw new TypeError('invoke: the command name must be a non-empty string');
  }
  if (args === null || typeof args !== 'object' || Array.isArray(args)) {
    throw new TypeError(`invoke ${cmd}: the arguments must be an object`);
  }
  const internals = requireInternals(`invoke ${cmd}`);
  return (await internals.invoke(cmd, args)) as T;
}

/** Shorthand for the shell's plugin commands: plugin("fs", "exists", {...}). */
export function invokePlugin<T = unknown>(plugin: string, command: string, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${command}`, args);
}
