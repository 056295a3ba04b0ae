// An SFU room double behind the room port: tests drive its events as the SFU would send them and
// read what the session published. In Chromium its remote tracks are real oscillator tracks.
import type { SfuParticipant, SfuPublication, SfuRoomPort, SfuTrack } from '../sfuManager';

export class FakeSfuRoom implements SfuRoomPort {
  state = 'disconnected';
  name = '';
  remoteParticipants: SfuParticipant[] = [];
  canPlaybackAudio = true;
  handlers = new Map<string, Array<(...a: unknown[]) => void>>();
  published: Array<{ track: MediaStreamTrack; options: unknown; publication: FakePublication }> = [];
  unpublished: MediaStreamTrack[] = [];
  connectError: Error | null = null;
  connects: Array<{ url: string; token: string; options: unknown }> = [];
  disconnects = 0;
  private nextSid = 1;

  on(event: string, handler: (...a: unknown[]) => void): void {
    const list = this.handlers.get(event) ?? [];
    list.push(handler);
    this.handlers.set(event, list);
  }
  removeAllListeners(): void {
    this.handlers.clear();
  }
  emit(event: string, ...args: unknown[]): void {
    for (const h of this.handlers.get(event) ?? []) h(...args);
  }
  async connect(url: string, token: string, options: { autoSubscribe: boolean }): Promise<void> {
    this.connects.push({ url, token, options });
    if (this.connectError) throw this.connectError;
    this.state = 'connected';
    this.name = 'corvane-element';
  }
  async startAudio(): Promise<void> {}
  async publishTrack(track: MediaStreamTrack, options: { name: string; source: 'microphone'; stream: string }): Promise<SfuPublication> {
    const publication = new FakePublication(`TR_local${this.nextSid++}`, 'audio', false, null);
    this.published.push({ track, options, publication });
    return publication;
  }
  async unpublishTrack(track: MediaStreamTrack): Promise<void> {
    this.unpublished.push(track);
  }
  async disconnect(): Promise<void> {
    this.disconnects++;
    this.state = 'disconnected';
  }

  /** A remote member whose audio track is subscribed now. */
  addRemoteAudio(identity: string, media: MediaStreamTrack, muted = false): { participant: SfuParticipant; publication: FakePublication } {
    const track: SfuTrack = { sid: `TR_${identity}_${this.nextSid}`, kind: 'audio', mediaStreamTrack: media };
    const publication = new FakePublication(`TR_${identity}_${this.nextSid++}`, 'audio', muted, track);
    let participant = this.remoteParticipants.find((p) => p.identity === identity);
    if (!participant) {
      participant = { identity, trackPublications: [] };
      this.remoteParticipants.push(participant);
      this.emit('participantConnected', participant);
    }
    participant.trackPublications.push(publication);
    this.emit('trackSubscribed', track, publication, participant);
    return { participant, publication };
  }
}

export class FakePublication implements SfuPublication {
  mutes: boolean[] = [];
  constructor(public trackSid: string, public kind: string, public isMuted: boolean, public track: SfuTrack | null) {}
  async mute(): Promise<void> {
    this.isMuted = true;
    this.mutes.push(true);
  }
  async unmute(): Promise<void> {
    this.isMuted = false;
    this.mutes.push(false);
  }
}
