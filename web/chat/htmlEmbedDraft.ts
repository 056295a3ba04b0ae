// The composer's HTML+ attachment: the provider chooser, the paste dialog with its clipboard fill,
// and the draft it leaves for the composer ("new") or for the message being edited ("edit").
import { clipboardMatchesProvider, prepareHtmlEmbed, type HtmlEmbedPayload } from './editor/htmlEmbed';

export type EmbedDialogMode = 'new' | 'edit';

export interface EmbedDraftDeps {
  changed(): void;
  readClipboard(): Promise<string>;
  /** The draft of the message being edited, and where a saved edit draft goes (the edit form's). */
  editDraft?(): HtmlEmbedPayload | null;
  setEditDraft?(draft: HtmlEmbedPayload): void;
  log?: Pick<Console, 'warn'>;
}

export class HtmlEmbedDraft {
  draft: HtmlEmbedPayload | null = null;
  chooserOpen = false;
  dialogOpen = false;
  mode: EmbedDialogMode = 'new';
  provider = '';
  text = '';
  error = '';
  hint = '';
  private opening = 0;

  constructor(private readonly deps: EmbedDraftDeps) {}

  toggleChooser(mode: EmbedDialogMode = 'new'): void {
    this.chooserOpen = !this.chooserOpen;
    this.mode = mode;
    this.deps.changed();
  }

  closeChooser(): void {
    if (!this.chooserOpen) return;
    this.chooserOpen = false;
    this.deps.changed();
  }

  private currentDraft(): HtmlEmbedPayload | null {
    return this.mode === 'edit' ? (this.deps.editDraft?.() ?? null) : this.draft;
  }

  /** A provider chosen: the dialog opens with the draft's code, else matching clipboard text. */
  async choose(provider: string, mode: EmbedDialogMode = this.mode): Promise<void> {
    this.mode = mode;
    this.chooserOpen = false;
    this.dialogOpen = true;
    this.provider = provider;
    this.error = '';
    this.hint = '';
    const current = this.currentDraft();
    this.text = current && current.provider === provider && current.raw_html ? current.raw_html : '';
    const opening = ++this.opening;
    this.deps.changed();
    if (this.text !== '') return;
    let clip = '';
    try {
      clip = String((await this.deps.readClipboard()) ?? '').trim();
    } catch (error) {
      (this.deps.log ?? console).warn('⚠️ Не удалось прочитать HTML+ код из буфера обмена:', error);
      return;
    }
    // The member may have closed the dialog, picked another provider or pasted meanwhile.
    if (opening !== this.opening || !this.dialogOpen || this.text !== '') return;
    if (clip !== '' && clipboardMatchesProvider(provider, clip)) {
      this.text = clip;
      this.hint = 'Код автоматически вставлен из буфера обмена.';
      this.deps.changed();
    }
  }

  /** "Изменить" of a draft card: the dialog again with the draft's provider and code. */
  editCurrent(mode: EmbedDialogMode = 'new'): void {
    this.mode = mode;
    const current = this.currentDraft();
    if (current) void this.choose(current.provider, mode);
  }

  setText(text: string): void {
    this.text = text;
    this.error = '';
    this.deps.changed();
  }

  /** "Сохранить черновик": the prepared record becomes the draft; the dialog closes. */
  save(): boolean {
    if (!this.provider) {
      this.error = 'Сначала выбери источник для вставки.';
    } else if (this.text.trim() === '') {
      this.error = 'Вставьте код или ссылку для выбранного источника.';
    } else {
      const result = prepareHtmlEmbed(this.provider, this.text);
      if (result.payload) {
        if (this.mode === 'edit') this.deps.setEditDraft?.(result.payload);
        else this.draft = result.payload;
        this.dialogOpen = false;
        this.error = '';
        this.deps.changed();
        return true;
      }
      this.error = result.error || 'Не удалось подготовить HTML-вставку.';
    }
    this.deps.changed();
    return false;
  }

  closeDialog(): void {
    this.opening++;
    this.dialogOpen = false;
    this.deps.changed();
  }

  /** "Убрать": no draft, chooser and dialog closed. */
  remove(): void {
    this.draft = null;
    this.chooserOpen = false;
    this.dialogOpen = false;
    this.opening++;
    this.deps.changed();
  }

  /** After a send. */
  clearAfterSend(): void {
    if (this.draft === null) return;
    this.draft = null;
    this.deps.changed();
  }
}
