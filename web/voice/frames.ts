// The voice and sound services the chat page calls. Voice rooms run in the one VoiceRoomSession
// of the main window's chat page (installed by the page); broadcasts, isolation votes and sounds
// are built by their own work and leave their frames alone until then.
import type { Frame } from '$chat/frameDispatch';
import { enterAfkRoom as enterAfk, leaveAfkRoom as leaveAfk, restoreAfkAudioSnapshot as restoreAfk, type AfkLevels } from './room/afk';
import { createSfuRuntime } from './room/sfuRuntime';
import { isVoiceElement, type ElementLike, type VoiceMemberState } from './room/memberState';
import type { VoicePeerLinkState } from './room/p2pManager';
import { VoiceRoomSession, type VoiceRoomDeps, type VoiceRoomHost } from './room/session';
import type { VoiceRoomTopbarStatus } from './room/supervision';
import { localSpeechToText } from './messages/speechToText';
import { voicePlayback } from './messages/voicePlayback.svelte';

const ignore = (_frame: Frame): void => {};

let room: VoiceRoomSession | null = null;

/** The chat page's voice room; created when the page starts, ended with it. */
export function installVoiceRoom(host: VoiceRoomHost, deps: VoiceRoomDeps = {}): VoiceRoomSession {
  room?.detach();
  room = new VoiceRoomSession(host, { createSfu: createSfuRuntime, ...deps });
  room.attach();
  return room;
}

export function uninstallVoiceRoom(): void {
  room?.detach();
  room = null;
}

export function currentVoiceRoom(): VoiceRoomSession | null {
  return room;
}

export const voiceFrameHandlers = Object.freeze({
  voiceBroadcastSessionsSnapshot: ignore,
  voiceBroadcastSessionUpserted: ignore,
  voiceBroadcastSessionClosed: ignore,
  voiceBroadcastError: ignore,
  voiceRoomTransportChanged: (frame: Frame) => room?.handleVoiceRoomTransportChanged(frame),
  voiceIsolationStateSnapshot: ignore,
  voiceIsolationVoteOpened: ignore,
  voiceIsolationVoteClosed: ignore,
  voiceIsolationLockApplied: ignore,
  voiceIsolationLockReleased: ignore,
  voiceIsolationError: ignore,
  voiceBroadcastSignal: ignore,
  voiceRtcSignal: (frame: Frame) => room?.supervision.routeVoiceRtcSignal(frame),
  voiceMemberStateUpdated: (frame: Frame) => room?.handleVoiceMemberStateUpdated(frame),
  voiceMemberStateRemoved: (frame: Frame) => room?.handleVoiceMemberStateRemoved(frame),
});

/** What the voice room panel and the header chip show for the open element. */
export interface VoiceRoomView {
  elementId: number;
  states: Record<string, VoiceMemberState>;
  stateRevision: number;
  connections: Record<string, VoicePeerLinkState>;
  connectionRevision: number;
  liveLocalState: VoiceMemberState | null;
  localPeerMutes: Record<string, true>;
  peerVolumeOffsets: Record<string, number>;
  manualMute: boolean;
  topbarStatus: VoiceRoomTopbarStatus | null;
  statusRevision: number;
}

export function voiceRoomView(element: ElementLike | null): VoiceRoomView | null {
  if (!room || !element || !isVoiceElement(element)) return null;
  const links = room.peerStatesFor(element.id);
  return {
    elementId: element.id,
    states: room.states[element.id] ?? {},
    stateRevision: room.stateRevision,
    connections: links.states,
    connectionRevision: links.revision,
    liveLocalState: room.liveLocalState(),
    localPeerMutes: room.localPeerMutes,
    peerVolumeOffsets: room.peerVolumeOffsets,
    manualMute: room.manualMute,
    topbarStatus: room.supervision.deriveVoiceRoomStatus(),
    statusRevision: room.supervision.revision,
  };
}

/** The P2P side of "element_members_updated" (the page refreshes the members itself). */
export function voiceElementMembersUpdated(frame: Frame): void {
  room?.supervision.elementMembersUpdated(frame);
}

export type { SoundEventRequest as SoundEvent } from './sounds/soundEvents';
/** Plays the sound bound to a chat event (one at a time per window, by priority). */
export { playSoundEvent, birthdayFanfareAsset, broadcastNoticeAsset } from './sounds/soundEvents';

/** The socket closed: the mesh (without leaves) and the SFU session stop; the session stays. */
export function stopVoiceTransports(_reason: string): void {
  room?.onSocketClosed();
}

/** Whether the member is in a voice room (then every socket open re-sends the voice state). */
export function inVoiceRoom(): boolean {
  return room?.inSession() ?? false;
}

/** Re-sends the member's voice state and restarts the room's transport after a reconnect. */
export function resumeVoiceRoom(): void {
  void room?.onSocketOpened();
}

export { readVoiceMetadata, type VoiceMessageMeta } from './messages/voiceMeta';

/** The voice player learns the file message id and local preview of a voice message just sent. */
export function attachVoicePreview(fileMessageId: number, fileName: string, previewUrl: string | null): void {
  voicePlayback().attachPreview(fileMessageId, fileName, previewUrl);
}

/** The chat page goes: the voice cards' addresses are revoked and the speech model released. */
export function releaseVoiceMessages(): void {
  voicePlayback().reset();
  localSpeechToText().release();
}

// ---- the room side of voice: what entering and leaving elements asks of the voice room --------

/** Starts, or keeps, the voice session of a voice room or the rest room. */
export function startVoiceRoomSession(elementId: number): void {
  room?.startVoiceRoomSession(elementId);
}

/** Stops the running voice session ("select-element-leave-voice-room", "component-destroy", …). */
export function stopVoiceRoomSession(reason: string): void {
  room?.stopVoiceRoomSession(reason);
}

const levels: AfkLevels = { reread: () => room?.rereadLevels('afk') };

/** Entering the AFK room mutes playback and input, keeping the levels from before. */
export function enterAfkRoom(elementId: number, previousElementId: number | null): Promise<void> {
  return enterAfk({ id: elementId }, previousElementId === null ? null : { id: previousElementId }, levels);
}

/** Leaving the AFK room for another element brings the kept levels back. */
export function leaveAfkRoom(): Promise<void> {
  return leaveAfk(levels);
}

/** At the chat page's mount: levels kept by an earlier run come back. */
export function restoreAfkAudioSnapshot(): Promise<void> {
  return restoreAfk(levels);
}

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
  applySnapshot(states: unknown, present: boolean): void {
    room?.applyMembersSnapshot(present ? { voice_member_states: states } : {});
  },
  /** The members listing went away: no states either. */
  clear(): void {
    room?.clearStates();
  },
  /** The member left an element: their own state there goes. */
  dropOwnState(elementId: number): void {
    room?.removeOwnState(elementId);
  },
  /** After the page followed the service's presence: state send and the mesh's peer sync. */
  afterMembersRefresh(reason: string, force: boolean): void {
    room?.afterMembersSnapshot(reason, force);
  },
};
