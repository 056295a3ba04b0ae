// Typed access to the native host. Nothing else in the front end touches the injected bridge.
export { hasNativeBridge, hostEnv, NativeBridgeMissingError, type CorvaneInternals } from './internals';
export { answerBytes, invoke, invokeBytes, invokePlugin, type InvokeArgs } from './core';
export { emit, emitTo, listen, once, type EventHandler, type EventTarget, type NativeEvent, type UnlistenFn } from './event';
export {
  createWebviewWindow,
  getAllWindowLabels,
  getAllWindows,
  getCurrentWindow,
  getWindow,
  NativeWindow,
  type PhysicalPosition,
  type PhysicalSize,
  type WebviewWindowOptions
} from './window';
export { getIdentifier, getName, getVersion } from './app';
export * as path from './path';
export * as opener from './plugins/opener';
export * as fs from './plugins/fs';
export * as dialog from './plugins/dialog';
export * as notification from './plugins/notification';
export * as globalShortcut from './plugins/global-shortcut';
export * as shell from './plugins/shell';
