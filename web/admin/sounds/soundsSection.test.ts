import { describe, expect, it, vi } from 'vitest';
import { SoundsSection } from './soundsSection.svelte';
import type { SoundArchiveEntry } from './soundsModel';

const synth = (id: string): SoundArchiveEntry => ({ id, file_name: id, original_name: '', file_url: `experimental://${id}`, file_size_bytes: 0, created_at: '', local_path: null });

/** A section whose synthesizer calls end only when the test says so (and ignore their signal). */
function harness() {
  const calls: Array<{ signal: AbortSignal; end: () => void }> = [];
  const section = new SoundsSection({
    playCode: (_code, signal) => new Promise<void>((resolve) => calls.push({ signal, end: resolve })),
    confirm: async () => true,
  });
  section.archive = [synth('experimental_message_receive'), synth('experimental_message_send')];
  return { section, calls };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('players of synthesized sounds', () => {
  it('a sound that ends late stops neither a newer archive playback nor one of the dialog player', async () => {
    const { section, calls } = harness();
    const [a, b] = section.archive;
    void section.playArchivePreview(a);
    expect(section.playingId).toBe(a.id);
    void section.playArchivePreview(b);
    expect(calls[0].signal.aborted).toBe(true);
    calls[0].end();
    await settle();
    expect(section.playingId).toBe(b.id);
    calls[1].end();
    await settle();
    expect(section.playingId).toBe('');

    const p = section.presets;
    void p.playDialogPreview('row-1', a.id);
    expect([p.playingRow, p.playing, p.seekable]).toEqual(['row-1', true, false]);
    expect(p.duration).toBeCloseTo(0.5, 6);
    void p.playDialogPreview('row-2', b.id);
    calls[2].end();
    await settle();
    expect(p.playingRow).toBe('row-2');
    // the same row again stops it
    void p.playDialogPreview('row-2', b.id);
    expect([p.playingRow, p.playing, p.duration]).toEqual(['', false, 0]);
    // a sound that is not in the archive does nothing
    void p.playDialogPreview('row-3', 'gone');
    expect(p.playingRow).toBe('');
  });

  it('closing a dialog stops the dialog player but not the archive player', () => {
    const { section } = harness();
    section.role = 'super-admin';
    const [a, b] = section.archive;
    void section.playArchivePreview(a);
    section.openSoundDialog('preset-create');
    void section.presets.playDialogPreview('row', b.id);
    section.closeSoundDialog();
    expect(section.mode).toBe('none');
    expect(section.presets.playingRow).toBe('');
    expect(section.playingId).toBe(a.id);
    section.dispose();
    expect(section.playingId).toBe('');
  });

  it('dialogs open only for the roles that may use them', () => {
    const { section } = harness();
    for (const [role, mode, opened] of [
      ['admin', 'event-mapping', true],
      ['admin', 'upload', false],
      ['admin', 'preset-delete', false],
      ['moderator', 'event-mapping', false],
      ['super-admin', 'sound-delete', true],
    ] as const) {
      section.closeSoundDialog();
      section.role = role;
      section.openSoundDialog(mode);
      expect(section.mode, `${role} ${mode}`).toBe(opened ? mode : 'none');
    }
  });
});

describe('a clip that does not arrive', () => {
  it('is reported with the abort of its time-out, not taken for a stop', async () => {
    const fetch = vi.spyOn(globalThis, 'fetch').mockRejectedValue(new DOMException('The operation was aborted.', 'AbortError'));
    const section = new SoundsSection({ library: { invoke: async () => null as never, readFile: async () => new Uint8Array(), syncSound: async () => '' } });
    const sound: SoundArchiveEntry = { id: 'a', file_name: 'a.wav', original_name: '', file_url: 'http://svc/a.wav', file_size_bytes: 4, created_at: '', local_path: null };
    section.archive = [sound];
    await section.playArchivePreview(sound);
    expect(section.feedback.error).toBe('The operation was aborted.');
    expect([section.playingId, section.preparingId]).toEqual(['', '']);
    fetch.mockRestore();
  });
});
