import { invokePlugin } from '../core';

/** Opens an address (http, https, mailto, tel) with the system's handler. */
export function openUrl(url: string): Promise<void> {
  return invokePlugin('opener', 'open_url', { url });
}

/** Opens a file with the system's program for it (within the opener's scope). */
export function openPath(path: string): Promise<void> {
  return invokePlugin('opener', 'open_path', { path });
}

/** Shows the items in the system's file manager. */
export function revealItemInDir(paths: string | string[]): Promise<void> {
  return invokePlugin('opener', 'reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}
