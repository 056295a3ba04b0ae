// The local-data page's reset of the local direct-message store: back up, move the files aside,
// then restart the application 700 ms after the success text.
import * as store from './dmLocalStore';
import type { StatusSink } from '$transfer/downloadFolder';

export const RESTART_DELAY_MS = 700;

export class LocalDataReset {
  resetBusy = false;

  constructor(
    private readonly status: StatusSink,
    private readonly changed: () => void = () => {},
    private readonly bridge: Pick<typeof store, 'resetLocalData' | 'restartApp'> = store,
  ) {}

  async reset(): Promise<void> {
    if (this.resetBusy) return;
    this.resetBusy = true;
    this.status('idle', '');
    this.changed();
    let backupPath = '';
    try {
      const result = await this.bridge.resetLocalData();
      const touched = Array.isArray(result.touchedFiles) ? result.touchedFiles : [];
      backupPath = String(result.backupPath ?? '').trim();
      console.info('Локальные ЛС очищены:', { backupPath, touchedFilesCount: touched.length, restartRequired: result.restartRequired });
      const shown = backupPath || 'путь недоступен';
      this.status(
        'success',
        touched.length > 0
          ? `Backup сохранён: ${shown}. Перезапуск приложения...`
          : `Локальные ЛС уже были чистыми. Backup-папка создана: ${shown}. Перезапуск приложения...`,
      );
    } catch (error) {
      console.error('Не удалось очистить локальные ЛС:', error);
      this.status('error', 'Не удалось очистить локальные ЛС. Попробуйте снова.');
      this.resetBusy = false;
      this.changed();
      return;
    }
    this.changed();
    await new Promise((resolve) => setTimeout(resolve, RESTART_DELAY_MS));
    try {
      await this.bridge.restartApp();
    } catch (error) {
      console.error('Не удалось автоматически перезапустить Corvane после очистки ЛС:', error);
      this.status('error', 'Локальные ЛС очищены, но автоперезапуск не сработал. Перезапустите приложение вручную.');
      this.resetBusy = false;
      this.changed();
    }
  }
}
