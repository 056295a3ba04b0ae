// Remote client diagnostics: a record sent to the service as "client_diagnostic_log" on the
// main window's chat socket while it is open; otherwise dropped without a message.

export interface DiagnosticSocket {
  open(): boolean;
  send(frame: Record<string, unknown>): boolean;
  reporter(): { userId: string; apiUrl: string; pageUrl: string };
}

let socket: DiagnosticSocket | null = null;

/** The chat page names its socket here while it lives. */
export function setDiagnosticSocket(next: DiagnosticSocket | null): void {
  socket = next;
}

/** A value cut for sending: depth 4, texts 1200, lists 24, records 64 members with short names. */
export function cutDiagnosticValue(value: unknown, depth = 0): unknown {
  if (depth >= 4) return '[truncated-depth]';
  if (value === undefined || value === null) return null;
  if (typeof value === 'string') return value.length > 1200 ? `${value.slice(0, 1200)}…` : value;
  if (typeof value === 'number' || typeof value === 'boolean') return value;
  if (value instanceof Error) {
    const e = value as Error & { status?: unknown; code?: unknown };
    return {
      name: e.name,
      message: e.message,
      status: typeof e.status === 'number' ? e.status : null,
      code: typeof e.code === 'string' ? e.code : '',
      stack: (e.stack ?? '').split('\n').slice(0, 8).join('\n'),
    };
  }
  if (Array.isArray(value)) return value.slice(0, 24).map((v) => cutDiagnosticValue(v, depth + 1));
  if (typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value as Record<string, unknown>).slice(0, 64)) out[k.slice(0, 120)] = cutDiagnosticValue(v, depth + 1);
    return out;
  }
  return String(value);
}

export function sendClientDiagnostic(category: string, event: string, level: 'info' | 'warn', data: Record<string, unknown> = {}): void {
  const s = socket;
  if (!s || !s.open()) return;
  try {
    const r = s.reporter();
    const record = { ...data, reporterUserId: r.userId, reporterApiUrl: r.apiUrl, reporterPageUrl: r.pageUrl };
    s.send({
      type: 'client_diagnostic_log',
      category,
      event,
      level,
      client_timestamp: new Date().toISOString(),
      data: cutDiagnosticValue(record, 0),
    });
  } catch (error) {
    console.warn('[client-diagnostic] failed to send remote diagnostic', { category, event, error });
  }
}
