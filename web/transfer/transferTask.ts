// One file message's transfer task: its states and their labels, and a stored task read back
// field by field.
import { normalizeLocalPath } from './constants';

export const TRANSFER_STATES = ['queued', 'downloading', 'paused', 'completed', 'stopped', 'stalled_no_seed'] as const;
export type TransferState = (typeof TRANSFER_STATES)[number];
export type TransferSource = 'manual' | 'auto';

export interface TransferTask {
  fileMessageId: number;
  messageId: number;
  fileName: string;
  fileSizeBytes: number;
  state: TransferState;
  progress: number;
  uploadedBytes: number;
  downloadSpeedMbps: number;
  uploadSpeedMbps: number;
  updatedAt: string;
  source: TransferSource;
  localFilePath: string | null;
  autoCleanupValue: number | null;
  autoCleanupUnit: 'minutes' | 'hours' | 'days';
  autoCleanupAt: string | null;
  autoCleanupDeleteFile: boolean;
}

const LABELS: Record<TransferState, string> = {
  queued: 'В очереди',
  downloading: 'Скачивается',
  paused: 'Пауза',
  completed: 'Готово',
  stopped: 'Остановлено',
  stalled_no_seed: 'Ожидание источника',
};

export function getTransferStateLabel(state: unknown): string {
  return LABELS[state as TransferState] ?? LABELS.queued;
}

export const nonNegative = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) && n >= 0 ? n : 0;
};
export const clampPercent = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
};

export function readTask(raw: unknown, now: string): TransferTask | null {
  if (!raw || typeof raw !== 'object') return null;
  const t = raw as Record<string, unknown>;
  const id = Number(t.fileMessageId);
  if (t.fileMessageId === null || t.fileMessageId === '' || !Number.isFinite(id)) return null;
  const name = typeof t.fileName === 'string' && t.fileName.trim() !== '' ? t.fileName : `Файл #${id}`;
  const state = (TRANSFER_STATES as readonly string[]).includes(t.state as string) ? (t.state as TransferState) : 'queued';
  const path = typeof t.localFilePath === 'string' && t.localFilePath.trim() !== '' ? normalizeLocalPath(t.localFilePath) || null : null;
  const cleanupValue = Number(t.autoCleanupValue);
  const unit = t.autoCleanupUnit === 'minutes' || t.autoCleanupUnit === 'days' ? t.autoCleanupUnit : 'hours';
  return {
    fileMessageId: id,
    messageId: Number.isFinite(Number(t.messageId)) ? Number(t.messageId) : 0,
    fileName: name,
    fileSizeBytes: Number.isFinite(Number(t.fileSizeBytes)) ? Number(t.fileSizeBytes) : 0,
    state,
    progress: clampPercent(t.progress),
    uploadedBytes: nonNegative(t.uploadedBytes),
    downloadSpeedMbps: nonNegative(t.downloadSpeedMbps),
    uploadSpeedMbps: nonNegative(t.uploadSpeedMbps),
    updatedAt: typeof t.updatedAt === 'string' && t.updatedAt.trim() !== '' ? t.updatedAt : now,
    source: t.source === 'auto' ? 'auto' : 'manual',
    localFilePath: path,
    autoCleanupValue: t.autoCleanupValue !== null && Number.isFinite(cleanupValue) && cleanupValue >= 0 ? cleanupValue : null,
    autoCleanupUnit: unit,
    autoCleanupAt: typeof t.autoCleanupAt === 'string' && t.autoCleanupAt.trim() !== '' ? t.autoCleanupAt : null,
    autoCleanupDeleteFile: t.autoCleanupDeleteFile === true,
  };
}
