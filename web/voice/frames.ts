// The voice and sound services the chat page calls. Voice rooms run in the one VoiceRoomSession
// of the main window's chat page (installed by the page); broadcasts, isolation votes and sounds
// are built by their own work and leave their frames alone until then.
import type { Frame } from '$chat/frameDispatch';
import { enterAfkRoom as enterAfk, leaveAfkRoom as leaveAfk, restoreAfkAudioSnapshot as restoreAfk, type AfkLevels } from './room/afk';
import { VoiceIsolation, type IsolationElement } from './broadcast/isolation';
import { VoiceBroadcasts } from './broadcast/broadcasts';
import type { BroadcastElement } from './broadcast/sessions';
import { applyMediaOutput } from './audio/output';
import { fetchVoiceRtcConfig } from './room/rtcCommon';
import { createSfuRuntime } from './room/sfuRuntime';
import { isVoiceElement, type ElementLike, type VoiceMemberState } from './room/memberState';
import type { VoicePeerLinkState } from './room/p2pManager';
import { VoiceRoomSession, type VoiceRoomDeps, type VoiceRoomHost } from './room/session';
import type { VoiceRoomTopbarStatus } from './room/supervision';
import type { MicrophoneFailure } from './room/localInput';
import { localSpeechToText } from './messages/speechToText';
import { playSoundEvent as playEventSound } from './sounds/soundEvents';
import { voicePlayback } from './messages/voicePlayback.svelte';


let room: VoiceRoomSession | null = null;
let isolation: VoiceIsolation | null = null;
let broadcasts: VoiceBroadcasts | null = null;
const isolationListeners = new Set<() => void>();
const captureListeners = new Set<() => void>();

/** Told when the voice room's microphone capture became ready or the session ended. */
export function subscribeVoiceRoomCapture(fn: () => void): () => void {
  captureListeners.add(fn);
  return () => captureListeners.delete(fn);
}

/** The chat page's voice room; created when the page starts, ended with it. */
export function installVoiceRoom(host: VoiceRoomHost, deps: VoiceRoomDeps = {}): VoiceRoomSession {
  room?.detach();
  room = new VoiceRoomSession(host, { createSfu: createSfuRuntime, ...deps });
  room.attach();
  isolation = new VoiceIsolation({
    userId: () => host.userId(),
    role: () => host.role?.() ?? 'novice',
    elements: () => host.elements() as IsolationElement[],
    currentElementId: () => host.currentElementId(),
    membersOf: (id) => host.membersOf(id),
    socketOpen: () => host.socketOpen(),
    send: (f) => host.send(f),
    showDialog: (m, t, k) => host.showDialog(m, t, k),
    enterElement: (id) => host.enterElement?.(id) ?? Promise.resolve(),
    playSound: (e) => playEventSound(e),
    changed: () => {
      for (const fn of [...isolationListeners]) fn();
      host.changed();
    },
  });
  const session = room;
  broadcasts = new VoiceBroadcasts({
    userId: () => host.userId(),
    token: () => host.token(),
    role: () => host.role?.() ?? 'novice',
    elements: () => host.elements() as BroadcastElement[],
    rooms: () => host.rooms?.() ?? [],
    currentElementId: () => host.currentElementId(),
    voiceSessionElementId: () => session.sessionElementId,
    membersOf: (id) => host.membersOf(id),
    socketOpen: () => host.socketOpen(),
    send: (f) => host.send(f),
    fetchRtcConfig: () => fetchVoiceRtcConfig(host.apiUrl(), host.token()),
    applyRemoteOutput: (el) => applyMediaOutput('voice_room_playback', el, { reason: 'voice-broadcast' }),
    masterVolume: () => session.masterVolumePercent,
    captureStream: () => session.capture?.processedStream ?? null,
    startCapture: () => void session.startVoiceRoomCapture(),
    ensureTransport: (id) => session.ensureVoiceRoomTransport(id),
    remoteStreamsOf: (id) => session.remoteStreamsOf(id),
    closeOtherWindows: () => {
      if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(BROADCAST_WINDOW_OPENED_EVENT));
    },
    changed: () => {
      for (const fn of [...isolationListeners]) fn();
      host.changed();
    },
  });
  const b = broadcasts;
  session.hooks.sessionEnded = () => {
    b.closeBroadcastsOfMember('source-left-room');
    for (const fn of [...captureListeners]) fn();
  };
  session.hooks.captureReady = () => {
    b.captureReady();
    for (const fn of [...captureListeners]) fn();
  };
  session.hooks.playbackVolume = (p) => b.setPlaybackVolumePercent(p);
  session.onRemoteStream = (r) => b.remoteStreamAdded(r);
  session.onRemoteStreamClosed = (r) => b.remoteStreamClosed(r);
  for (const fn of [...isolationListeners]) fn();
  return room;
}

/** Told to the page's floating windows: the broadcast window opened. */
export const BROADCAST_WINDOW_OPENED_EVENT = 'corvane:voice-broadcast-window-opened';

/** The broadcasts of the chat page (null before the page starts). */
export function voiceBroadcasts(): VoiceBroadcasts | null {
  return broadcasts;
}

export function uninstallVoiceRoom(): void {
  broadcasts?.destroy();
  broadcasts = null;
  room?.detach();
  room = null;
  isolation = null;
  for (const fn of [...isolationListeners]) fn();
}

/** The rest-room votes of the chat page (null before the page starts). */
export function voiceIsolation(): VoiceIsolation | null {
  return isolation;
}

export function subscribeVoiceIsolation(fn: () => void): () => void {
  isolationListeners.add(fn);
  return () => isolationListeners.delete(fn);
}

export function currentVoiceRoom(): VoiceRoomSession | null {
  return room;
}

export const voiceFrameHandlers = Object.freeze({
  voiceBroadcastSessionsSnapshot: (frame: Frame) => broadcasts?.snapshot(frame),
  voiceBroadcastSessionUpserted: (frame: Frame) => broadcasts?.upsert(frame.session),
  voiceBroadcastSessionClosed: (frame: Frame) => broadcasts?.closed(frame),
  voiceBroadcastError: (frame: Frame) => broadcasts?.error(frame),
  voiceRoomTransportChanged: (frame: Frame) => room?.handleVoiceRoomTransportChanged(frame),
  voiceIsolationStateSnapshot: (frame: Frame) => isolation?.snapshot(frame),
  voiceIsolationVoteOpened: (frame: Frame) => isolation?.voteOpened(frame),
  voiceIsolationVoteClosed: (frame: Frame) => isolation?.voteClosed(frame),
  voiceIsolationLockApplied: (frame: Frame) => void isolation?.lockApplied(frame),
  voiceIsolationLockReleased: (frame: Frame) => isolation?.lockReleased(frame),
  voiceIsolationError: (frame: Frame) => isolation?.error(frame),
  voiceBroadcastSignal: (frame: Frame) => void broadcasts?.routeSignal(frame),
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
  /** The member's microphone could not be opened in this element's session: he only listens. */
  microphoneFailure: MicrophoneFailure | null;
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
    microphoneFailure: room.sessionElementId === element.id ? room.microphoneFailure : null,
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
  return isolation?.lock ?? null;
}

/** The member menu's "Временно изолировать" item for a member listed in an element. */
export function isolationVoteAction(member: Record<string, unknown>, elementId: number): { enabled: boolean; tooltip: string; run(): void } {
  if (!isolation) return { enabled: false, tooltip: 'Нет выбранного пользователя.', run: () => {} };
  return isolation.menuAction(member, elementId);
}

/** Runs the broadcasts the member's element and the store call for. */
export function reconcileVoiceBroadcastRuntimes(): void {
  broadcasts?.reconcile();
}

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
