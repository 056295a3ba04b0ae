// Remote voices of one transport in two layers: a direct element per peer at min(1, g) × v, and
// the part of the personal gain above 100 % through the mixer and one more element.
import { summarizeAudioElement } from './diagnostics';
import { PeerPlaybackSettings, peerGainFactorFromOffset, volumeFactorFromPercent } from './peerVolume';
import type { MediaEnv, PlaybackMixer } from './rtcCommon';

export interface PlaybackPeer {
  remoteUserId: string;
  peerLinkId: string;
  audioElement: HTMLAudioElement | null;
}

export interface PeerPlaybackOptions {
  env: MediaEnv;
  mixer: PlaybackMixer;
  applyRemoteOutput: (el: HTMLAudioElement) => Promise<unknown>;
  peer: (userId: string) => PlaybackPeer | undefined;
  peers: () => Iterable<PlaybackPeer>;
  log: (event: string, data?: Record<string, unknown>) => void;
}

export class PeerPlayback {
  private readonly settings = new PeerPlaybackSettings();
  private boostElement: HTMLAudioElement | null = null;
  private volumeFactor = 1;

  constructor(private readonly o: PeerPlaybackOptions) {}

  get mixer(): PlaybackMixer {
    return this.o.mixer;
  }

  updateLayers(peer: PlaybackPeer): void {
    const id = peer.remoteUserId;
    const layers = this.settings.layers(id, this.volumeFactor);
    if (peer.audioElement) {
      peer.audioElement.muted = layers.directMuted;
      peer.audioElement.volume = layers.directVolume;
    }
    this.o.mixer.setPeerMuted(id, layers.directMuted);
    this.o.mixer.setPeerBoostGain(id, layers.boost);
  }

  /** Plays a peer's stream in both layers; throws when the direct element cannot play. */
  async play(peer: PlaybackPeer, stream: MediaStream, track: MediaStreamTrack): Promise<void> {
    const id = peer.remoteUserId;
    if (!peer.audioElement) peer.audioElement = this.o.env.createAudioElement();
    const el = peer.audioElement;
    el.srcObject = stream;
    this.updateLayers(peer);
    await this.o.applyRemoteOutput(el);
    await el.play();
    this.o.log('direct audio element play', { remoteUserId: id, trackId: track.id, volumePercent: Math.round(el.volume * 100), muted: el.muted, element: summarizeAudioElement(el) });
    try {
      this.o.mixer.attachPeerStream(id, peer.peerLinkId, stream);
      this.updateLayers(peer);
    } catch (error) {
      this.o.log('peer boost layer unavailable', { remoteUserId: id, error: String((error as Error)?.message ?? error) });
    }
    await this.ensureBoostElement();
  }

  private async ensureBoostElement(): Promise<void> {
    if (!this.boostElement) {
      const el = this.o.env.createAudioElement();
      el.muted = false;
      el.volume = 1;
      el.setAttribute?.('data-voice-boost', '');
      el.srcObject = this.o.mixer.outputStream;
      this.boostElement = el;
    }
    const el = this.boostElement;
    await this.o.applyRemoteOutput(el);
    this.o.mixer.requestResume('remote-track');
    await el.play();
    this.o.log('boost audio element play', { element: summarizeAudioElement(el) });
  }

  setVolumePercent(percent: unknown): void {
    this.setVolumeFactor(volumeFactorFromPercent(percent));
  }

  setVolumeFactor(factor: unknown): void {
    const n = typeof factor === 'number' ? factor : Number.NaN;
    const f = Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 1;
    if (f === this.volumeFactor) return;
    this.volumeFactor = f;
    this.o.mixer.setMasterVolume(f);
    for (const peer of this.o.peers()) this.updateLayers(peer);
    this.o.log('playback volume', { volumePercent: Math.round(f * 100) });
  }

  setPeerMuted(id: string, muted: boolean): void {
    this.settings.setMuted(id, muted);
    const peer = this.o.peer(id);
    if (peer) this.updateLayers(peer);
    else this.o.mixer.setPeerMuted(id, muted);
    this.o.log(muted ? 'peer playback mute' : 'peer playback unmute', { remoteUserId: id });
  }

  setPeerVolumeOffset(id: string, offset: unknown): void {
    this.setPeerGainFactor(id, peerGainFactorFromOffset(offset));
  }

  setPeerGainFactor(id: string, factor: unknown): void {
    const f = this.settings.setGainFactor(id, factor);
    const peer = this.o.peer(id);
    if (peer) this.updateLayers(peer);
    else this.o.mixer.setPeerBoostGain(id, Math.max(0, f - 1));
    this.o.log('peer playback gain', { remoteUserId: id, gainPercent: Math.round(f * 100) });
  }

  /** Ends one peer's direct element and its mixer input. */
  release(peer: PlaybackPeer, reason: string): void {
    if (peer.audioElement) {
      peer.audioElement.pause();
      peer.audioElement.srcObject = null;
      peer.audioElement.remove();
      peer.audioElement = null;
    }
    this.o.mixer.detachPeer(peer.remoteUserId, reason);
  }

  dispose(reason: string): void {
    if (this.boostElement) {
      this.boostElement.pause();
      this.boostElement.srcObject = null;
      this.boostElement.remove();
      this.boostElement = null;
    }
    this.o.mixer.dispose(reason);
  }
}
