// What makes a file message a voice message, the recording's file name and the times shown.

export interface VoiceMessageMeta {
  role: 'voice';
  voice_mime_type: string;
  voice_duration_ms: number;
  voice_codec: string | null;
  transcription_available: boolean;
  ttl_seconds: number | null;
  source: 'corvane-voice';
}

export function buildVoiceMessageMeta(draft: { mimeType?: string | null; durationMs: number; transcriptText?: string | null }, file: { type?: string } | null): VoiceMessageMeta {
  return {
    role: 'voice',
    voice_mime_type: (draft.mimeType || '').trim() || (file?.type || '').trim() || 'audio/webm',
    voice_duration_ms: Math.max(1, Math.round(draft.durationMs)),
    voice_codec: null,
    transcription_available: Boolean(draft.transcriptText && draft.transcriptText.trim()),
    ttl_seconds: null,
    source: 'corvane-voice',
  };
}

/**
 * A voice message's metadata in file_torrent_meta_json (role "voice" and a duration above 0;
 * voice_mime_type "audio/webm" when missing or empty), or null.
 */
export function readVoiceMetadata(fileTorrentMetaJson: unknown, log: Pick<Console, 'warn'> = console): VoiceMessageMeta | null {
  let value: unknown = fileTorrentMetaJson;
  if (typeof value === 'string') {
    if (value.trim() === '') return null;
    try {
      value = JSON.parse(value);
    } catch (error) {
      log.warn('Failed to parse voice metadata:', error);
      return null;
    }
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const meta = value as Record<string, unknown>;
  const duration = typeof meta.voice_duration_ms === 'number' ? meta.voice_duration_ms : Number.NaN;
  if (meta.role !== 'voice' || !Number.isFinite(duration) || duration <= 0) return null;
  const mime = typeof meta.voice_mime_type === 'string' ? meta.voice_mime_type.trim() : '';
  return {
    ...(meta as object),
    role: 'voice',
    voice_mime_type: mime || 'audio/webm',
    voice_duration_ms: duration,
    voice_codec: typeof meta.voice_codec === 'string' ? meta.voice_codec : null,
    transcription_available: meta.transcription_available === true,
    ttl_seconds: typeof meta.ttl_seconds === 'number' ? meta.ttl_seconds : null,
    source: 'corvane-voice',
  };
}

/** The type a fetched recording is played as: only an audio type of the metadata, else "audio/webm". */
export function playbackType(blobType: string, meta: Pick<VoiceMessageMeta, 'voice_mime_type'> | null): string | null {
  const t = (blobType || '').trim().toLowerCase();
  if (t && t !== 'application/octet-stream' && t.startsWith('audio/')) return null;
  const wanted = (meta?.voice_mime_type || '').trim();
  return wanted.toLowerCase().startsWith('audio/') ? wanted : 'audio/webm';
}

/** The user part of a recording's file name: letters, digits, "_" and "-", at most 48. */
export function cleanVoiceUser(name: unknown): string {
  const cleaned = String(name ?? '')
    .replace(/[^\p{L}\p{N}_-]+/gu, '_')
    .replace(/_+/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, 48);
  return cleaned || 'user';
}

export function voiceFileName(user: unknown, at: Date, blobType: string): string {
  const time = at.toISOString().replace(/[:.]/g, '-');
  return `voice-${cleanVoiceUser(user)}-${time}.${/ogg/i.test(blobType) ? 'ogg' : 'webm'}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The draft's length: "mm:ss", or "hh:mm:ss" from one hour on. */
export function formatDraftDuration(ms: unknown): string {
  const n = Number(ms);
  const total = Number.isFinite(n) && n > 0 ? Math.round(n / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** A player's time: minutes unpadded, two-digit seconds. */
export function formatPlayerTime(seconds: unknown): string {
  const n = Number(seconds);
  if (!Number.isFinite(n) || n <= 0) return '0:00';
  const whole = Math.floor(n);
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`;
}
