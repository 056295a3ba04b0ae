import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage, type MemoryStorage } from '$shell/testing/memoryStorage';
import { DownloadFolderCard } from './downloadFolder';
import { DOWNLOAD_DIR_KEY } from './constants';

describe('download folder card', () => {
  let local: MemoryStorage;
  let calls: Array<[string, Record<string, unknown>]>;
  let statuses: Array<[string, string]>;
  let fail: Set<string>;
  let picked: unknown;
  const card = () =>
    new DownloadFolderCard((kind, text) => statuses.push([kind, text]), () => {}, {
      invoke: (async (cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args]);
        if (fail.has(cmd)) throw 'Не удалось создать папку: denied';
        return cmd === 'get_or_create_transfer_download_dir' ? (args.preferredPath ?? 'C:/Users/Ann/Documents/Файлы Корвейна') : null;
      }) as never,
      chooseFolder: async (options) => {
        calls.push(['choose', options as Record<string, unknown>]);
        return picked;
      },
    });

  beforeEach(() => {
    ({ local } = installStorage());
    calls = [];
    statuses = [];
    fail = new Set();
    picked = null;
  });

  it('a first visit creates, stores and shows the standard folder', async () => {
    const c = card();
    await c.init();
    expect(calls).toEqual([['get_or_create_transfer_download_dir', { preferredPath: null }]]);
    expect(c.dir).toBe('C:\\Users\\Ann\\Documents\\Файлы Корвейна');
    expect(local.getItem(DOWNLOAD_DIR_KEY)).toBe(c.dir);
    expect(statuses).toEqual([['success', 'Папка загрузок сброшена на стандартную.']]);
  });

  it('a stored file URL is shown normalised and not prepared again at start', async () => {
    local.setItem(DOWNLOAD_DIR_KEY, 'file:///E:/Загрузки');
    const c = card();
    await c.init();
    expect(c.dir).toBe('E:\\Загрузки');
    expect(calls).toEqual([]);
  });

  it('choosing: cancelled changes nothing; a refused folder keeps the old one', async () => {
    local.setItem(DOWNLOAD_DIR_KEY, 'D:\\old');
    const c = card();
    await c.init();
    await c.chooseDownloadFolder();
    expect(statuses).toEqual([]);
    expect(calls[0]).toEqual(['choose', { title: 'Выберите папку для файлов из сообщений', directory: true, multiple: false, defaultPath: 'D:\\old' }]);
    picked = 'D:/new';
    fail.add('get_or_create_transfer_download_dir');
    await c.chooseDownloadFolder();
    expect(statuses.at(-1)).toEqual(['error', 'Не удалось выбрать папку.']);
    expect(c.dir).toBe('D:\\old');
    fail.clear();
    await c.chooseDownloadFolder();
    expect(statuses.at(-1)).toEqual(['success', 'Папка загрузок файлов из сообщений обновлена.']);
    expect(local.getItem(DOWNLOAD_DIR_KEY)).toBe('D:\\new');
  });

  it('opening prepares the folder first; a failed reset leaves the key removed', async () => {
    local.setItem(DOWNLOAD_DIR_KEY, 'D:\\gone');
    const c = card();
    await c.init();
    await c.openDownloadFolder();
    expect(calls.map((x) => x[0])).toEqual(['get_or_create_transfer_download_dir', 'open_local_folder_with_system']);
    expect(calls[1][1]).toEqual({ path: 'D:\\gone' });
    expect(statuses).toEqual([]);
    fail.add('get_or_create_transfer_download_dir');
    await c.resetDownloadFolder();
    expect(local.getItem(DOWNLOAD_DIR_KEY)).toBeNull();
    expect(c.dir).toBe('D:\\gone');
    expect(statuses.at(-1)).toEqual(['error', 'Не удалось сбросить папку.']);
  });
});
