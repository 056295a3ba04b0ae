// The picture tab's state: the library and the manifest, the selected slot, the chosen picture or
// file and its preview in both windows, and the owner's changes.
import { confirm } from '$lib/native/plugins/dialog';
import { apiPath } from '$shell/rest';
import { applyUiAssetManifest, uiAssetCatalogue, type UiAssetSlot } from '$shell/uiAssets';
import {
  ADMIN_TIMEOUT_MS,
  authHeader,
  broadcastUiAssetPreview,
  clearUiAssetPreviewEverywhere,
  ensureOk,
  failureText,
  fetchWithTimeout,
  idPath,
  readFileAsDataUrl,
} from '../adminApi';
import { TabFeedback } from '../feedback.svelte';
import { SessionSection } from '../sessionSection.svelte';
import { emptyManifest, findPicture, normalizeLibrary, normalizeManifest, withoutExtension, type AdminUiAssetManifest, type UiAssetLibraryItem } from './uiAssetsModel';

const UPLOAD_TIMEOUT_MS = 20_000;

export class UiAssetsSection extends SessionSection {
  readonly feedback = new TabFeedback(2600);

  library = $state.raw<UiAssetLibraryItem[]>([]);
  manifest = $state.raw<AdminUiAssetManifest>(emptyManifest());
  selectedId = $state(uiAssetCatalogue[0].id);
  chosenId = $state('');
  file = $state.raw<File | null>(null);
  name = $state('');
  loading = $state(false);
  busy = $state(false);
  pendingDelete = $state('');

  constructor(private readonly ask: (text: string) => Promise<boolean> = (t) => confirm(t)) {
    super();
  }

  get slot(): UiAssetSlot {
    return uiAssetCatalogue.find((s) => s.id === this.selectedId) ?? uiAssetCatalogue[0];
  }

  picture(id: string): UiAssetLibraryItem | null {
    return findPicture(id, this.library, this.manifest);
  }

  protected reload(): void {
    void this.loadUiAssets();
  }

  private ok(text: string): void {
    this.feedback.ok(text);
  }

  async loadUiAssets(): Promise<void> {
    this.loading = true;
    this.feedback.clear();
    try {
      const manifestReq = (async () => {
        const res = await fetchWithTimeout(apiPath(this.apiUrl, `/api/ui-assets/manifest?ts=${Date.now()}`), { headers: { Accept: 'application/json' } }, ADMIN_TIMEOUT_MS);
        await ensureOk(res, 'Не удалось загрузить назначения картинок');
        return res.json() as Promise<unknown>;
      })();
      const libraryReq = this.owner
        ? (async () => {
            const res = await fetchWithTimeout(apiPath(this.apiUrl, '/api/admin/ui-assets/library'), { headers: authHeader(this.token) }, ADMIN_TIMEOUT_MS);
            await ensureOk(res, 'Не удалось загрузить библиотеку картинок');
            return res.json() as Promise<unknown>;
          })()
        : null;
      const [rawManifest, rawLibrary] = await Promise.all([manifestReq, libraryReq]);
      const manifest = normalizeManifest(rawManifest, this.apiUrl);
      this.manifest = manifest;
      this.library = rawLibrary === null ? manifest.assets : normalizeLibrary(rawLibrary, this.apiUrl);
      applyUiAssetManifest(this.apiUrl, (rawManifest ?? {}) as Record<string, unknown>);
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось загрузить картинки интерфейса.'));
    } finally {
      this.loading = false;
    }
  }

  selectUiAssetSlot(id: string): void {
    this.selectedId = id;
    this.chosenId = this.manifest.assignments.find((e) => e.slot_id === id)?.asset_id ?? '';
    this.file = null;
    this.name = '';
    void clearUiAssetPreviewEverywhere(id);
  }

  async chooseFile(file: File | null): Promise<void> {
    if (!this.owner) return;
    this.file = file;
    this.name = file ? withoutExtension(file.name) : '';
    if (!file) return;
    const slotId = this.slot.id;
    try {
      const source = await readFileAsDataUrl(file);
      await broadcastUiAssetPreview(slotId, source, this.name || file.name);
      this.chosenId = '';
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось открыть предпросмотр файла.'));
    }
  }

  chooseCard(item: UiAssetLibraryItem): void {
    if (!this.owner) return;
    this.chosenId = item.id;
    this.file = null;
    this.name = '';
    void broadcastUiAssetPreview(this.slot.id, item.file_url, item.display_name || item.original_name);
  }

  removePreview(): void {
    this.file = null;
    this.name = '';
    void clearUiAssetPreviewEverywhere(this.slot.id);
  }

  private async post(path: string, body: unknown, label: string): Promise<void> {
    const res = await fetchWithTimeout(
      apiPath(this.apiUrl, path),
      { method: 'POST', headers: { ...authHeader(this.token), 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
      ADMIN_TIMEOUT_MS,
    );
    await ensureOk(res, label);
    await res.json().catch(() => null);
  }

  private async upload(file: File, name: string): Promise<UiAssetLibraryItem> {
    const form = new FormData();
    form.append('display_name', name);
    form.append('file', file);
    const res = await fetchWithTimeout(apiPath(this.apiUrl, '/api/admin/ui-assets/upload'), { method: 'POST', headers: authHeader(this.token), body: form }, UPLOAD_TIMEOUT_MS);
    await ensureOk(res, 'Не удалось загрузить картинку интерфейса');
    return normalizeLibrary([await res.json()], this.apiUrl)[0];
  }

  async applyUiAssetToAll(): Promise<void> {
    if (!this.owner) return;
    this.busy = true;
    this.feedback.clear();
    const slotId = this.slot.id;
    try {
      let pictureId = this.chosenId;
      if (this.file) pictureId = (await this.upload(this.file, this.name.trim() || this.file.name)).id;
      if (!pictureId) {
        this.feedback.fail('Выберите картинку из библиотеки или загрузите новую.');
        return;
      }
      await this.post('/api/admin/ui-assets/assign', { slot_id: slotId, asset_id: pictureId }, 'Не удалось применить картинку для всех');
      await clearUiAssetPreviewEverywhere(slotId);
      this.file = null;
      this.name = '';
      this.chosenId = pictureId;
      await this.loadUiAssets();
      this.ok('Картинка применена для всех клиентов.');
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось применить картинку.'));
    } finally {
      this.busy = false;
    }
  }

  async resetUiAssetSlot(): Promise<void> {
    if (!this.owner) return;
    const slot = this.slot;
    if (!(await this.ask(`Сбросить слот «${slot.title}» на стандартный вариант?`))) return;
    await this.change(
      () => this.post('/api/admin/ui-assets/reset-slot', { slot_id: slot.id }, 'Не удалось сбросить картинку слота'),
      slot.id,
      'Слот сброшен на стандартный вариант.',
      'Не удалось сбросить слот.',
    );
  }

  async makeUiAssetDefault(item: UiAssetLibraryItem): Promise<void> {
    if (!this.owner) return;
    const slot = this.slot;
    const name = item.display_name || item.original_name;
    if (!(await this.ask(`Сделать картинку «${name}» новым стандартом для «${slot.title}»? После этого сброс слота будет возвращать именно её.`))) return;
    await this.change(
      () => this.post('/api/admin/ui-assets/default', { slot_id: slot.id, asset_id: item.id }, 'Не удалось сделать картинку стандартной'),
      slot.id,
      'Новый стандарт слота сохранён.',
      'Не удалось сделать картинку стандартной.',
    );
  }

  /** A reset or a new standard: the slot's choice and preview go, the lists reload. */
  private async change(send: () => Promise<void>, slotId: string, done: string, fallback: string): Promise<void> {
    this.busy = true;
    this.feedback.clear();
    try {
      await send();
      this.chosenId = '';
      this.file = null;
      this.name = '';
      await clearUiAssetPreviewEverywhere(slotId);
      await this.loadUiAssets();
      this.ok(done);
    } catch (error) {
      this.feedback.fail(failureText(error, fallback));
    } finally {
      this.busy = false;
    }
  }

  askDelete(id: string): void {
    this.pendingDelete = id;
    this.feedback.clear();
  }

  async deleteUiAsset(id: string): Promise<void> {
    if (!this.owner || this.pendingDelete !== id) return;
    this.busy = true;
    this.feedback.clear();
    try {
      const res = await fetchWithTimeout(apiPath(this.apiUrl, `/api/admin/ui-assets/library/${idPath(id)}`), { method: 'DELETE', headers: authHeader(this.token) }, ADMIN_TIMEOUT_MS);
      await ensureOk(res, 'Не удалось удалить картинку интерфейса');
      await res.json().catch(() => null);
      if (this.chosenId === id) this.chosenId = '';
      this.pendingDelete = '';
      await clearUiAssetPreviewEverywhere();
      await this.loadUiAssets();
      this.ok('Картинка удалена с сервера.');
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось удалить картинку.'));
    } finally {
      this.busy = false;
    }
  }

  /** Leaving the tab takes every preview away, here and in the main window. */
  dispose(): void {
    void clearUiAssetPreviewEverywhere();
    this.feedback.dispose();
  }
}
