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

// ---- the room side of voice: what entering and leaving elements asks of the voice room --------

/** Starts, or keeps, the voice session of a voice room or the rest room. */
export function startVoiceRoomSession(_elementId: number): void {}

/** Stops the running voice session ("select-element-leave-voice-room", "component-destroy", …). */
export function stopVoiceRoomSession(_reason: string): void {}

/** Entering the AFK room mutes playback and input, keeping the levels from before. */
export function enterAfkRoom(_elementId: number, _previousElementId: number | null): void {}

/** Leaving the AFK room for another element brings the kept levels back. */
export function leaveAfkRoom(): void {}

export interface RestRoomLock {
  destination_element_id: number;
  destination_element_name: string;
}

/** The lock that keeps a member in the rest room while a vote's timer runs, or null. */
export function restRoomLock(): RestRoomLock | null {
  return null;
}

/** The member menu's "Временно изолировать" item for a member listed in an element. */
export function isolationVoteAction(_member: Record<string, unknown>, _elementId: number): { enabled: boolean; tooltip: string; run(): void } {
  return { enabled: false, tooltip: 'Временно изолировать', run: () => {} };
}

/** Runs the broadcasts the member's element and the store call for. */
export function reconcileVoiceBroadcastRuntimes(): void {}

/** The voice states of the members, kept beside the element members of the room tree. */
export const voiceMemberStates = {
  /** After each members answer: the answer's voice_member_states (absent: the service keeps none). */
  applySnapshot(_states: unknown, _present: boolean): void {},
  /** The members listing went away: no states either. */
  clear(): void {},
  /** The member left an element: their own state there goes. */
  dropOwnState(_elementId: number): void {},
  /** After the page followed the service's presence: state send and the mesh's peer sync. */
  afterMembersRefresh(_reason: string, _force: boolean): void {},
};
