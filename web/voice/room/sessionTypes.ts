// What the voice room session offers its transports and asks of the chat page.
import type { openProcessedInput } from '$voice/audio/capture';
import type { ControllerPlatform } from '$voice/input/controller';
import type { ElementLike } from './memberState';
import type { VoiceRoomP2pManager } from './p2pManager';
import type { RemoteStreamRecord, VoicePeerLinkState } from './rtcCommon';
import type { MemberRecord } from './supervision';

/** What both transports offer the session. */
export interface VoiceTransportRuntime {
  setPlaybackVolumePercent(p: number): void;
  setMuted(m: boolean): void;
  updateLocalStream(s: MediaStream | null): void;
  setPeerPlaybackMuted(u: string, m: boolean): void;
  setPeerPlaybackVolumeOffset(u: string, o: number): void;
  getRemoteStreams(): RemoteStreamRecord[];
  closeAll(reason: string, sendLeave?: boolean): void;
}

export interface SfuRuntime extends VoiceTransportRuntime {
  connect(): void;
}

export interface SfuRuntimeOptions {
  currentUserId: string;
  elementId: number;
  apiUrl: string;
  token: string;
  applyRemoteOutput: (el: HTMLAudioElement) => Promise<unknown>;
  onPeerState: (u: string, s: VoicePeerLinkState) => void;
  onRemoteStream: (r: RemoteStreamRecord) => void;
  onRemoteStreamClosed: (r: Omit<RemoteStreamRecord, 'stream' | 'track'>) => void;
  onError: (message: string, error: unknown) => void;
  onDiagnostic: (level: 'info' | 'warn', event: string, data: Record<string, unknown>) => void;
}

/** What the session needs of the chat page. */
export interface VoiceRoomHost {
  userId(): string;
  token(): string;
  apiUrl(): string;
  wsEndpoint(): string;
  socketOpen(): boolean;
  socketState(): number | null;
  send(frame: Record<string, unknown>): boolean;
  elements(): ElementLike[];
  currentElementId(): number | null;
  currentRoomId(): number | null;
  switching(): boolean;
  membersOf(elementId: number): MemberRecord[];
  refreshMembers(reason: string, force: boolean): void;
  reloadRooms(): Promise<void>;
  pickStartElement(): Promise<void>;
  /** Clears the current element and room without a leave request. */
  clearCurrent(): void;
  leaveElement(elementId: number): Promise<void>;
  /** The join request again (after a reconnect the service may have ended the presence). */
  rejoinElement(elementId: number): Promise<void>;
  showDialog(message: string, title: string, kind: 'info' | 'warning' | 'error'): Promise<void>;
  /** The member's role on the ladder (rest-room votes, broadcasts). */
  role?(): string;
  /** The room folders (broadcast window's room names). */
  rooms?(): Array<{ id: number; name?: unknown }>;
  /** Enters an element through the page's own selection (its checks apply). */
  enterElement?(elementId: number): Promise<void>;
  changed(): void;
}

export interface VoiceRoomDeps {
  createMesh?: (o: ConstructorParameters<typeof VoiceRoomP2pManager>[0]) => VoiceTransportRuntime & Pick<VoiceRoomP2pManager, 'setPeers' | 'forcePeerResync' | 'hasPeerForUser' | 'handleSignalPayload'>;
  createSfu?: (o: SfuRuntimeOptions) => SfuRuntime;
  openInput?: typeof openProcessedInput;
  controllerPlatform?: Partial<ControllerPlatform>;
  log?: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  now?: () => number;
}
