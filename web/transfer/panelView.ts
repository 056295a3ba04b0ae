// What the transfer panel draws: its rows with their texts and buttons, from the running engine.
import { activeTransfers } from './frames';
import { formatTransferCleanupSummary } from './cleanup';
import { countActiveTransferTasks, formatFileSize, formatTransferBadge, getDownloadTasks, getSeedingTasks, getTransferDisplayStateLabel } from './labels';
import type { TransferPanel, TransferTab, PanelPosition } from './panel';
import type { TransferTaskStore } from './taskStore';
import type { TransferTask } from './transferTask';

export type RowAction = 'pause' | 'resume' | 'stop' | 'remove';

export interface RowButton {
  label: string;
  title: string;
  action: RowAction | null;
  disabled?: boolean;
}

export interface TransferRow {
  fileMessageId: number;
  name: string;
  meta: string;
  stateButton: RowButton | null;
  /** Seeding rows only. */
  cleanupSummary: string;
  timerActive: boolean;
  canDelete: boolean;
}

export interface TransferPanelView {
  open: boolean;
  tab: TransferTab;
  position: PanelPosition;
  badge: string;
  downloads: TransferRow[];
  seeding: TransferRow[];
  limitMb: number;
  downloadDir: string;
}

const EMPTY: TransferPanelView = {
  open: false,
  tab: 'downloads',
  position: { x: 24, y: 88 },
  badge: '',
  downloads: [],
  seeding: [],
  limitMb: 0,
  downloadDir: '',
};

function downloadButton(t: TransferTask): RowButton | null {
  switch (t.state) {
    case 'downloading':
      return { label: 'Пауза', title: 'Поставить закачку на паузу', action: 'pause' };
    case 'paused':
    case 'queued':
      return { label: 'Старт', title: 'Запустить закачку', action: 'resume' };
    case 'stalled_no_seed':
      return { label: 'Нет сидов', title: 'Ожидаем появления активного источника', action: null, disabled: true };
    case 'stopped':
      return { label: 'Снова', title: 'Повторно запустить закачку', action: 'resume' };
    default:
      return null;
  }
}

function seedingButton(t: TransferTask): RowButton | null {
  switch (t.state) {
    case 'paused':
    case 'queued':
    case 'stalled_no_seed':
    case 'stopped':
      return { label: t.state === 'stopped' ? 'Снова' : 'Старт', title: 'Запустить или возобновить раздачу', action: 'resume' };
    case 'downloading':
      return { label: 'Пауза', title: 'Поставить передачу на паузу', action: 'pause' };
    default:
      return null;
  }
}

function row(store: TransferTaskStore, panel: TransferPanel, t: TransferTask, seeding: boolean, now: number): TransferRow {
  return {
    fileMessageId: t.fileMessageId,
    name: t.fileName,
    meta: `${formatFileSize(t.fileSizeBytes)} · ${getTransferDisplayStateLabel(store, t)}${t.source === 'auto' ? ' · авто' : ''}`,
    stateButton: seeding ? seedingButton(t) : downloadButton(t),
    cleanupSummary: seeding ? formatTransferCleanupSummary(t, now) : '',
    timerActive: !!t.autoCleanupAt,
    canDelete: seeding ? panel.canDeleteTransferTaskMessage(t) : false,
  };
}

/** The panel's picture; only the open tab's rows are computed in full. */
export function transferPanelView(now = Date.now()): TransferPanelView {
  const active = activeTransfers();
  if (!active) return EMPTY;
  const { panel } = active;
  const store = active.engine.store;
  const downloads = getDownloadTasks(store);
  const seeding = getSeedingTasks(store);
  const base = {
    open: panel.open,
    tab: panel.tab,
    position: panel.position,
    badge: formatTransferBadge(countActiveTransferTasks(store.tasks)),
    limitMb: store.autoLimitMb,
    downloadDir: store.downloadDir,
  };
  if (!panel.open) return { ...base, downloads: [], seeding: [] };
  return {
    ...base,
    downloads: downloads.map((t) => row(store, panel, t, false, now)),
    seeding: seeding.map((t) => row(store, panel, t, true, now)),
  };
}
