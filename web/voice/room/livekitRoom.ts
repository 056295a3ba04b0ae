// The SFU client library behind the room port: the only module that imports it. It is loaded
// on first use, so pages that never join an SFU room do not carry it.
import type { SfuParticipant, SfuPublication, SfuRoomPort, SfuTrack } from './sfuManager';

type Lk = typeof import('livekit-client');

function publicationOf(pub: unknown): SfuPublication {
  const p = pub as { trackSid: string; kind: string; isMuted: boolean; track?: { sid?: string; kind: string; mediaStreamTrack: MediaStreamTrack } | null; mute?: () => Promise<unknown>; unmute?: () => Promise<unknown> };
  return {
    trackSid: p?.trackSid ?? '',
    kind: String(p?.kind ?? ''),
    isMuted: Boolean(p?.isMuted),
    track: p?.track ? trackOf(p.track) : null,
    mute: () => (p?.mute ? p.mute() : Promise.resolve()),
    unmute: () => (p?.unmute ? p.unmute() : Promise.resolve()),
  };
}

function trackOf(t: unknown): SfuTrack {
  const x = t as { sid?: string; kind: string; mediaStreamTrack: MediaStreamTrack };
  return { sid: x?.sid, kind: String(x?.kind ?? ''), mediaStreamTrack: x?.mediaStreamTrack };
}

function participantOf(p: unknown): SfuParticipant {
  const x = p as { identity: string; isLocal?: boolean; trackPublications?: Map<string, unknown> };
  return { identity: String(x?.identity ?? ''), isLocal: Boolean(x?.isLocal), trackPublications: [...(x?.trackPublications?.values() ?? [])].map(publicationOf) };
}

// Event arguments as the port hands them on: publications, tracks and participants mapped.
const SHAPES: Record<string, Array<'track' | 'pub' | 'participant' | 'raw'>> = {
  participantConnected: ['participant'],
  participantDisconnected: ['participant'],
  trackSubscribed: ['track', 'pub', 'participant'],
  trackUnsubscribed: ['track', 'pub', 'participant'],
  trackPublished: ['pub', 'participant'],
  trackUnpublished: ['pub', 'participant'],
  trackSubscriptionFailed: ['raw', 'participant'],
  trackMuted: ['pub', 'participant'],
  trackUnmuted: ['pub', 'participant'],
  trackStreamStateChanged: ['pub', 'raw', 'participant'],
  trackSubscriptionStatusChanged: ['pub', 'raw', 'participant'],
  connectionQualityChanged: ['raw', 'participant'],
  localTrackPublished: ['pub', 'participant'],
  localTrackUnpublished: ['pub', 'participant'],
  localTrackSubscribed: ['pub', 'participant'],
  localAudioSilenceDetected: ['pub'],
};

export async function createLivekitRoom(): Promise<SfuRoomPort> {
  const lk: Lk = await import('livekit-client');
  // Its signal address carries the access token: nothing of the library reaches the console.
  lk.setLogLevel('silent');
  const room = new lk.Room();
  return {
    get state() {
      return String(room.state);
    },
    get name() {
      return room.name;
    },
    get remoteParticipants() {
      return [...room.remoteParticipants.values()].map(participantOf);
    },
    get canPlaybackAudio() {
      return room.canPlaybackAudio;
    },
    on(event, handler) {
      const shape = SHAPES[event];
      room.on(event as never, ((...args: unknown[]) =>
        handler(...(shape ? args.map((a, i) => (shape[i] === 'track' ? trackOf(a) : shape[i] === 'pub' ? publicationOf(a) : shape[i] === 'participant' ? participantOf(a) : a)) : args))) as never);
    },
    removeAllListeners() {
      room.removeAllListeners();
    },
    connect(url, token, options) {
      return room.connect(url, token, { autoSubscribe: options.autoSubscribe });
    },
    startAudio() {
      return room.startAudio();
    },
    async publishTrack(track, options) {
      const pub = await room.localParticipant.publishTrack(track, { name: options.name, source: lk.Track.Source.Microphone, stream: options.stream });
      return publicationOf(pub);
    },
    async unpublishTrack(track, stopOnUnpublish) {
      await room.localParticipant.unpublishTrack(track, stopOnUnpublish);
    },
    disconnect(stopTracks) {
      return room.disconnect(stopTracks);
    },
  };
}
