// What the transfer list shows, derived from the tasks each time: the two tabs, the state labels,
// the file card's lines and buttons, sizes and speeds, the badge, and the automatic-download test.
import type { ChatMessage } from '$chat/chatMessage';
import { formatFileSize } from '$chat/composer';
import { normalizeLocalPath } from './constants';
import { positiveNumber, type FileMessageLike } from './fileMessage';
import { readLimitMb, type TransferTaskStore } from './taskStore';
import { getTransferStateLabel, type TransferTask } from './transferTask';

export { formatFileSize };

export function taskFileKnown(store: TransferTaskStore, t: TransferTask): boolean {
  return normalizeLocalPath(t.localFilePath) !== '' || store.localPathById(t.fileMessageId) !== null;
}

export function getTransferDisplayStateLabel(store: TransferTaskStore, t: TransferTask): string {
  if (t.state === 'completed' && t.source === 'manual' && taskFileKnown(store, t)) return 'Раздаётся';
  return getTransferStateLabel(t.state);
}

export function isSeedingTask(store: TransferTaskStore, t: TransferTask): boolean {
  return taskFileKnown(store, t) || t.state === 'completed';
}

export const getSeedingTasks = (store: TransferTaskStore) => store.tasks.filter((t) => isSeedingTask(store, t));
export const getDownloadTasks = (store: TransferTaskStore) => store.tasks.filter((t) => !isSeedingTask(store, t));

export function countActiveTransferTasks(tasks: readonly TransferTask[]): number {
  return tasks.filter((t) => t.state === 'queued' || t.state === 'downloading' || t.state === 'paused' || t.state === 'stalled_no_seed').length;
}

export function formatTransferBadge(count: number): string {
  if (!(count > 0)) return '';
  return count > 99 ? '99+' : String(count);
}

export function formatTransferSpeed(value: unknown): string {
  const n = Number(value);
  const v = Number.isFinite(n) && n > 0 ? n : 0;
  if (v >= 1024) return `${(v / 1024).toFixed(2)} GB/s`;
  if (v >= 1) return `${v.toFixed(v >= 10 ? 1 : 2)} MB/s`;
  const w = v * 1024;
  if (w < 1) return '0 KB/s';
  return `${w.toFixed(w >= 10 ? 0 : 1)} KB/s`;
}

export function getTransferToggleLabel(t: TransferTask | null): string {
  switch (t?.state) {
    case 'downloading':
      return 'Пауза';
    case 'paused':
    case 'queued':
      return 'Старт';
    case 'stalled_no_seed':
      return 'Нет сидов';
    case 'stopped':
      return 'Снова';
    default:
      return '';
  }
}

export function getFileCardTransferLine(store: TransferTaskStore, m: FileMessageLike): string {
  const t = store.findForMessage(m);
  if (!t) return '';
  if (store.localPathOfFileMessage(m) && t.state === 'completed') return '';
  const p = Math.round(Number.isFinite(Number(t.progress)) ? Number(t.progress) : 0);
  const label = getTransferDisplayStateLabel(store, t);
  return t.state === 'downloading' || t.state === 'completed' || t.state === 'stalled_no_seed' ? `${label} · ${p}%` : label;
}

export function getFileCardSpeedLine(store: TransferTaskStore, m: FileMessageLike): string {
  const t = store.findForMessage(m);
  // A complete file shows no speeds: what it still uploads is the seeding's business.
  if (!t || !['downloading', 'paused', 'stalled_no_seed'].includes(t.state)) return '';
  return `↓ ${formatTransferSpeed(t.downloadSpeedMbps)} · ↑ ${formatTransferSpeed(t.uploadSpeedMbps)}`;
}

const PRIMARY: Record<string, [string, string]> = {
  completed: ['Скачать снова', 'Скачать файл заново'],
  paused: ['Продолжить', 'Продолжить загрузку'],
  stopped: ['Снова', 'Запустить задачу заново'],
  stalled_no_seed: ['Ожидание сидов', 'Нет активных сидов, ожидаем источник'],
  downloading: ['В загрузках', 'Открыть панель раздач и загрузок'],
  queued: ['В очереди', 'Открыть панель раздач и загрузок'],
};

function primary(store: TransferTaskStore, m: FileMessageLike): [string, string] {
  if (store.localPathOfFileMessage(m)) return ['Открыть', 'Открыть файл'];
  const t = store.findForMessage(m);
  if (!t) return ['Скачать', 'Добавить файл в очередь загрузок/раздач'];
  return PRIMARY[t.state] ?? PRIMARY.queued;
}

export const getFileCardPrimaryLabel = (store: TransferTaskStore, m: FileMessageLike) => primary(store, m)[0];
export const getFileCardPrimaryTitle = (store: TransferTaskStore, m: FileMessageLike) => primary(store, m)[1];

export function getAutoDownloadLimitBytes(limitMb: unknown): number {
  return Math.round(readLimitMb(limitMb) * 1024 * 1024);
}

export function fitsAutoDownloadLimit(limitMb: unknown, m: FileMessageLike, ownUserId: string): boolean {
  const limit = getAutoDownloadLimitBytes(limitMb);
  if (!(limit > 0)) return false;
  const id = positiveNumber(m.file_message_id);
  const size = Number(m.file_size_bytes);
  if (id === null || m.file_size_bytes === null || !Number.isFinite(size) || size <= 0) return false;
  const author = m.user_id === null || m.user_id === undefined ? '' : String(m.user_id);
  if (ownUserId !== '' && author === ownUserId) return false;
  return size <= limit;
}

/** The card's type label: the extension, else the name's, else "FILE". */
export function fileTypeLabel(m: Pick<ChatMessage, 'file_ext' | 'file_name'>): string {
  const ext = String(m.file_ext ?? '').trim().toUpperCase();
  if (ext) return ext;
  const name = String(m.file_name ?? '');
  const dot = name.lastIndexOf('.');
  if (dot >= 0 && dot < name.length - 1) return name.slice(dot + 1).toUpperCase();
  return 'FILE';
}
