// The download-folder card of the local-data page: the folder of files from chat messages, kept
// under the transfer client's key, and the card's three actions.
import { invoke } from '$lib/native/core';
import { open } from '$lib/native/plugins/dialog';
import { readText, removeKey, writeKey } from '$shell/storage';
import { DOWNLOAD_DIR_KEY, normalizeLocalPath } from './constants';

export const CHOOSE_TITLE = 'Выберите папку для файлов из сообщений';

export type StatusKind = 'idle' | 'success' | 'error';
export type StatusSink = (kind: StatusKind, text: string) => void;

export interface DownloadFolderDeps {
  invoke?: typeof invoke;
  chooseFolder?: (options: { title: string; directory: true; multiple: false; defaultPath?: string }) => Promise<unknown>;
}

/** The card's folder and actions; every action ends in the page's status line. */
export class DownloadFolderCard {
  dir = '';
  private readonly call: typeof invoke;
  private readonly choose: NonNullable<DownloadFolderDeps['chooseFolder']>;

  constructor(
    private readonly status: StatusSink,
    private readonly changed: () => void = () => {},
    deps: DownloadFolderDeps = {},
  ) {
    this.call = deps.invoke ?? invoke;
    this.choose = deps.chooseFolder ?? ((options) => open(options));
  }

  /** Prepares a folder (the preferred one, else the standard one) and keeps what the host answers. */
  async applyDownloadFolder(path?: string | null): Promise<void> {
    const preferred = typeof path === 'string' && path.trim() !== '' ? path.trim() : null;
    const answer = await this.call<string>('get_or_create_transfer_download_dir', { preferredPath: preferred });
    this.dir = normalizeLocalPath(answer);
    if (this.dir !== '') writeKey(DOWNLOAD_DIR_KEY, this.dir);
    this.changed();
  }

  /** The page's start: the stored folder, else the standard one created and stored. */
  async init(): Promise<void> {
    this.dir = normalizeLocalPath(readText(DOWNLOAD_DIR_KEY));
    this.changed();
    if (this.dir === '') await this.resetDownloadFolder();
  }

  async chooseDownloadFolder(): Promise<void> {
    try {
      const options: Parameters<NonNullable<DownloadFolderDeps['chooseFolder']>>[0] = { title: CHOOSE_TITLE, directory: true, multiple: false };
      if (this.dir) options.defaultPath = this.dir;
      const picked = await this.choose(options);
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (typeof chosen !== 'string' || chosen.trim() === '') return;
      await this.applyDownloadFolder(chosen);
      this.status('success', 'Папка загрузок файлов из сообщений обновлена.');
    } catch (error) {
      console.error('Не удалось выбрать папку загрузок файлов из сообщений:', error);
      this.status('error', 'Не удалось выбрать папку.');
    }
  }

  async openDownloadFolder(): Promise<void> {
    try {
      await this.applyDownloadFolder(this.dir);
      await this.call('open_local_folder_with_system', { path: this.dir });
    } catch (error) {
      console.error('Не удалось открыть папку загрузок файлов из сообщений:', error);
      this.status('error', 'Не удалось открыть папку.');
    }
  }

  async resetDownloadFolder(): Promise<void> {
    removeKey(DOWNLOAD_DIR_KEY);
    try {
      await this.applyDownloadFolder(null);
      this.status('success', 'Папка загрузок сброшена на стандартную.');
    } catch (error) {
      console.error('Не удалось сбросить папку загрузок файлов из сообщений:', error);
      this.status('error', 'Не удалось сбросить папку.');
    }
  }
}
