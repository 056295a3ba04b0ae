// The bridge panel's and the bridge log's formatters, and a session's status labels.
import { clockTime } from '$shell/consoleCapture';
import type { Rect } from './bridgeGeometry';
import type { BridgeSession, ShellState } from './bridgeSessionTypes';

/** "width×height @ left, top", or "—". */
export function formatBounds(r: Rect | null | undefined): string {
  if (!r) return '—';
  return `${r.width}×${r.height} @ ${r.left}, ${r.top}`;
}

/** The local time of day (24-hour clock, with seconds), or "—". */
export function formatTimestamp(at: number | null | undefined): string {
  if (at === null || at === undefined || !Number.isFinite(at)) return '—';
  return Number.isNaN(new Date(at).getTime()) ? '—' : clockTime(at);
}

/** The value as text, or "—" when there is none. */
export const dash = (v: unknown) => (v === null || v === undefined || v === '' ? '—' : String(v));

/** "left,top,widthxheight" as the bridge log writes it. */
export const rectText = (r: { left: number; top: number; width: number; height: number }) => `${r.left},${r.top},${r.width}x${r.height}`;

const SHELL_STATES: readonly ShellState[] = ['idle', 'launching-marker', 'capturing-window', 'attached', 'conflict', 'detached'];

/** Which bridge is in the middle of an open, an inspection or a positioning. */
export interface BridgeBusy {
  openingBridgeId: number | null;
  probingBridgeId: number | null;
  positioningBridgeId: number | null;
}

export function bridgeStatusLabel(busy: BridgeBusy, elementId: number, session: BridgeSession | null): string {
  if (busy.openingBridgeId === elementId) return 'открываем...';
  if (busy.probingBridgeId === elementId) return 'проверяем окно...';
  if (busy.positioningBridgeId === elementId) return 'синхронизируем...';
  if (session?.state === 'failed') return 'ошибка запуска';
  if (session?.state === 'open') {
    switch (session.shellState) {
      case 'launching-marker':
        return 'старт marker...';
      case 'capturing-window':
        return 'ищем окно...';
      case 'attached':
        return 'приклеен';
      case 'conflict':
        return 'конфликт окон';
      case 'detached':
        return 'отклеен';
      default:
        return 'открыт';
    }
  }
  return 'ожидает запуска';
}

export function bridgeShellStateLabel(session: BridgeSession | null): string {
  return session && SHELL_STATES.includes(session.shellState) ? session.shellState : 'idle';
}
