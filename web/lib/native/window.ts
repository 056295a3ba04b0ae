import { invokePlugin } from './core';
import { emitTo, listen, type EventHandler, type UnlistenFn } from './event';
import { requireInternals } from './internals';

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Options of a window the front end opens itself (the host's option names). */
export interface WebviewWindowOptions {
  /** The page, e.g. "/dm"; a path of the application's own origin. */
  url: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  center?: boolean;
  focus?: boolean;
  visible?: boolean;
  maximized?: boolean;
  decorations?: boolean;
}

/** A window of the application, addressed by its label. */
export class NativeWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string): Promise<T> {
    return invokePlugin<T>('window', command, { label: this.label });
  }

  close(): Promise<void> {
    return this.call('close');
  }
  destroy(): Promise<void> {
    return this.call('destroy');
  }
  show(): Promise<void> {
    return this.call('show');
  }
  setFocus(): Promise<void> {
    return this.call('set_focus');
  }
  isVisible(): Promise<boolean> {
    return this.call('is_visible');
  }
  isMinimized(): Promise<boolean> {
    return this.call('is_minimized');
  }
  isMaximized(): Promise<boolean> {
    return this.call('is_maximized');
  }
  /** Maximises a window that is not, restores one that is (the one maximise command granted). */
  toggleMaximize(): Promise<void> {
    return this.call('internal_toggle_maximize');
  }
  isFocused(): Promise<boolean> {
    return this.call('is_focused');
  }
  title(): Promise<string> {
    return this.call('title');
  }
  innerSize(): Promise<PhysicalSize> {
    return this.call('inner_size');
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call('outer_position');
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }

  /** Sends an event to this window's pages. */
  emit(event: string, payload?: unknown): Promise<void> {
    return emitTo(this.label, event, payload);
  }

  /** Subscribes this page to an event addressed to this window. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    return listen(event, handler, { target: { kind: 'WebviewWindow', label: this.label } });
  }
}

/** The window this page runs in. Throws NativeBridgeMissingError outside a Corvane window. */
export function getCurrentWindow(): NativeWindow {
  return new NativeWindow(requireInternals('getCurrentWindow').label);
}

/** Labels of every open window of the application. */
export async function getAllWindowLabels(): Promise<string[]> {
  const labels = await invokePlugin<unknown>('window', 'get_all_windows');
  return Array.isArray(labels) ? labels.filter((label): label is string => typeof label === 'string') : [];
}

export async function getAllWindows(): Promise<NativeWindow[]> {
  return (await getAllWindowLabels()).map((label) => new NativeWindow(label));
}

/** The open window with this label, or null. */
export async function getWindow(label: string): Promise<NativeWindow | null> {
  return (await getAllWindowLabels()).includes(label) ? new NativeWindow(label) : null;
}

/** Opens a new window; rejects with the host's text when the label is taken or the options are refused. */
export async function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<NativeWindow> {
  if (typeof label !== 'string' || label.length === 0) {
    throw new TypeError('createWebviewWindow: the window label must be a non-empty string');
  }
  if (!options || typeof options.url !== 'string' || options.url.length === 0) {
    throw new TypeError(`createWebviewWindow ${label}: options.url must be a non-empty string`);
  }
  await invokePlugin('webview', 'create_webview_window', { options: { ...options, label } });
  return new NativeWindow(label);
}
