// The local user's volume correction per other member, shared by every window: web storage, a
// window event inside the window and a broadcast channel between windows. A receiver may see one
// save more than once and treats each notification as the whole current state.
import { announceRecord, subscribeRecord } from '$shell/sharedRecord';
import { localStore } from '$shell/storage';

export const PEER_VOLUME_KEY = 'cv:voice-room-peer-volume:v1';
export const PEER_VOLUME_EVENT = 'corvane:voice-room-peer-volume-change';
export const PEER_VOLUME_CHANNEL = 'corvane:voice-room-peer-volume-sync';
const NAMES = { key: PEER_VOLUME_KEY, event: PEER_VOLUME_EVENT, channel: PEER_VOLUME_CHANNEL, tag: '[voice-room-peer-volume]' };

export interface VoiceRoomPeerVolumeSettings {
  version: 1;
  volumeOffsetByUserId: Record<string, number>;
  updatedAt: string;
}

export function normalizePeerVolumeOffset(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : Number.NaN;
  if (!Number.isFinite(n)) return 0;
  const r = Math.round(n);
  return Math.min(50, Math.max(-50, Object.is(r, -0) ? 0 : r));
}

export function peerGainFactorFromOffset(value: unknown): number {
  return Math.min(1.5, Math.max(0.5, 1 + normalizePeerVolumeOffset(value) / 100));
}

export function normalizePeerVolumeSettings(value: unknown, now: () => string = () => new Date().toISOString()): VoiceRoomPeerVolumeSettings {
  const v = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  const out: Record<string, number> = {};
  const raw = v?.volumeOffsetByUserId;
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const [key, offset] of Object.entries(raw)) {
      const id = key.trim();
      const n = normalizePeerVolumeOffset(offset);
      if (id && n !== 0) out[id] = n;
    }
  }
  return { version: 1, volumeOffsetByUserId: out, updatedAt: typeof v?.updatedAt === 'string' ? v.updatedAt : now() };
}

export function loadPeerVolumeSettings(store: Storage | null = localStore()): VoiceRoomPeerVolumeSettings {
  if (!store) return normalizePeerVolumeSettings(null);
  try {
    const raw = store.getItem(PEER_VOLUME_KEY);
    return normalizePeerVolumeSettings(raw === null ? null : JSON.parse(raw));
  } catch (error) {
    console.warn('[voice-room-peer-volume] load failed', error);
    return normalizePeerVolumeSettings(null);
  }
}

export function savePeerVolumeOffset(remoteUserId: string, offset: unknown, store: Storage | null = localStore()): VoiceRoomPeerVolumeSettings {
  const id = String(remoteUserId ?? '').trim();
  const offsets = { ...loadPeerVolumeSettings(store).volumeOffsetByUserId };
  if (id) {
    const n = normalizePeerVolumeOffset(offset);
    if (n === 0) delete offsets[id];
    else offsets[id] = n;
  }
  const record = normalizePeerVolumeSettings({ volumeOffsetByUserId: offsets, updatedAt: new Date().toISOString() });
  store?.setItem(PEER_VOLUME_KEY, JSON.stringify(record));
  announceRecord(NAMES, record);
  console.log('[voice-room-peer-volume] settings saved', { remoteUserId: id, offset: record.volumeOffsetByUserId[id] ?? 0 });
  return record;
}

export function subscribePeerVolumeSettings(callback: (s: VoiceRoomPeerVolumeSettings) => void): () => void {
  return subscribeRecord(NAMES, (v) => normalizePeerVolumeSettings(v), () => loadPeerVolumeSettings(), callback);
}

/**
 * The two playback layers of one remote peer: the direct element plays min(1, g) × v, the mixer
 * carries the part of g above 1 at the room volume v.
 */
export function playbackLayers(gainFactor: number, volumeFactor: number, muted: boolean): { directVolume: number; directMuted: boolean; boost: number } {
  const g = Number.isFinite(gainFactor) ? gainFactor : 1;
  const v = Number.isFinite(volumeFactor) ? volumeFactor : 1;
  return { directVolume: Math.min(1, Math.max(0, Math.min(1, g) * v)), directMuted: muted, boost: Math.max(0, g - 1) };
}

/** A room volume percent as a factor: rounded, clamped; not a number counts as 100. */
export function volumeFactorFromPercent(percent: unknown): number {
  const n = typeof percent === 'number' ? percent : Number.NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) / 100 : 1;
}

/**
 * The local playback settings of remote peers that both transports keep: muted members and
 * personal gain factors (0.5..1.5; a factor of 1 is not kept).
 */
export class PeerPlaybackSettings {
  private readonly muted = new Map<string, true>();
  private readonly gains = new Map<string, number>();

  setMuted(userId: string, muted: boolean): void {
    if (muted) this.muted.set(userId, true);
    else this.muted.delete(userId);
  }

  /** Stores the clamped factor (not a number counts as 1) and answers it. */
  setGainFactor(userId: string, factor: unknown): number {
    const n = typeof factor === 'number' ? factor : Number.NaN;
    const f = Number.isFinite(n) ? Math.min(1.5, Math.max(0.5, n)) : 1;
    if (f === 1) this.gains.delete(userId);
    else this.gains.set(userId, f);
    return f;
  }

  layers(userId: string, volumeFactor: number): ReturnType<typeof playbackLayers> {
    return playbackLayers(this.gains.get(userId) ?? 1, volumeFactor, this.muted.has(userId));
  }
}
