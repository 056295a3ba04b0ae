// The download folder of files from chat messages as the local-data page's card keeps it: the
// path normalisation of local paths, the stored key, and the card's three actions.
import { invoke } from '$lib/native/core';
import { open } from '$lib/native/plugins/dialog';
import { readText, removeKey, writeKey } from '$shell/storage';

export const DOWNLOAD_DIR_KEY = 'p2p.transfer.download_dir.v1';
export const CHOOSE_TITLE = 'Выберите папку для файлов из сообщений';

/**
 * A local path as the transfer client keeps it: a file URL becomes its decoded path (a foreign
 * host a UNC path), a drive path with forward slashes gets backslashes, and an administrative
 * share of a drive ("\\host\c$\rest") becomes "C:\rest".
 */
export function normalizeLocalPath(input: unknown): string {
  let text = typeof input === 'string' ? input.trim() : '';
  if (text === '') return '';
  if (/^file:\/\//i.test(text)) {
    try {
      const url = new URL(text);
      let path = decodeURIComponent(url.pathname);
      const host = url.hostname;
      if (host !== '' && host.toLowerCase() !== 'localhost') {
        text = `\\\\${host}${path.replace(/\//g, '\\')}`;
      } else {
        if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
        text = path;
      }
    } catch {
      text = text.replace(/^file:\/\//i, '');
    }
  }
  if (/^[A-Za-z]:\//.test(text)) text = text.replace(/\//g, '\\');
  const share = /^\\\\[^\\]+\\([A-Za-z])\$(.*)$/.exec(text);
  if (share) text = `${share[1].toUpperCase()}:\\${share[2].replace(/^\\+/, '')}`;
  return text.trim();
}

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
