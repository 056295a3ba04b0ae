import { invokePlugin } from './core';

/** The application's version, e.g. "1.0.2". */
export function getVersion(): Promise<string> {
  return invokePlugin('app', 'version');
}
export function getName(): Promise<string> {
  return invokePlugin('app', 'name');
}
export function getIdentifier(): Promise<string> {
  return invokePlugin('app', 'identifier');
}
