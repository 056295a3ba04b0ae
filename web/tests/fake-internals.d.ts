import type { CorvaneInternals } from '../lib/native/internals';

export interface FakeInternals extends CorvaneInternals {
  readonly calls: { cmd: string; args: any }[];
  readonly windows: Set<string>;
  readonly sinkCount: number;
  /** Delivers an event as the host would: only when the page is subscribed to it. */
  deliver(event: string, payload?: unknown): boolean;
  /** The built-in answer of a command, for handlers that wrap it. */
  builtin(cmd: string, args: any): any;
  /** Host-side subscription ids for an event name. */
  subscribed(event: string): number[];
}

export function createFakeInternals(options?: {
  label?: string;
  env?: Record<string, string>;
  windows?: string[];
  handlers?: Record<string, (args: any, fake: FakeInternals) => unknown>;
  install?: boolean;
}): FakeInternals;
