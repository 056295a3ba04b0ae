// The local sound library's preview: one sound at a time, played in a new element on the web
// view's default output at full volume (neither the chosen device nor the master volume applies).
import type { LocalSound } from '../customization';

/** A blob in a new element on the web view's default output; answers the stop function. */
export async function playPreviewBlob(blob: Blob, onEnd: () => void): Promise<() => void> {
  const url = URL.createObjectURL(blob);
  const element = new Audio(url);
  const stop = () => {
    element.pause();
    element.removeAttribute('src');
    element.load();
    URL.revokeObjectURL(url);
  };
  element.addEventListener('ended', () => {
    stop();
    onEnd();
  });
  try {
    await element.play();
  } catch (error) {
    stop();
    throw error;
  }
  return stop;
}

export interface LocalPreviewDeps {
  readBytes: (path: string) => Promise<Uint8Array | number[]>;
  play: (blob: Blob, onEnd: () => void) => Promise<() => void>;
  failed: (error: unknown) => void;
}

export class LocalSoundPreview {
  /** The sound being previewed, or empty. */
  soundPreviewLocalId = $state('');
  private stopFn: (() => void) | null = null;
  /** Counts preview starts: a start overtaken by a stop or another start plays nothing. */
  private run = 0;
  private pendingId = '';

  constructor(private readonly deps: LocalPreviewDeps) {}

  stop(): void {
    this.run += 1;
    this.pendingId = '';
    this.stopFn?.();
    this.stopFn = null;
    this.soundPreviewLocalId = '';
  }

  async toggle(sound: LocalSound): Promise<void> {
    // A second press, while the file is still being read too, stops the preview.
    if (this.soundPreviewLocalId === sound.id || this.pendingId === sound.id) return this.stop();
    this.stop();
    const run = this.run;
    this.pendingId = sound.id;
    try {
      const bytes = await this.deps.readBytes(sound.localPath);
      if (run !== this.run) return;
      const stop = await this.deps.play(new Blob([bytes as BlobPart], { type: sound.mimeType || 'audio/mpeg' }), () => {
        if (this.stopFn === stop) {
          this.stopFn = null;
          this.soundPreviewLocalId = '';
        }
      });
      if (run !== this.run) {
        stop();
        return;
      }
      this.pendingId = '';
      this.stopFn = stop;
      this.soundPreviewLocalId = sound.id;
    } catch (error) {
      if (run !== this.run) return;
      this.stop();
      this.deps.failed(error);
    }
  }
}
