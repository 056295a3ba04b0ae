// The voice and sound services the chat page calls. Voice rooms are not built yet: every frame
// the page hands over is accepted and left alone, and sounds stay silent.
import type { Frame } from '$chat/frameDispatch';

const ignore = (_frame: Frame): void => {};

export const voiceFrameHandlers = Object.freeze({
  voiceBroadcastSessionsSnapshot: ignore,
  voiceBroadcastSessionUpserted: ignore,
  voiceBroadcastSessionClosed: ignore,
  voiceBroadcastError: ignore,
  voiceRoomTransportChanged: ignore,
  voiceIsolationStateSnapshot: ignore,
  voiceIsolationVoteOpened: ignore,
  voiceIsolationVoteClosed: ignore,
  voiceIsolationLockApplied: ignore,
  voiceIsolationLockReleased: ignore,
  voiceIsolationError: ignore,
  voiceBroadcastSignal: ignore,
  voiceRtcSignal: ignore,
  voiceMemberStateUpdated: ignore,
  voiceMemberStateRemoved: ignore,
});

export interface SoundEvent {
  direction: 'send' | 'receive';
  messageKind?: string;
  systemEventType?: string;
  overrideSound?: unknown;
  volumeBoostPercent?: number;
}

/** Plays the sound bound to a chat event; silent until the sound platform lands. */
export function playSoundEvent(_event: SoundEvent): void {}

/** Stops the voice room's mesh and SFU session. */
export function stopVoiceTransports(_reason: string): void {}

/** Whether the member is in a voice room (then every socket open re-sends the voice state). */
export function inVoiceRoom(): boolean {
  return false;
}

/** Re-sends the member's voice state and restarts the room's transport after a reconnect. */
export function resumeVoiceRoom(): void {}

/**
 * A voice message's metadata in file_torrent_meta_json (an object with role "voice" and a
 * voice_duration_ms above 0; voice_mime_type "audio/webm" when missing), or null.
 */
export function readVoiceMetadata(fileTorrentMetaJson: unknown): Record<string, unknown> | null {
  let value: unknown = fileTorrentMetaJson;
  if (typeof value === 'string') {
    if (value.trim() === '') return null;
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const meta = value as Record<string, unknown>;
  const duration = Number(meta.voice_duration_ms);
  if (meta.role !== 'voice' || typeof meta.voice_duration_ms === 'boolean' || !Number.isFinite(duration) || duration <= 0) return null;
  const mime = typeof meta.voice_mime_type === 'string' && meta.voice_mime_type.trim() !== '' ? meta.voice_mime_type : 'audio/webm';
  return { ...meta, voice_duration_ms: duration, voice_mime_type: mime };
}

/** The voice player learns the file message id and local preview of a voice message just sent. */
export function attachVoicePreview(_fileMessageId: number, _fileName: string, _previewUrl: string | null): void {}
