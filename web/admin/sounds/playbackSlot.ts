// One player of the sound tab: a synthesized code or a clip on an audio element of its own, and a
// generation that every start and stop moves on, so that a late end or failure of an older
// playback touches nothing newer.
export class PlaybackSlot {
  private generation = 0;
  private audio: HTMLAudioElement | null = null;
  private url = '';
  private abort: AbortController | null = null;

  /** A check that no start or stop has happened since this call. */
  current(): () => boolean {
    const generation = this.generation;
    return () => generation === this.generation;
  }

  /** The abort signal of a synthesized playback, aborted by the next stop. */
  signal(): AbortSignal {
    this.abort = new AbortController();
    return this.abort.signal;
  }

  /** A new audio element playing the bytes from an object URL, both given up by the next stop. */
  element(blob: Blob): HTMLAudioElement {
    this.url = URL.createObjectURL(blob);
    this.audio = new Audio();
    this.audio.src = this.url;
    return this.audio;
  }

  seek(seconds: number): void {
    if (this.audio && Number.isFinite(seconds)) this.audio.currentTime = seconds;
  }

  stop(): void {
    this.generation++;
    this.abort?.abort();
    this.abort = null;
    if (this.audio) {
      this.audio.pause();
      this.audio.removeAttribute('src');
      this.audio.load();
      this.audio = null;
    }
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
  }
}
