// The files half of the chat-data tab: the categories shown, who may do what with a file, and
// the texts of the file actions.
import { formatChatDataBytes } from './chatDataTree';

export interface ChatDataUploadCategory {
  key: string;
  label: string;
  size_bytes: number;
  file_count: number;
}

export interface ChatDataUploadItem {
  file_name: string;
  size_bytes: number;
  modified_at?: string | null;
  storage_backend: 'local' | 's3' | string;
  relative_path: string;
  public_url?: string | null;
  preview_kind?: string | null;
  author?: string | null;
  room_label?: string | null;
  source_type?: string | null;
}

export type UploadAction = 'delete' | 'move-s3' | 'restore-s3';

const FIXED: Array<[string, string]> = [
  ['image', 'Изображения'],
  ['audio', 'Аудио'],
  ['video', 'Видео'],
  ['document', 'Документы'],
  ['archive', 'Архивы'],
  ['other', 'Прочее'],
];

const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/** The six fixed categories with our labels (zero when not listed), then the others by label. */
export function shownCategories(listed: unknown): ChatDataUploadCategory[] {
  const list = (Array.isArray(listed) ? listed : []).filter((c): c is Record<string, unknown> => !!c && typeof c === 'object' && typeof c.key === 'string' && c.key !== '');
  const byKey = new Map(list.map((c) => [String(c.key), c]));
  const fixed = FIXED.map(([key, label]) => ({ key, label, size_bytes: number(byKey.get(key)?.size_bytes), file_count: number(byKey.get(key)?.file_count) }));
  const known = new Set(FIXED.map(([k]) => k));
  const others = list
    .filter((c) => !known.has(String(c.key)))
    .map((c) => ({ key: String(c.key), label: typeof c.label === 'string' && c.label !== '' ? c.label : String(c.key), size_bytes: number(c.size_bytes), file_count: number(c.file_count) }))
    .sort((a, b) => a.label.localeCompare(b.label, 'ru'));
  return [...fixed, ...others];
}

export const isRelocatableUpload = (item: ChatDataUploadItem): boolean => item.source_type === 'chat_voice_relay' || item.source_type === 'smart_attachment';
export const canMoveToS3 = (item: ChatDataUploadItem, owner: boolean): boolean => owner && item.storage_backend === 'local' && isRelocatableUpload(item);
export const canRestoreFromS3 = (item: ChatDataUploadItem, owner: boolean): boolean => owner && item.storage_backend === 's3' && isRelocatableUpload(item);

export function mayRun(action: UploadAction, item: ChatDataUploadItem, owner: boolean): boolean {
  if (action === 'delete') return owner;
  return action === 'move-s3' ? canMoveToS3(item, owner) : canRestoreFromS3(item, owner);
}

interface ActionText {
  path: string;
  title: string;
  lines: string[];
  summary: (answer: Record<string, unknown>) => string;
  fallback: string;
}

const bytes = (v: unknown) => formatChatDataBytes(number(v));

export const ACTIONS: Record<UploadAction, ActionText> = {
  delete: {
    path: '/api/admin/chat-data/uploads/delete',
    title: 'Удалить файл с сервера',
    lines: ['Файл будет удалён с сервера без восстановления. Продолжить?'],
    summary: (a) => `Удалено файлов: ${number(a.deleted_files)}. Освобождено: ${bytes(a.deleted_bytes)}.`,
    fallback: 'Не удалось удалить файл с сервера.',
  },
  'move-s3': {
    path: '/api/admin/chat-data/uploads/move-to-s3',
    title: 'Перенести файл в S3',
    lines: ['Файл будет загружен в приватный S3 и удалён с локального диска сервера.', 'Скачивание для пользователей останется через Corvane API. Продолжить?'],
    summary: (a) => `Перенесено в S3: ${number(a.moved_files)}. Освобождено: ${bytes(a.moved_bytes)}.`,
    fallback: 'Не удалось перенести файл в S3.',
  },
  'restore-s3': {
    path: '/api/admin/chat-data/uploads/move-from-s3',
    title: 'Вернуть файл на диск',
    lines: ['Файл будет скачан из приватного S3 обратно на локальный диск сервера.', 'После успешного восстановления облачная копия будет удалена. Продолжить?'],
    summary: (a) => `Возвращено на диск: ${number(a.restored_files)}. Размер: ${bytes(a.restored_bytes)}.`,
    fallback: 'Не удалось вернуть файл из S3 на диск.',
  },
};

export function actionQuestion(action: UploadAction, item: ChatDataUploadItem): string {
  return [`Файл: ${item.file_name}`, `Размер: ${formatChatDataBytes(item.size_bytes)}`, '', ...ACTIONS[action].lines].join('\n');
}

/** The line under a file's name: size, date, where it lies, who sent it, where, and what made it. */
export function itemMarks(item: ChatDataUploadItem, date: string): string[] {
  const where = item.storage_backend === 's3' ? 'S3' : item.storage_backend === 'local' ? 'локально' : '';
  return [formatChatDataBytes(item.size_bytes), date, where, item.author ?? '', item.room_label ?? '', item.source_type ?? ''].filter((p) => p !== '');
}

export const MOVE_HINT = {
  allowed: 'Перенести файл в приватный S3',
  refused: 'S3-перенос доступен только для локальных голосовых сообщений и файлов из Ctrl+V/перетаскивания',
};
export const RESTORE_HINT = {
  allowed: 'Вернуть файл из S3 на локальный диск',
  refused: 'Возврат доступен только для голосовых сообщений и файлов из Ctrl+V/перетаскивания, которые уже лежат в S3',
};

/** What the preview box holds: "S3" for cloud files; a PDF is never framed, only marked. */
export function previewOf(item: ChatDataUploadItem): 's3' | 'image' | 'audio' | 'video' | 'pdf' | 'file' {
  if (item.storage_backend === 's3') return 's3';
  const kind = item.preview_kind;
  return kind === 'image' || kind === 'audio' || kind === 'video' || kind === 'pdf' ? kind : 'file';
}
