// The operations of the SFU client library that the SFU session uses: its room, participants,
// publications and tracks. The library's adapter and the tests' fake room implement it.
export interface SfuTrack {
  sid?: string;
  kind: string;
  mediaStreamTrack: MediaStreamTrack;
}
export interface SfuPublication {
  trackSid: string;
  kind: string;
  isMuted: boolean;
  track?: SfuTrack | null;
  mute(): Promise<unknown>;
  unmute(): Promise<unknown>;
}
export interface SfuParticipant {
  identity: string;
  isLocal?: boolean;
  trackPublications: SfuPublication[];
}

/** The operations of an SFU room that the session uses, and nothing else. */
export interface SfuRoomPort {
  readonly state: string;
  readonly name: string;
  readonly remoteParticipants: SfuParticipant[];
  readonly canPlaybackAudio: boolean;
  on(event: string, handler: (...args: unknown[]) => void): void;
  removeAllListeners(): void;
  connect(url: string, token: string, options: { autoSubscribe: boolean }): Promise<void>;
  startAudio(): Promise<void>;
  publishTrack(track: MediaStreamTrack, options: { name: string; source: 'microphone'; stream: string }): Promise<SfuPublication>;
  unpublishTrack(track: MediaStreamTrack, stopOnUnpublish: false): Promise<void>;
  disconnect(stopTracks: false): Promise<void>;
}
