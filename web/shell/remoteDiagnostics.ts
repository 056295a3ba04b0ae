// Remote client diagnostics: structured records of the main window sent to the service as the
// frame "client_diagnostic_log", and the records of other clients that the service relays back.
// Every record is bounded and stripped of secrets before it leaves, because the service shows it
// to other members' consoles.

export const DIAGNOSTIC_FRAME = 'client_diagnostic_log';
export const SFU_CATEGORY = 'voice-room-sfu';

const MAX_DEPTH = 4;
const MAX_ITEMS = 24;
const MAX_MEMBERS = 64;
const MAX_NAME = 120;
const MAX_TEXT = 1200;
const REDACTED = '[redacted]';

const SECRET_NAMES = new Set(['token', 'access_token', 'refresh_token', 'password', 'secret', 'credential', 'credentials', 'authorization', 'api_key']);
// A token in an address or any other text: "?token=…", "&access_token=…".
const TOKEN_PARAM = /([?&](?:access_token|token)=)[^&#\s"']*/gi;

function maskText(text: string): string {
  return text.replace(TOKEN_PARAM, `$1${REDACTED}`);
}

function errorRecord(error: Error): Record<string, unknown> {
  const e = error as Error & { status?: unknown; code?: unknown };
  return {
    name: maskText(String(e.name ?? '')),
    message: maskText(String(e.message ?? '')),
    status: e.status ?? null,
    code: e.code ?? '',
    stack: typeof e.stack === 'string' ? maskText(e.stack.split('\n').slice(0, 8).join('\n')) : '',
  };
}

/** A value reduced for the frame: depth 4, 24 items, 64 members, texts of 1200 characters. */
export function sanitizeDiagnosticValue(value: unknown, depth = 0): unknown {
  if (depth >= MAX_DEPTH) return '[truncated-depth]';
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') {
    const text = maskText(value);
    return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT)}…` : text;
  }
  if (typeof value === 'number' || typeof value === 'boolean') return value;
  if (value instanceof Error) return errorRecord(value);
  if (Array.isArray(value)) return value.slice(0, MAX_ITEMS).map((item) => sanitizeDiagnosticValue(item, depth + 1));
  if (typeof value === 'object') {
    const out: Record<string, unknown> = {};
    let n = 0;
    for (const name in value as Record<string, unknown>) {
      if (!Object.hasOwn(value, name)) continue;
      if (n >= MAX_MEMBERS) break;
      n += 1;
      const item = (value as Record<string, unknown>)[name];
      out[name.slice(0, MAX_NAME)] = SECRET_NAMES.has(name.toLowerCase()) ? REDACTED : sanitizeDiagnosticValue(item, depth + 1);
    }
    return out;
  }
  try {
    return maskText(String(value));
  } catch {
    return '[unserializable value]';
  }
}

export interface DiagnosticContext {
  userId: string;
  apiUrl: string;
  pageUrl: string;
  now?: Date;
}

export function buildDiagnosticFrame(category: string, event: string, level: string, data: unknown, ctx: DiagnosticContext): Record<string, unknown> {
  const base = data && typeof data === 'object' && !Array.isArray(data) ? { ...(data as Record<string, unknown>) } : {};
  Object.assign(base, { reporterUserId: ctx.userId, reporterApiUrl: ctx.apiUrl, reporterPageUrl: ctx.pageUrl });
  return {
    type: DIAGNOSTIC_FRAME,
    category,
    event,
    level,
    client_timestamp: (ctx.now ?? new Date()).toISOString(),
    data: sanitizeDiagnosticValue(base, 0),
  };
}

/** What the main window's chat page lends the diagnostics: its socket and session values. */
export interface DiagnosticSocket {
  socket(): { readyState: number; send(data: string): void } | null;
  userId(): string;
  apiUrl(): string;
}

let transport: DiagnosticSocket | null = null;

/** The chat page registers its socket; the returned function removes it again. */
export function useDiagnosticSocket(next: DiagnosticSocket): () => void {
  transport = next;
  return () => {
    if (transport === next) transport = null;
  };
}

const OPEN = 1;

export function sendClientDiagnostic(category: string, event: string, level: string, data: unknown): void {
  const socket = transport?.socket() ?? null;
  if (!transport || !socket || socket.readyState !== OPEN) return;
  try {
    const pageUrl = typeof location !== 'undefined' ? location.href : '';
    socket.send(JSON.stringify(buildDiagnosticFrame(category, event, level, data, { userId: transport.userId(), apiUrl: transport.apiUrl(), pageUrl })));
  } catch (error) {
    console.warn('[client-diagnostic] failed to send remote diagnostic', {
      category,
      event,
      error: error instanceof Error ? errorRecord(error) : sanitizeDiagnosticValue(error, 1),
    });
  }
}

/** The voice rooms' SFU code reports through this, always in its own category. */
export function sendSfuDiagnostic(level: string, event: string, data: unknown): void {
  sendClientDiagnostic(SFU_CATEGORY, event, level, data);
}

const textOr = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

/** Prints a diagnostic the service relayed: warnings and errors as warnings, the rest as info. */
export function handleRemoteClientDiagnostic(frame: Record<string, unknown>, currentUserId: string, log: Pick<Console, 'info' | 'warn'> = console): void {
  const level = textOr(frame.level, 'info');
  const sourceUserId = textOr(frame.source_user_id, '');
  const record = {
    sourceUserId,
    isCurrentUser: sourceUserId !== '' && sourceUserId === currentUserId,
    category: textOr(frame.category, 'client'),
    event: textOr(frame.event, 'unknown'),
    level,
    clientTimestamp: textOr(frame.client_timestamp, ''),
    serverReceivedAt: textOr(frame.server_received_at, ''),
    data: frame.data ?? null,
  };
  if (level === 'warn' || level === 'error') log.warn('[remote-client-diagnostic]', record);
  else log.info('[remote-client-diagnostic]', record);
}
