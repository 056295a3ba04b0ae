// The transfer engine's storage keys, limits and timings, and the one canonical form of local paths.
// Windows paths (drive letters, UNC shares, file URLs) become backslash paths; a path that begins
// with "/" is a POSIX path and keeps "/" as its only separator, also when a name holds a backslash.
import { answerBytes, invoke, invokeBytes } from '$lib/native';
import { stat } from '$lib/native/plugins/fs';

export const TASKS_KEY = 'p2p.transfer.tasks.v1';
export const LOCAL_PATHS_KEY = 'p2p.transfer.local_paths.v1';
export const LOCAL_PATHS_BY_HASH_KEY = 'p2p.transfer.local_paths_by_hash.v1';
export const DEBUG_LOGS_KEY = 'p2p.transfer.debug_logs.v1';
export const AUTO_LIMIT_KEY = 'p2p.transfer.auto_limit_mb.v1';
export const DOWNLOAD_DIR_KEY = 'p2p.transfer.download_dir.v1';

export const INLINE_PAYLOAD_MAX_BYTES = 20 * 1024 * 1024;
export const RELAY_PAYLOAD_MAX_BYTES = 4 * 1024 * 1024 * 1024 * 1024;
export const TRANSFER_DEBUG_LINES_PER_FILE = 24;
export const TRANSFER_TEXT_MAX_CHARS = 140;
export const TRANSFER_DEBUG_REPEAT_MERGE_MS = 4000;
export const P2P_BOOTSTRAP_WAIT_MS = 30_000;
export const P2P_BOOTSTRAP_STEP_MS = 900;
export const P2P_STALL_MS = 8000;
export const TRANSFER_STATUS_POLL_MS = 1500;
export const P2P_ANNOUNCE_MIN_INTERVAL_MS = 6000;
/** The longest wait between two unforced announces of a file the service keeps refusing. */
export const P2P_ANNOUNCE_MAX_BACKOFF_MS = 300_000;
/** A download without data asks for its peers again: first after this long, then twice as late each time, up to the max. */
export const P2P_PEERS_RETRY_FIRST_MS = 3000;
export const P2P_PEERS_RETRY_MAX_MS = 60_000;
export const TRANSFER_PANEL_WIDTH_PX = 700;
export const TRANSFER_PANEL_HEIGHT_PX = 520;
export const P2P_INITIAL_PEERS_MAX = 64;
export const PEER_STATE_MIN_INTERVAL_MS = 1200;
export const PEER_STATE_REPEAT_MS = 8000;
export const PEER_STATE_PROGRESS_EPSILON = 0.01;
export const TRANSFER_CACHE_DIR_NAME = 'Corvane_P2P_Cache';

const DRIVE_SLASH = /^[A-Za-z]:\//;

function asText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value);
}

/** \\host\c$\rest → C:\rest; other paths unchanged (trimmed). */
export function adminShareToDrivePath(path: string): string {
  const p = asText(path).trim();
  if (!p.startsWith('\\\\')) return p;
  const m = /^\\\\[^\\]+\\([A-Za-z])\$?(?:\\(.*))?$/s.exec(p);
  if (!m) return p;
  const rest = (m[2] ?? '').replace(/^\\+/, '');
  return `${m[1].toUpperCase()}:\\${rest}`;
}

function fromFileUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return text.replace(/^file:\/\//i, '');
  }
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    path = url.pathname;
  }
  if (/^\/[A-Za-z]:\//.test(path)) path = path.slice(1);
  const host = url.hostname;
  if (host && host.toLowerCase() !== 'localhost') return `\\\\${host}${path.replace(/\//g, '\\')}`;
  return path;
}

/** The canonical form of a local path, or empty text when there is none. */
export function normalizeLocalPath(value: unknown): string {
  let p = asText(value).trim();
  if (p === '') return '';
  if (/^file:\/\//i.test(p)) p = fromFileUrl(p);
  if (DRIVE_SLASH.test(p)) p = p.replace(/\//g, '\\');
  return adminShareToDrivePath(p).trim();
}

function isPosix(path: string): boolean {
  return path.startsWith('/');
}

/** The last segment of a path; empty when it ends with a separator. */
export function pathBaseName(path: unknown): string {
  const p = asText(path);
  const parts = isPosix(p) ? p.split('/') : p.replace(/\\/g, '/').split('/');
  return parts[parts.length - 1] ?? '';
}

/** The extension in lower case, or null. */
export function fileExtensionOf(name: unknown): string | null {
  const n = asText(name).trim();
  const dot = n.lastIndexOf('.');
  if (dot < 0 || dot === n.length - 1) return null;
  return n.slice(dot + 1).toLowerCase();
}

function cleanSegment(segment: unknown): string {
  return asText(segment)
    .trim()
    .replace(/[\\/]+/g, '_')
    .replace(/[:*?"<>|]+/g, '_');
}

export function joinLocalPath(base: unknown, ...segments: unknown[]): string {
  const root = normalizeLocalPath(base);
  if (root === '') return '';
  const sep = !isPosix(root) && root.includes('\\') ? '\\' : '/';
  const trimmedRoot = root.replace(/[\\/]+$/, '') || (isPosix(root) ? '' : root);
  const parts = segments.map(cleanSegment).filter((s) => s !== '');
  if (parts.length === 0) return root;
  return normalizeLocalPath([trimmedRoot, ...parts].join(sep));
}

/** The working folder of one download: <folder>/Corvane_P2P_Cache/file-<id>. */
export function transferWorkingDir(downloadDir: unknown, fileMessageId: unknown): string {
  const id = Number(fileMessageId);
  if (!Number.isFinite(id) || id <= 0) return normalizeLocalPath(downloadDir);
  return joinLocalPath(downloadDir, TRANSFER_CACHE_DIR_NAME, `file-${id}`);
}

/** The folder of a path (without trailing separators), or null. */
export function folderOfPath(path: unknown): string | null {
  const p = normalizeLocalPath(path).replace(/(.)[\\/]+$/, '$1');
  if (p === '') return null;
  const at = isPosix(p) ? p.lastIndexOf('/') : Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
  if (at < 0) return null;
  if (at === 0) return p.slice(0, 1);
  return p.slice(0, at);
}

export type NativeInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export const nativeInvoke: NativeInvoke = (cmd, args) => invoke(cmd, args ?? {});

/**
 * The answer of a command that answers bytes. Through the bridge itself it arrives as bytes (a
 * large one without a list of numbers in between); a test double's list is turned into bytes.
 */
export async function nativeBytes(native: NativeInvoke, cmd: string, args: Record<string, unknown>): Promise<Uint8Array> {
  if (native === nativeInvoke) return invokeBytes(cmd, args);
  return answerBytes(cmd, await native(cmd, args));
}

export interface LocalFileInfo {
  name: string;
  size: number;
}

/** Name and size of a local file; never fails (base name and 0 when nothing can read it). */
export async function readLocalFileMetadata(
  path: unknown,
  native: NativeInvoke = nativeInvoke,
  statFile: (p: string) => Promise<{ size: number }> = stat,
  log: Pick<Console, 'warn'> = console,
): Promise<LocalFileInfo> {
  const p = normalizeLocalPath(path);
  if (p === '') return { name: 'Файл', size: 0 };
  const base = pathBaseName(p) || 'Файл';
  const sizeOf = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
  let nativeError: unknown;
  try {
    const answer = (await native('get_local_file_metadata', { path: p })) as Record<string, unknown> | null;
    const name = typeof answer?.file_name === 'string' && answer.file_name.trim() !== '' ? answer.file_name.trim() : base;
    return { name, size: sizeOf(answer?.size_bytes) };
  } catch (error) {
    nativeError = error;
  }
  try {
    const info = await statFile(p);
    return { name: base, size: sizeOf(info?.size) };
  } catch (error) {
    log.warn('⚠️ Не удалось получить метаданные файла:', p, nativeError, error);
    return { name: base, size: 0 };
  }
}

/** The desktop path of a picked or dropped file, or null (the web view's placeholder has none). */
export function localPathOfPickedFile(file: unknown): string | null {
  const raw = (file as { path?: unknown } | null)?.path;
  if (typeof raw !== 'string' || raw.trim() === '') return null;
  const p = normalizeLocalPath(raw);
  if (p === '' || /\\fakepath\\/i.test(p)) return null;
  return p;
}

/** A random id: a UUID where the web view has one, else time and a random fraction. */
export function randomId(prefix = ''): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  return `${prefix}${Date.now()}-${Math.random().toString(16).slice(2)}`;
}
