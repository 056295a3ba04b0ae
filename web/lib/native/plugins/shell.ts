import { invokePlugin } from '../core';

/** Opens a path or address with the system's default program. */
export function open(path: string): Promise<void> {
  return invokePlugin('shell', 'open', { path });
}
