// The two ways the service takes a member out of a voice room: an SFU that cannot be reached, and
// a change of the room's transport. Both end the session and go to the start element.
import { summarizeError } from './diagnostics';
import { readElementIdOf } from './memberState';
import type { VoiceRoomHost } from './sessionTypes';

const DEFAULT_TRANSPORT_MESSAGE = 'Режим голосовой комнаты изменён. Вы были выведены из комнаты.';
const SFU_MOVED = 'Вы переведены в Системный чат, потому что серверная голосовая комната не подключилась.';

/** The part of the session the exits use. */
export interface ExitingSession {
  sessionElementId: number | null;
  sfuFailureExitRunning: boolean;
  stopVoiceRoomSession(reason: string): void;
  diagnosticContext(elementId: number | null): Record<string, unknown>;
  sfuLine(level: 'info' | 'warn', line: string, remoteEvent: string, data: Record<string, unknown>): void;
}

function warn(s: ExitingSession, line: string, data: Record<string, unknown>): void {
  s.sfuLine('warn', line, line, data);
}

export async function exitFailedSfuRoom(s: ExitingSession, host: VoiceRoomHost, elementId: number | null, message: string): Promise<void> {
  if (s.sfuFailureExitRunning) return;
  s.sfuFailureExitRunning = true;
  let moved = false;
  try {
    warn(s, 'failure exit requested', s.diagnosticContext(elementId));
    for (let i = 0; i < 40 && host.switching(); i++) await new Promise((r) => setTimeout(r, 25));
    const failed = elementId ?? s.sessionElementId;
    const active = failed !== null && (failed === host.currentElementId() || failed === s.sessionElementId);
    warn(s, 'failure exit state resolved', { requestedElementId: elementId, failedElementId: failed, failedRoomIsActive: active, ...s.diagnosticContext(failed) });
    if (active && failed !== null) {
      try {
        s.stopVoiceRoomSession('sfu-failure-exit');
        await host.leaveElement(failed);
        if (host.currentElementId() === failed) host.clearCurrent();
        await host.reloadRooms();
        await host.pickStartElement();
        moved = true;
        warn(s, 'failure exit redirected to startup', { failedElementId: failed, ...s.diagnosticContext(failed) });
      } catch (error) {
        warn(s, 'failed to exit unavailable room cleanly', { error: summarizeError(error), ...s.diagnosticContext(failed) });
      }
    }
  } finally {
    s.sfuFailureExitRunning = false;
  }
  await host.showDialog(moved ? `${message}\n\n${SFU_MOVED}` : message, 'Серверная голосовая связь', 'error').catch(() => {});
}

export async function leaveOnTransportChange(s: ExitingSession, host: VoiceRoomHost, frame: Record<string, unknown>): Promise<void> {
  const elementId = readElementIdOf(frame.element_id);
  const message = typeof frame.message === 'string' && frame.message.trim() !== '' ? frame.message : DEFAULT_TRANSPORT_MESSAGE;
  warn(s, 'transport changed websocket event', { elementId, message, frame, ...s.diagnosticContext(elementId) });
  if (elementId !== null && (elementId === host.currentElementId() || elementId === s.sessionElementId)) {
    s.stopVoiceRoomSession('voice-room-transport-changed');
    host.clearCurrent();
    await host.reloadRooms();
    await host.pickStartElement();
    warn(s, 'transport changed redirected to startup', s.diagnosticContext(elementId));
    await host.showDialog(message, 'Голосовая комната', 'warning').catch(() => {});
    return;
  }
  await host.reloadRooms();
  warn(s, 'transport changed rooms reloaded without redirect', s.diagnosticContext(elementId));
}
