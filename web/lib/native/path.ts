import { invokePlugin } from './core';

export type BaseDirectory = 'AppLocalData' | 'AppData' | 'Download' | 'Document' | 'Resource' | 'Home' | 'Temp';

/** The absolute path of one of the host's known folders. */
export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invokePlugin('path', 'resolve_directory', { directory });
}

export const appLocalDataDir = () => resolveDirectory('AppLocalData');
export const appDataDir = () => resolveDirectory('AppData');
export const downloadDir = () => resolveDirectory('Download');
export const documentDir = () => resolveDirectory('Document');
export const resourceDir = () => resolveDirectory('Resource');
export const homeDir = () => resolveDirectory('Home');
export const tempDir = () => resolveDirectory('Temp');

/** The parts joined with the host's separator (and normalised). */
export function join(...paths: string[]): Promise<string> {
  return invokePlugin('path', 'join', { paths });
}
