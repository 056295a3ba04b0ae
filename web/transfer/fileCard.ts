// The file card of a chat message: everything it shows, derived from the message, its task, its
// known local path and its debug lines, and the actions of its buttons. The reply preview's static
// card is built here too, as escaped text.
import type { ChatMessage } from '$chat/chatMessage';
import { formatFileSize } from '$chat/composer';
import { readVoiceMetadata } from '$voice/frames';
import { isEngineStepLine, transferTimeStamp, type TransferDebugEntry } from './debugLog';
import { activeTransfers } from './frames';
import { positiveNumber } from './fileMessage';
import {
  fileTypeLabel,
  getFileCardPrimaryLabel,
  getFileCardPrimaryTitle,
  getFileCardSpeedLine,
  getFileCardTransferLine,
  getTransferToggleLabel,
} from './labels';
import type { TransferState } from './transferTask';

export interface FileCardStateButton {
  label: string;
  title: string;
  disabled: boolean;
  action: 'pause' | 'resume' | null;
}

export interface FileCardView {
  fileMessageId: number;
  name: string;
  nameTitle: string;
  meta: string;
  transferLine: string;
  debugLines: Array<{ id: string; level: string; time: string; text: string }>;
  swarmLine: string;
  speedLine: string;
  hasTask: boolean;
  stateButton: FileCardStateButton | null;
  folderPath: string | null;
  primaryLabel: string;
  primaryTitle: string;
}

/** Whether a message shows the file card (a file message that is not a voice message). */
export function showsFileCard(m: ChatMessage): boolean {
  return positiveNumber(m.file_message_id) !== null && readVoiceMetadata(m.file_torrent_meta_json) === null;
}

const STATE_BUTTONS: Partial<Record<TransferState, Omit<FileCardStateButton, 'label'>>> = {
  downloading: { title: 'Поставить передачу на паузу', disabled: false, action: 'pause' },
  paused: { title: 'Запустить передачу', disabled: false, action: 'resume' },
  queued: { title: 'Запустить передачу', disabled: false, action: 'resume' },
  stalled_no_seed: { title: 'Ожидаем появления активного сида', disabled: true, action: null },
  stopped: { title: 'Запустить передачу заново', disabled: false, action: 'resume' },
};

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The newest three lines of the file's log that tell the member something (oldest of them first). */
export function fileCardDebugLines(m: ChatMessage): TransferDebugEntry[] {
  const id = positiveNumber(m.file_message_id);
  const t = activeTransfers();
  if (id === null || !t) return [];
  return t.engine.debug.entriesOf(id).filter((e) => !isEngineStepLine(e)).slice(-3);
}

export function fileCardView(m: ChatMessage): FileCardView {
  const id = positiveNumber(m.file_message_id) ?? 0;
  const name = m.file_name.trim();
  const t = activeTransfers();
  const store = t?.engine.store ?? null;
  const path = store?.localPathOfFileMessage(m) ?? null;
  const task = store?.findForMessage(m) ?? null;
  const stateSpec = task ? STATE_BUTTONS[task.state] : undefined;
  return {
    fileMessageId: id,
    name: m.file_name || 'Файл без названия',
    nameTitle: `${name || 'Файл'}\n${path ?? 'Путь не сохранён'}`,
    meta: `${fileTypeLabel(m)} · ${formatFileSize(m.file_size_bytes)}`,
    transferLine: store ? getFileCardTransferLine(store, m) : '',
    debugLines: fileCardDebugLines(m).map((e) => ({ id: e.id, level: e.level, time: transferTimeStamp(e.at), text: e.text })),
    swarmLine: `S ${count(m.file_seeds)} / P ${count(m.file_peers)}`,
    speedLine: store ? getFileCardSpeedLine(store, m) : '',
    hasTask: task !== null,
    stateButton: stateSpec ? { label: getTransferToggleLabel(task), ...stateSpec } : null,
    folderPath: t?.lifecycle.fileCardFolderPath(m) ?? null,
    primaryLabel: store ? getFileCardPrimaryLabel(store, m) : 'Скачать',
    primaryTitle: store ? getFileCardPrimaryTitle(store, m) : 'Добавить файл в очередь загрузок/раздач',
  };
}

export async function runFileCardAction(m: ChatMessage, action: 'pause' | 'resume' | 'stop' | 'folder' | 'primary'): Promise<void> {
  const t = activeTransfers();
  const id = positiveNumber(m.file_message_id);
  if (!t || id === null) return;
  switch (action) {
    case 'pause':
      return t.receiving.pauseTransferTask(id);
    case 'resume':
      return t.receiving.resumeTransferTask(id);
    case 'stop':
      return t.receiving.stopTransferTask(id);
    case 'folder':
      await t.lifecycle.openFileCardFolder(m);
      return;
    case 'primary':
      return t.lifecycle.runFileCardPrimaryAction(m);
  }
}
