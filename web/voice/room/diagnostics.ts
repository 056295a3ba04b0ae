// A transport session's bounded log with secrets redacted, and the summaries its lines carry in
// place of raw WebRTC objects (no credentials, no ICE passwords, no fingerprints).
import type { ProcessedInputSession } from '$voice/audio/capture';
import { voiceRoomTransport, type ElementLike } from './memberState';
import type { VoiceRoomHost } from './sessionTypes';

export const MAX_ENTRIES = 300;
export const MAX_TEXT = 20000;
export const MAX_LIST = 200;
export const MAX_DEPTH = 8;
const REDACT = /token|authorization|credential|password|secret|jwt|bearer/i;

export interface DiagnosticsOptions {
  transport: 'p2p' | 'sfu';
  runtime?: string;
  elementId: string;
  currentUserId: string;
  voiceSessionId: string;
  apiUrl?: string;
  roomName?: string;
}

export interface DiagnosticEntry {
  seq: number;
  time: string;
  age_ms: number;
  level: 'info' | 'warn' | 'error';
  event: string;
  data: unknown;
}

export function sanitizeDiagnosticValue(value: unknown, depth = 0): unknown {
  if (depth > MAX_DEPTH) return '[depth-limit]';
  if (value === undefined || value === null) return value;
  if (typeof value === 'string') return value.length > MAX_TEXT ? `${value.slice(0, MAX_TEXT)}...[truncated]` : value;
  if (typeof value === 'number' || typeof value === 'boolean') return value;
  if (value instanceof Error) return { name: value.name, message: value.message, stack: value.stack ?? '' };
  if (Array.isArray(value)) return value.slice(0, MAX_LIST).map((v) => sanitizeDiagnosticValue(v, depth + 1));
  if (typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = REDACT.test(k) ? '[redacted]' : sanitizeDiagnosticValue(v, depth + 1);
    return out;
  }
  return String(value);
}

function environment(): Record<string, unknown> {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined;
  const scr = typeof screen !== 'undefined' ? screen : undefined;
  let timeZone = '';
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    timeZone = '';
  }
  return {
    userAgent: nav?.userAgent ?? '',
    language: nav?.language ?? '',
    platform: nav?.platform ?? '',
    timeZone,
    screen: scr ? { width: scr.width, height: scr.height, colorDepth: scr.colorDepth, pixelDepth: scr.pixelDepth } : null,
  };
}

export class VoiceRoomDiagnostics {
  readonly startedAtMs = Date.now();
  readonly startedAt = new Date(this.startedAtMs).toISOString();
  readonly sessionId = `${this.startedAtMs.toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
  entries: DiagnosticEntry[] = [];
  exported = false;
  seq = 0;

  constructor(private readonly options: DiagnosticsOptions, private readonly log: Pick<Console, 'info'> = console) {
    this.record('info', 'diagnostic session start', { ...this.getBaseContext(), environment: environment() });
  }

  getBaseContext(): Record<string, unknown> {
    const o = this.options;
    return {
      diagnosticSessionId: this.sessionId,
      transport: o.transport,
      runtime: o.runtime ?? '',
      elementId: o.elementId,
      currentUserId: o.currentUserId,
      voiceSessionId: o.voiceSessionId,
      apiUrl: o.apiUrl ?? '',
      roomName: o.roomName ?? '',
      startedAt: this.startedAt,
    };
  }

  record(level: DiagnosticEntry['level'], event: string, data: unknown = {}): void {
    const now = Date.now();
    this.seq += 1;
    this.entries.push({ seq: this.seq, time: new Date(now).toISOString(), age_ms: now - this.startedAtMs, level, event, data: sanitizeDiagnosticValue(data, 0) });
    if (this.entries.length > MAX_ENTRIES) this.entries.splice(0, this.entries.length - MAX_ENTRIES);
  }

  closeAndExport(reason: string): void {
    if (this.exported) return;
    this.exported = true;
    this.record('info', 'diagnostic session close', { reason, entries: this.entries.length, durationMs: Date.now() - this.startedAtMs });
    this.log.info('[voice-room-diagnostics] export skipped', {
      reason,
      transport: this.options.transport,
      elementId: this.options.elementId,
      voiceSessionId: this.options.voiceSessionId,
    });
    this.entries = [];
  }
}

// ---- summaries ---------------------------------------------------------------------------

const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function summarizeIceConfig(config: unknown): Record<string, unknown> {
  const c = (config ?? {}) as Record<string, unknown>;
  const servers = Array.isArray(c.ice_servers) ? c.ice_servers : [];
  return {
    ttlSeconds: typeof c.ttl_seconds === 'number' ? c.ttl_seconds : 0,
    issuedAt: typeof c.issued_at === 'string' ? c.issued_at : '',
    iceServers: servers.map((s) => {
      const e = (s ?? {}) as Record<string, unknown>;
      return {
        urls: Array.isArray(e.urls) ? e.urls : [],
        hasUsername: typeof e.username === 'string' && e.username !== '',
        usernameLength: typeof e.username === 'string' ? e.username.length : 0,
        hasCredential: typeof e.credential === 'string' && e.credential !== '',
        credentialLength: typeof e.credential === 'string' ? e.credential.length : 0,
      };
    }),
  };
}

export function parseIceCandidateLine(line: unknown): Record<string, unknown> {
  const t = typeof line === 'string' ? line.trim().replace(/^candidate:/, '') : '';
  if (!t) return {};
  const f = t.split(/\s+/);
  const out: Record<string, unknown> = {
    foundation: f[0] ?? '',
    component: f[1] ?? '',
    protocol: f[2] ?? '',
    priority: num(f[3]),
    address: f[4] ?? '',
    port: num(f[5]),
  };
  for (let i = 6; i < f.length - 1; i++) {
    const next = f[i + 1];
    if (f[i] === 'typ') out.type = next;
    else if (f[i] === 'raddr') out.relatedAddress = next;
    else if (f[i] === 'rport') out.relatedPort = num(next);
    else if (f[i] === 'tcptype') out.tcpType = next;
  }
  return out;
}

export function summarizeIceCandidate(candidate: unknown): Record<string, unknown> {
  const c = (candidate ?? {}) as Record<string, unknown>;
  const raw = typeof c.candidate === 'string' ? c.candidate : '';
  return {
    rawCandidate: raw,
    sdpMid: c.sdpMid ?? null,
    sdpMLineIndex: c.sdpMLineIndex ?? null,
    usernameFragment: c.usernameFragment ?? null,
    ...parseIceCandidateLine(raw),
  };
}

export function summarizeSessionDescription(description: unknown): Record<string, unknown> {
  const d = (description ?? {}) as Record<string, unknown>;
  const sdp = typeof d.sdp === 'string' ? d.sdp : '';
  const lines = sdp.split(/\r?\n/).filter((l) => l !== '');
  const media = lines.filter((l) => l.startsWith('m='));
  return {
    type: typeof d.type === 'string' ? d.type : '',
    sdpBytes: sdp.length,
    lineCount: lines.length,
    mediaLines: media,
    codecLines: lines.filter((l) => l.startsWith('a=rtpmap:')).map((l) => l.slice('a=rtpmap:'.length)).slice(0, 30),
    hasAudio: media.some((l) => l.toLowerCase().startsWith('m=audio')),
    hasIceUfrag: lines.some((l) => l.startsWith('a=ice-ufrag:')),
    hasIcePwd: lines.some((l) => l.startsWith('a=ice-pwd:')),
    hasFingerprint: lines.some((l) => l.startsWith('a=fingerprint:')),
    candidateLineCount: lines.filter((l) => l.startsWith('a=candidate:')).length,
  };
}

export function summarizeMediaTrack(track: MediaStreamTrack | null | undefined): Record<string, unknown> | null {
  if (!track) return null;
  const safe = (fn: () => unknown) => {
    try {
      return fn() ?? {};
    } catch {
      return {};
    }
  };
  return {
    id: track.id,
    kind: track.kind,
    label: track.label,
    enabled: track.enabled,
    muted: track.muted,
    readyState: track.readyState,
    settings: safe(() => track.getSettings()),
    constraints: safe(() => track.getConstraints()),
  };
}

export function summarizeMediaStream(stream: MediaStream | null | undefined): Record<string, unknown> | null {
  if (!stream) return null;
  return {
    id: stream.id,
    active: stream.active,
    audioTracks: stream.getAudioTracks().map((t) => summarizeMediaTrack(t)),
    videoTrackCount: stream.getVideoTracks().length,
  };
}

export function summarizeAudioElement(el: HTMLMediaElement | null | undefined): Record<string, unknown> | null {
  if (!el) return null;
  const sink = (el as unknown as { sinkId?: unknown }).sinkId;
  return {
    autoplay: el.autoplay,
    controls: el.controls,
    muted: el.muted,
    volume: el.volume,
    paused: el.paused,
    readyState: el.readyState,
    networkState: el.networkState,
    sinkId: typeof sink === 'string' ? sink : '',
  };
}

export function summarizePeerConnection(pc: RTCPeerConnection | null | undefined): Record<string, unknown> | null {
  if (!pc) return null;
  return {
    connectionState: pc.connectionState,
    iceConnectionState: pc.iceConnectionState,
    iceGatheringState: pc.iceGatheringState,
    signalingState: pc.signalingState,
  };
}

/** An error as name, message, status, code and the first 8 lines of its stack. */
export function summarizeError(error: unknown): Record<string, unknown> {
  if (error && typeof error === 'object') {
    const e = error as { name?: unknown; message?: unknown; status?: unknown; code?: unknown; stack?: unknown };
    return {
      name: typeof e.name === 'string' ? e.name : 'Error',
      message: typeof e.message === 'string' ? e.message : String(error),
      status: typeof e.status === 'number' ? e.status : null,
      code: typeof e.code === 'string' ? e.code : '',
      stack: typeof e.stack === 'string' ? e.stack.split('\n').slice(0, 8).join('\n') : '',
    };
  }
  return { message: String(error) };
}

/** The part of a voice room session its context lines read. */
export interface ContextSession {
  element(id: number | null): ElementLike | null;
  readonly capture: ProcessedInputSession | null;
  sessionElementId: number | null;
  sfuElementId: number | null;
  meshElementId: number | null;
  manualMute: boolean;
  sfuFailureExitRunning: boolean;
}

/** Where the member and the session stand, carried by the session's own lines. */
export function sessionContext(s: ContextSession, host: VoiceRoomHost, requestedElementId: number | null): Record<string, unknown> {
  const e = s.element(requestedElementId);
  const track = s.capture?.processedStream.getAudioTracks()[0];
  return {
    currentUserId: host.userId(),
    apiUrl: host.apiUrl(),
    wsEndpoint: host.wsEndpoint(),
    pageUrl: typeof location !== 'undefined' ? location.href : '',
    online: typeof navigator !== 'undefined' ? navigator.onLine : true,
    currentElementId: host.currentElementId(),
    currentRoomId: host.currentRoomId(),
    voiceRoomStateElementId: s.sessionElementId,
    voiceRoomSfuElementId: s.sfuElementId,
    voiceRoomP2pElementId: s.meshElementId,
    requestedElementId,
    requestedElementName: e?.name ?? null,
    requestedElementType: e?.element_type ?? null,
    requestedTransport: e ? voiceRoomTransport(e) : null,
    roomMemberIds: requestedElementId === null ? [] : host.membersOf(requestedElementId).map((m) => String(m.user_id ?? '')),
    hasInputSession: s.capture !== null,
    inputTrackId: track?.id ?? null,
    inputTrackEnabled: track?.enabled ?? null,
    inputTrackMuted: track?.muted ?? null,
    inputTrackReadyState: track?.readyState ?? null,
    muted: s.manualMute,
    isElementSwitching: host.switching(),
    sfuFailureExitInProgress: s.sfuFailureExitRunning,
  };
}
