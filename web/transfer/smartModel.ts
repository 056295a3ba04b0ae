// Smart attachments: files a chat message carries that the service itself keeps. What the
// composer, the sending and the receiving share: the records, categories and size limits, the
// MIME types of natively dropped files, the retention policy, the installation's client id and
// the remembered local copies.
import { fileExtensionOf } from './constants';

export type SmartCategory = 'image' | 'audio' | 'video' | 'text' | 'document' | 'archive' | 'other';

/** One attachment as the service sends it; members beyond these are kept as they came. */
export interface SmartAttachment {
  id: number;
  category: string;
  file_name: string;
  file_size_bytes: number;
  mime_type: string | null;
  storage_state: string;
  [member: string]: unknown;
}

export interface SmartDraft {
  id: string;
  file: File | Blob;
  name: string;
  size: number;
  mimeType: string | null;
  category: SmartCategory;
  previewUrl: string | null;
  localPath: string | null;
  source: 'paste' | 'drop';
  /** The service's attachment made for this draft by an earlier, unfinished send. */
  createdAttachmentId?: number | null;
  /** The message an earlier, unfinished send created for this draft, and the draft's place in it. */
  createdIn?: SmartCreatedMessage;
  createdIndex?: number;
  /** Its content reached the service. */
  uploaded?: boolean;
}

/** What the composer held when a message was made of it. */
export interface SmartSentComposer {
  content: string;
  replyId: number | null;
  linkPreviewJson: string | null;
  embedPayloadJson: string | null;
}

/** A message a send created: its id and its attachments' ids by position, as the service answered. */
export interface SmartCreatedMessage {
  messageId: number | null;
  attachmentIds: Array<number | null>;
  composer: SmartSentComposer;
}

export type SmartLocalStateKind = 'queued' | 'downloading' | 'ready' | 'missing' | 'error';

export interface SmartAttachmentLocalState {
  localPath: string | null;
  state: SmartLocalStateKind;
  error: string | null;
  mediaObjectUrl: string | null;
}

export const MIB = 1024 * 1024;
export const SMART_ADMIN_MAX_BYTES = 200 * MIB;
export const SMART_IMAGE_MAX_BYTES = 5 * MIB;
export const SMART_AUDIO_MAX_BYTES = 10 * MIB;
export const SMART_TEXT_MAX_BYTES = 10 * MIB;
export const SMART_DEFAULT_MAX_BYTES = 20 * MIB;

export const CLIENT_INSTANCE_KEY = 'corvane.smart_attachments.client_instance_id.v1';
export const SMART_LOCAL_PATHS_KEY = 'corvane.smart_attachments.local_paths.v1';

const GROUPS: ReadonlyArray<[SmartCategory, readonly string[]]> = [
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'avif']],
  ['audio', ['mp3', 'wav', 'ogg', 'm4a', 'flac', 'aac', 'opus']],
  ['video', ['mp4', 'webm', 'mkv', 'mov', 'avi', 'm4v']],
  ['text', ['txt', 'md', 'csv', 'json', 'log', 'ini', 'toml', 'yaml', 'yml']],
  ['document', ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'rtf']],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz', 'tgz']],
];

export const SMART_CATEGORY_LABELS: Record<SmartCategory, string> = {
  image: 'картинка',
  audio: 'аудио',
  video: 'видео',
  text: 'текст',
  document: 'документ',
  archive: 'архив',
  other: 'файл',
};

export function smartAttachmentCategoryOf(mimeType: string | null | undefined, fileName: string): SmartCategory {
  const mime = String(mimeType ?? '').split(';')[0].trim().toLowerCase();
  if (mime.startsWith('image/')) return 'image';
  if (mime.startsWith('audio/')) return 'audio';
  if (mime.startsWith('video/')) return 'video';
  if (mime.startsWith('text/')) return 'text';
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).trim().toLowerCase();
  if (ext === '') return 'other';
  for (const [category, list] of GROUPS) if (list.includes(ext)) return category;
  return 'other';
}

export function smartAttachmentSizeLimit(category: string, role: string | null | undefined): number {
  if (role === 'admin' || role === 'super-admin') return SMART_ADMIN_MAX_BYTES;
  if (category === 'image') return SMART_IMAGE_MAX_BYTES;
  if (category === 'audio') return SMART_AUDIO_MAX_BYTES;
  if (category === 'text') return SMART_TEXT_MAX_BYTES;
  return SMART_DEFAULT_MAX_BYTES;
}

export function fitsSmartLimit(draft: Pick<SmartDraft, 'size' | 'category'>, role: string | null | undefined): boolean {
  return draft.size > 0 && draft.size <= smartAttachmentSizeLimit(draft.category, role);
}

export function hasSmartDraftPreview(draft: Pick<SmartDraft, 'size' | 'category'>): boolean {
  return draft.category === 'image' && draft.size <= SMART_IMAGE_MAX_BYTES;
}

const DROPPED_MIME: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  m4a: 'audio/mp4',
  flac: 'audio/flac',
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  txt: 'text/plain',
  md: 'text/plain',
  csv: 'text/plain',
  log: 'text/plain',
  json: 'application/json',
  pdf: 'application/pdf',
};

export function mimeTypeForDroppedName(name: string): string {
  const ext = (fileExtensionOf(name) ?? '').toLowerCase();
  return DROPPED_MIME[ext] ?? 'application/octet-stream';
}

function readList(value: unknown): unknown[] | null {
  if (Array.isArray(value)) return value;
  if (typeof value !== 'string' || value.trim() === '') return null;
  try {
    const parsed = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** The message's attachment records (those with a positive id), or an empty list. */
export function readSmartAttachments(m: { smart_attachments?: unknown; smart_attachments_json?: unknown } | null | undefined): SmartAttachment[] {
  if (!m) return [];
  const list = Array.isArray(m.smart_attachments) ? m.smart_attachments : (readList(m.smart_attachments_json) ?? []);
  const out: SmartAttachment[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue;
    const a = raw as Record<string, unknown>;
    const id = Number(a.id);
    if (!Number.isFinite(id) || id <= 0) continue;
    out.push({
      ...a,
      id,
      category: typeof a.category === 'string' ? a.category : 'other',
      file_name: typeof a.file_name === 'string' ? a.file_name : '',
      file_size_bytes: Number.isFinite(Number(a.file_size_bytes)) ? Number(a.file_size_bytes) : 0,
      mime_type: typeof a.mime_type === 'string' ? a.mime_type : null,
      storage_state: typeof a.storage_state === 'string' ? a.storage_state : '',
    });
  }
  return out;
}

const RANKS: Record<string, number> = { novice: 1, member: 2, moderator: 3, admin: 4, 'super-admin': 5 };
export const roleRank = (role: string | null | undefined) => (role === null || role === undefined || role === '' ? 1 : (RANKS[role] ?? 0));

export type RetentionPolicy = { permanent: true } | { permanent: false; maxDays: number; initialDays: number; allowPermanent: boolean };

export function retentionPolicy(drafts: ReadonlyArray<Pick<SmartDraft, 'category'>>, role: string | null | undefined): RetentionPolicy {
  if (drafts.some((d) => d.category === 'text')) return { permanent: true };
  const maxDays = roleRank(role) >= 3 ? 365 : 31;
  return { permanent: false, maxDays, initialDays: Math.min(30, maxDays), allowPermanent: role === 'super-admin' };
}

const VALID_INSTANCE = /^[A-Za-z0-9_.:-]{1,128}$/;

function randomUuid(): string | null {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  return typeof c?.randomUUID === 'function' ? c.randomUUID() : null;
}

/** This installation's id towards the service's download receipts (made and stored once). */
export function readClientInstanceId(storage: Storage | null): string {
  if (!storage) return 'cv-browser-unavailable';
  let stored: string | null;
  try {
    stored = storage.getItem(CLIENT_INSTANCE_KEY);
  } catch {
    return 'cv-browser-unavailable';
  }
  const trimmed = (stored ?? '').trim();
  if (VALID_INSTANCE.test(trimmed)) return trimmed;
  const uuid = randomUuid();
  const id = uuid ? `cv-${uuid}` : `cv-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
  try {
    storage.setItem(CLIENT_INSTANCE_KEY, id);
  } catch {
    /* kept for this page only */
  }
  return id;
}

/** A new draft id. */
export function newDraftId(): string {
  return randomUuid() ?? `smart-attachment-${Date.now()}-${Math.random().toString(16).slice(2, 10)}`;
}

/** The remembered local copies by attachment id; the in-memory map is the truth after load. */
export class SmartLocalPaths {
  map: Record<string, string> = {};

  constructor(private readonly storage: () => Storage | null) {}

  load(): Record<string, string> {
    this.map = {};
    let raw: string | null = null;
    try {
      raw = this.storage()?.getItem(SMART_LOCAL_PATHS_KEY) ?? null;
    } catch {
      raw = null;
    }
    if (!raw) return this.map;
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return this.map;
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return this.map;
    for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) {
      const id = Number(k);
      if (!Number.isFinite(id) || id <= 0 || typeof v !== 'string' || v.trim() === '') continue;
      this.map[k] = v.trim();
    }
    return this.map;
  }

  get(id: number): string | null {
    return this.map[String(id)] ?? null;
  }

  private write(): void {
    try {
      this.storage()?.setItem(SMART_LOCAL_PATHS_KEY, JSON.stringify(this.map));
    } catch {
      /* the in-memory map still changes */
    }
  }

  set(id: number, path: string): Record<string, string> {
    if (!Number.isFinite(id) || id <= 0 || typeof path !== 'string' || path.trim() === '') return this.map;
    this.map = { ...this.map, [String(id)]: path.trim() };
    this.write();
    return this.map;
  }

  remove(id: number): Record<string, string> {
    if (!Number.isFinite(id) || id <= 0 || !(String(id) in this.map)) return this.map;
    const next = { ...this.map };
    delete next[String(id)];
    this.map = next;
    this.write();
    return this.map;
  }
}

/** The day wording of a count ("1 день", "3 дня", "12 дней"). */
export function dayWord(n: number): string {
  const m100 = n % 100;
  const m10 = n % 10;
  if (m100 >= 11 && m100 <= 14) return `${n} дней`;
  if (m10 === 1) return `${n} день`;
  if (m10 >= 2 && m10 <= 4) return `${n} дня`;
  return `${n} дней`;
}
