import { invokeBytes, invokePlugin } from '../core';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Last modification, milliseconds since 1970, when known. */
  mtime: number | null;
}

/** The whole file as bytes. */
export function readFile(path: string): Promise<Uint8Array> {
  return invokeBytes('plugin:fs|read_file', { path });
}

/** The whole file, decoded as UTF-8. */
export function readTextFile(path: string): Promise<string> {
  return invokePlugin('fs', 'read_text_file', { path });
}

/** Replaces the file's content with these bytes. */
export function writeFile(path: string, data: Uint8Array | readonly number[]): Promise<void> {
  return invokePlugin('fs', 'write_file', { path, data: data instanceof Uint8Array ? data : Array.from(data) });
}

/** Replaces the file's content with this text in UTF-8. */
export function writeTextFile(path: string, data: string): Promise<void> {
  return invokePlugin('fs', 'write_text_file', { path, data });
}

export function exists(path: string): Promise<boolean> {
  return invokePlugin('fs', 'exists', { path });
}

export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invokePlugin('fs', 'mkdir', { path, ...options });
}

export function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invokePlugin('fs', 'remove', { path, ...options });
}

export function rename(oldPath: string, newPath: string): Promise<void> {
  return invokePlugin('fs', 'rename', { oldPath, newPath });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invokePlugin('fs', 'read_dir', { path });
}

export function stat(path: string): Promise<FileInfo> {
  return invokePlugin('fs', 'stat', { path });
}
