// Clean-up timers of shared files: a seeding task can be told to stop sharing after a while,
// optionally delete its local copy, and delete its chat message. The timer is kept with the task,
// so it survives restarts; it fires at the periodic check of a running main window.
import type { ChatMessage } from '$chat/chatMessage';
import type { TransferEngine } from './engine';
import { positiveNumber } from './fileMessage';
import { getSeedingTasks } from './labels';
import type { TransferLifecycle } from './lifecycle';
import type { TransferReceiving } from './receiving';
import { hashKey } from './taskStore';
import type { TransferTask } from './transferTask';
import { normalizeLocalPath } from './constants';

export const AUTO_CLEANUP_CHECK_MS = 15_000;

export type CleanupUnit = 'minutes' | 'hours' | 'days';

const UNIT_MS: Record<CleanupUnit, number> = { minutes: 60_000, hours: 3_600_000, days: 86_400_000 };
const UNIT_WORD: Record<CleanupUnit, string> = { minutes: 'минуты', hours: 'часы', days: 'дни' };

export const normalizeCleanupUnit = (unit: unknown): CleanupUnit => (unit === 'minutes' || unit === 'days' ? unit : 'hours');

/** Milliseconds of an amount in a unit, or null for an amount that is not a finite number above 0. */
export function autoCleanupDelayMs(amount: unknown, unit: unknown): number | null {
  const n = typeof amount === 'number' ? amount : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return null;
  return n * UNIT_MS[normalizeCleanupUnit(unit)];
}

/** The amount field as typed: the first comma is a point, blanks around are ignored, empty is 0. */
export function readCleanupAmount(text: string): number {
  const t = String(text ?? '').replace(',', '.').trim();
  if (t === '') return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
}

const fixed = (n: number, digits: number) => n.toFixed(digits);

/** The line of a seeding row about its timer, computed at every draw. */
export function formatTransferCleanupSummary(task: Pick<TransferTask, 'autoCleanupValue' | 'autoCleanupUnit' | 'autoCleanupAt'>, now = Date.now()): string {
  const value = Number(task.autoCleanupValue);
  if (task.autoCleanupValue === null || !Number.isFinite(value) || value <= 0 || !task.autoCleanupAt) return 'Автоудаление выключено';
  const at = Date.parse(task.autoCleanupAt);
  if (!Number.isFinite(at)) return 'Автоудаление настроено';
  const left = Math.max(0, at - now);
  const m = left / 60_000;
  const h = left / 3_600_000;
  const d = h / 24;
  const unit = normalizeCleanupUnit(task.autoCleanupUnit);
  if (unit === 'days') {
    if (d >= 1) return `Удаление через ${fixed(d, d >= 10 ? 0 : 1)} дн.`;
    return `Удаление через ${fixed(Math.max(h, 0.1), 1)} ч.`;
  }
  if (unit === 'minutes') return m >= 1 ? `Удаление через ${fixed(m, m >= 10 ? 0 : 1)} мин.` : 'Удаление скоро';
  return h >= 1 ? `Удаление через ${fixed(h, h >= 10 ? 0 : 1)} ч.` : 'Удаление скоро';
}

export interface CleanupDialogState {
  open: boolean;
  fileMessageId: number | null;
  amount: string;
  unit: CleanupUnit;
  deleteFile: boolean;
}

const closedDialog = (): CleanupDialogState => ({ open: false, fileMessageId: null, amount: '1', unit: 'hours', deleteFile: false });

export class TransferCleanup {
  dialog: CleanupDialogState = closedDialog();
  private readonly running = new Set<number>();
  /** Tasks whose timer cannot run (no message id): told once per page life in the file's log. */
  private readonly told = new Set<number>();
  /** Messages the clean-up deleted while they were not loaded (their final deletion ends the task). */
  private readonly deletedOutOfView = new Set<number>();

  constructor(
    private readonly e: TransferEngine,
    private readonly receiving: TransferReceiving,
    private readonly lifecycle: TransferLifecycle,
  ) {}

  private update(id: number, change: Partial<TransferTask>): void {
    this.e.store.setStateQuietly(id, change);
  }

  // ---- the dialog --------------------------------------------------------------------------

  openAutoCleanupDialog(fileMessageId: number): void {
    const t = this.e.store.find(fileMessageId);
    if (!t) return;
    const value = Number(t.autoCleanupValue);
    this.dialog = {
      open: true,
      fileMessageId: t.fileMessageId,
      amount: t.autoCleanupValue !== null && Number.isFinite(value) && value > 0 ? String(value) : '1',
      unit: normalizeCleanupUnit(t.autoCleanupUnit),
      deleteFile: t.autoCleanupDeleteFile === true,
    };
    this.e.host.changed();
  }

  closeAutoCleanupDialog(): void {
    this.dialog = closedDialog();
    this.e.host.changed();
  }

  setDialogFields(fields: Partial<Pick<CleanupDialogState, 'amount' | 'unit' | 'deleteFile'>>): void {
    if (!this.dialog.open) return;
    this.dialog = { ...this.dialog, ...fields, unit: normalizeCleanupUnit(fields.unit ?? this.dialog.unit) };
    this.e.host.changed();
  }

  async saveAutoCleanupDialog(): Promise<void> {
    const { fileMessageId, amount: text, unit: rawUnit, deleteFile } = this.dialog;
    if (fileMessageId === null) {
      this.closeAutoCleanupDialog();
      return;
    }
    const amount = readCleanupAmount(text);
    const unit = normalizeCleanupUnit(rawUnit);
    const delay = autoCleanupDelayMs(amount, unit);
    if (delay === null) {
      await this.e.dialog?.confirm('Укажи время больше нуля.', { title: 'Некорректный таймер', kind: 'warning' });
      return;
    }
    this.update(fileMessageId, {
      autoCleanupValue: amount,
      autoCleanupUnit: unit,
      autoCleanupDeleteFile: deleteFile,
      autoCleanupAt: new Date(this.e.now() + delay).toISOString(),
    });
    this.e.addTransferDebugLog(fileMessageId, 'info', `Автоудаление запланировано (${UNIT_WORD[unit]})`);
    this.closeAutoCleanupDialog();
  }

  async cancelAutoCleanup(fileMessageId: number): Promise<void> {
    const t = this.e.store.find(fileMessageId);
    if (!t?.autoCleanupAt) return;
    const yes = (await this.e.dialog?.confirm('Отключить активный таймер удаления для этой раздачи?', { title: 'Отменить таймер', kind: 'warning' })) ?? false;
    if (yes) this.disableAutoCleanup(fileMessageId);
  }

  disableAutoCleanup(fileMessageId: number): void {
    if (!this.e.store.find(fileMessageId)) return;
    this.update(fileMessageId, { autoCleanupAt: null });
    this.e.addTransferDebugLog(fileMessageId, 'info', 'Автоудаление отключено');
  }

  // ---- firing ------------------------------------------------------------------------------

  /** The periodic check: every due timer of the seeding tab, one after another. */
  async runDueAutoCleanups(): Promise<void> {
    const now = this.e.now();
    for (const t of getSeedingTasks(this.e.store)) {
      if (!t.autoCleanupAt) continue;
      const at = Date.parse(t.autoCleanupAt);
      if (!Number.isFinite(at) || at > now) continue;
      await this.runAutoCleanup(t);
    }
  }

  async runAutoCleanup(task: TransferTask): Promise<void> {
    const id = task.fileMessageId;
    if (this.running.has(id)) return;
    this.running.add(id);
    try {
      // The same deletion wherever the message is: the chat's ordinary one, with its 30 seconds
      // to restore. Out of the open room (another room, or the history not loaded yet, as at
      // start-up) it goes by the message's id, and the task leaves when the deletion is final (a
      // message the service no longer has takes the task with it at once).
      const m = this.e.messageOfFile(id);
      const messageId = m ? m.id : positiveNumber(task.messageId);
      if (messageId === null) {
        if (!this.told.has(id)) {
          this.told.add(id);
          this.e.addTransferDebugLog(id, 'warn', 'Автоудаление ждёт: у раздачи нет id сообщения, удалить его можно только из открытой комнаты');
        }
        return;
      }
      await this.receiving.stopTransferTask(id);
      if (task.autoCleanupDeleteFile) await this.deleteLocalFileByTimer(task);
      if (m) await this.e.host.deleteMessageWithRestore?.(m);
      else {
        this.deletedOutOfView.add(messageId);
        const answer = await this.lifecycle.deleteFileMessageById(task, { skipConfirmation: true, notifyIfMessageMissing: false, withRestore: true });
        if (answer !== 'deleted') this.deletedOutOfView.delete(messageId);
      }
      this.e.addTransferDebugLog(id, 'warn', 'Автоудаление запустило удаление торрент-сообщения');
      this.disableAutoCleanup(id);
    } finally {
      this.running.delete(id);
    }
  }

  /**
   * A message deleted for good that was not loaded: when the clean-up deleted it, its task leaves
   * now (a loaded one is forgotten by the chat's own final-deletion step).
   */
  messageDeletedForGood(messageId: unknown): void {
    const mid = positiveNumber(messageId);
    if (mid === null || !this.deletedOutOfView.delete(mid)) return;
    const task = this.e.store.tasks.find((t) => t.messageId === mid);
    if (task) this.lifecycle.forgetFileMessageLocally(task.fileMessageId, { messageId: mid, rememberedPath: task.localFilePath, fileInfoHash: null });
  }

  async deleteLocalFileByTimer(task: TransferTask): Promise<boolean> {
    const id = task.fileMessageId;
    const store = this.e.store;
    const m: ChatMessage | null = this.e.messageOfFile(id);
    const path = normalizeLocalPath(task.localFilePath ?? '') || store.localPathById(id) || (m ? store.localPathOfFileMessage(m) : null);
    if (!path) {
      this.e.addTransferDebugLog(id, 'warn', 'Автоудаление файла пропущено: локальный путь не найден');
      return false;
    }
    try {
      await this.e.native('delete_local_file_path', { path });
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось удалить локальный файл по таймеру:', error);
      this.e.addTransferDebugLog(id, 'error', 'Не удалось удалить локальный файл по таймеру');
      return false;
    }
    store.localPathsById.delete(String(id));
    if (m) {
      const h = hashKey(m.file_info_hash);
      if (h !== '') store.localPathsByHash.delete(h);
    }
    this.update(id, { localFilePath: null, state: 'stopped', progress: 0, downloadSpeedMbps: 0, uploadSpeedMbps: 0 });
    this.e.addTransferDebugLog(id, 'success', 'Локальный файл удалён по таймеру');
    return true;
  }
}
