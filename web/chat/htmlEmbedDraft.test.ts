import { describe, expect, it } from 'vitest';
import { HtmlEmbedDraft } from './htmlEmbedDraft';
import type { HtmlEmbedPayload } from './editor/htmlEmbed';

function draftWith(clipboard: () => Promise<string>, edit?: { draft: HtmlEmbedPayload | null }) {
  return new HtmlEmbedDraft({
    changed: () => {},
    readClipboard: clipboard,
    editDraft: () => edit?.draft ?? null,
    setEditDraft: (d) => {
      if (edit) edit.draft = d;
    },
    log: { warn: () => {} },
  });
}

describe('HtmlEmbedDraft', () => {
  it('fills the field from the clipboard only when it matches the provider', async () => {
    const cases: Array<[string, string, string, string]> = [
      ['youtube', ' https://youtu.be/abc ', 'https://youtu.be/abc', 'Код автоматически вставлен из буфера обмена.'],
      ['youtube', 'обычный текст', '', ''],
      ['vk_post', 'https://youtu.be/abc', '', ''],
    ];
    for (const [provider, clip, text, hint] of cases) {
      const d = draftWith(async () => clip);
      await d.choose(provider);
      expect([d.dialogOpen, d.text, d.hint], `${provider} ${clip}`).toEqual([true, text, hint]);
    }
    const broken = draftWith(async () => Promise.reject(new Error('denied')));
    await broken.choose('youtube');
    expect([broken.dialogOpen, broken.text]).toEqual([true, '']);
  });

  it('a clipboard answer after the dialog closed changes nothing', async () => {
    let answer!: (t: string) => void;
    const d = draftWith(() => new Promise((r) => (answer = r)));
    const opening = d.choose('youtube');
    d.closeDialog();
    answer('https://youtu.be/late');
    await opening;
    expect(d.text).toBe('');
  });

  it('reopens with the draft code of the same provider, not the clipboard', async () => {
    const d = draftWith(async () => 'https://youtu.be/clip');
    await d.choose('youtube');
    d.setText('https://youtu.be/mine');
    expect(d.save()).toBe(true);
    expect(d.draft?.embed_url).toBe('https://www.youtube-nocookie.com/embed/mine');
    d.editCurrent();
    expect(d.text).toBe('https://youtu.be/mine');
    await d.choose('rutube');
    expect(d.text).toBe('');
  });

  it('shows the error texts and keeps the dialog open', async () => {
    const d = draftWith(async () => '');
    d.dialogOpen = true;
    expect(d.save()).toBe(false);
    expect(d.error).toBe('Сначала выбери источник для вставки.');
    await d.choose('rutube');
    expect(d.save()).toBe(false);
    expect(d.error).toBe('Вставьте код или ссылку для выбранного источника.');
    d.setText('https://example.org/video/1');
    expect(d.save()).toBe(false);
    expect([d.error, d.dialogOpen, d.draft]).toEqual(['Это не похоже на ссылку или iframe RuTube.', true, null]);
  });

  it('in edit mode the draft goes to the edited message, not the composer', async () => {
    const edit = { draft: null as HtmlEmbedPayload | null };
    const d = draftWith(async () => '', edit);
    await d.choose('youtube', 'edit');
    d.setText('https://youtu.be/e1');
    expect(d.save()).toBe(true);
    expect(d.draft).toBeNull();
    expect(edit.draft?.title).toBe('YouTube · e1');
  });
});
