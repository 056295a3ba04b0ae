// Members' voice states as sent and relayed, the rules that tell voice rooms, their transport
// and AFK rooms apart, and the stored AFK audio snapshot.
import { localStore } from '$shell/storage';

export interface VoiceMemberState {
  user_id: string;
  element_id: number;
  mic_level_percent: number;
  output_volume_percent: number;
  mic_activity_percent: number;
  is_muted: boolean;
  input_mode: 'ptt' | 'voice' | 'always';
  is_transmitting: boolean;
  updated_at?: string;
}

/** element id → (user id → state). */
export type VoiceMemberStateMap = Record<number, Record<string, VoiceMemberState>>;

export interface ElementLike {
  id: number;
  element_type?: string;
  voice_transport?: unknown;
  metadata_json?: unknown;
  is_afk_room?: unknown;
  [k: string]: unknown;
}

export const VOICE_TYPES = new Set(['voice_chat', 'isolation_voice']);

export function isVoiceElement(e: ElementLike | null | undefined): boolean {
  return Boolean(e && VOICE_TYPES.has(String(e.element_type)));
}

function metadataOf(e: ElementLike): Record<string, unknown> {
  const raw = e.metadata_json;
  let value: unknown = raw;
  if (typeof raw === 'string') {
    try {
      value = JSON.parse(raw);
    } catch {
      return {};
    }
  }
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** "sfu" only for a voice chat that says so; the rest room always uses the mesh. */
export function voiceRoomTransport(e: ElementLike | null | undefined): 'sfu' | 'p2p' {
  if (!e || e.element_type !== 'voice_chat') return 'p2p';
  const own = typeof e.voice_transport === 'string' ? e.voice_transport.trim() : '';
  const value = own !== '' ? own : metadataOf(e).voice_transport;
  return typeof value === 'string' && value.trim().toLowerCase() === 'sfu' ? 'sfu' : 'p2p';
}

export function isAfkRoom(e: ElementLike | null | undefined): boolean {
  if (!e || e.element_type !== 'text_chat') return false;
  if (e.is_afk_room === true) return true;
  const afk = metadataOf(e).afk_room;
  return Boolean(afk && typeof afk === 'object' && !Array.isArray(afk) && (afk as Record<string, unknown>).enabled === true);
}

/** A percentage from the service: number or numeric text, rounded and clamped; otherwise 0. */
function readPercent(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
}

/** A local percentage: rounded and clamped; not a finite number reads 100. */
export function localPercent(v: unknown): number {
  const n = typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 100;
}

export function readElementIdOf(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  if (!Number.isFinite(n)) return null;
  const r = Math.round(n);
  return r > 0 ? r : null;
}

export function readInputMode(v: unknown): VoiceMemberState['input_mode'] {
  return v === 'ptt' || v === 'voice' || v === 'always' ? v : 'always';
}

/** A state as the service sends it, or null when it is not usable. */
export function readVoiceMemberState(raw: unknown, fallbackElementId?: unknown): VoiceMemberState | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const s = raw as Record<string, unknown>;
  const userId = typeof s.user_id === 'string' ? s.user_id.trim() : typeof s.user_id === 'number' ? String(s.user_id) : '';
  if (!userId) return null;
  const elementId = readElementIdOf(s.element_id) ?? readElementIdOf(fallbackElementId);
  if (elementId === null) return null;
  const state: VoiceMemberState = {
    user_id: userId,
    element_id: elementId,
    mic_level_percent: readPercent(s.mic_level_percent),
    output_volume_percent: readPercent(s.output_volume_percent),
    mic_activity_percent: readPercent(s.mic_activity_percent),
    is_muted: s.is_muted === true,
    input_mode: readInputMode(s.input_mode),
    is_transmitting: s.is_transmitting === true,
  };
  if (typeof s.updated_at === 'string') state.updated_at = s.updated_at;
  return state;
}

/** The voice_member_states of a members answer; elements without a valid state are left out. */
export function parseVoiceStateSnapshot(raw: unknown): VoiceMemberStateMap {
  const out: VoiceMemberStateMap = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [key, list] of Object.entries(raw as Record<string, unknown>)) {
    const elementId = readElementIdOf(key);
    if (elementId === null || !Array.isArray(list)) continue;
    const byUser: Record<string, VoiceMemberState> = {};
    for (const item of list) {
      const s = readVoiceMemberState(item, elementId);
      if (s) byUser[s.user_id] = s;
    }
    if (Object.keys(byUser).length) out[elementId] = byUser;
  }
  return out;
}

export interface LocalStateInputs {
  userId: string;
  elementId: number | null;
  inputGainPercent: number;
  masterVolumePercent: number;
  activity: number;
  transmitting: boolean;
  muted: boolean;
  inputMode: string;
}

export function buildLocalVoiceMemberState(i: LocalStateInputs, now = new Date()): VoiceMemberState | null {
  if (!i.userId || !i.elementId || i.elementId <= 0) return null;
  const live = i.transmitting && !i.muted;
  return {
    user_id: i.userId,
    element_id: i.elementId,
    mic_level_percent: localPercent(i.inputGainPercent),
    output_volume_percent: localPercent(i.masterVolumePercent),
    mic_activity_percent: live ? localPercent(i.activity) : 0,
    is_muted: i.muted,
    input_mode: readInputMode(i.inputMode),
    is_transmitting: live,
    updated_at: now.toISOString(),
  };
}

/** The frame "voice_member_state"; its JSON text is also the change key. */
export function voiceMemberStateFrame(s: VoiceMemberState): Record<string, unknown> {
  return {
    type: 'voice_member_state',
    element_id: s.element_id,
    mic_level_percent: s.mic_level_percent,
    output_volume_percent: s.output_volume_percent,
    mic_activity_percent: s.mic_activity_percent,
    is_muted: s.is_muted,
    input_mode: s.input_mode || 'always',
    is_transmitting: s.is_transmitting,
  };
}

/** round(100 × x^0.68) for x in 0..1. */
export function voiceActivityLevel(x: number): number {
  const c = Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0;
  return Math.min(100, Math.max(0, Math.round(100 * c ** 0.68)));
}

// ---- AFK audio snapshot ---------------------------------------------------------------------

export const AFK_SNAPSHOT_KEY = 'cv:afk-audio-snapshot:v1';

export interface AfkAudioSnapshot {
  schema: 1;
  active: true;
  afkRoomElementId: number;
  enteredFromElementId: number | null;
  previousMasterVolume: number;
  previousInputGainPercent: number;
  createdAt: string;
}

function normalizeSnapshot(raw: unknown): AfkAudioSnapshot | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const s = raw as Record<string, unknown>;
  if (s.schema !== 1 || s.active !== true) return null;
  const afk = typeof s.afkRoomElementId === 'number' ? s.afkRoomElementId : Number.NaN;
  if (!Number.isFinite(afk) || afk <= 0) return null;
  const fromRaw = s.enteredFromElementId;
  const from = typeof fromRaw === 'number' && Number.isFinite(fromRaw) && fromRaw > 0 ? fromRaw : null;
  return {
    schema: 1,
    active: true,
    afkRoomElementId: afk,
    enteredFromElementId: from,
    previousMasterVolume: localPercent(s.previousMasterVolume),
    previousInputGainPercent: localPercent(s.previousInputGainPercent),
    createdAt: typeof s.createdAt === 'string' && s.createdAt !== '' ? s.createdAt : new Date().toISOString(),
  };
}

export function readAfkSnapshot(store: Storage | null = localStore()): AfkAudioSnapshot | null {
  try {
    const raw = store?.getItem(AFK_SNAPSHOT_KEY);
    return raw ? normalizeSnapshot(JSON.parse(raw)) : null;
  } catch {
    return null;
  }
}

export function writeAfkSnapshot(snapshot: unknown, store: Storage | null = localStore()): AfkAudioSnapshot | null {
  const s = normalizeSnapshot(snapshot);
  try {
    if (s) store?.setItem(AFK_SNAPSHOT_KEY, JSON.stringify(s));
    else store?.removeItem(AFK_SNAPSHOT_KEY);
  } catch {
    /* storage refused: the levels stay as they are */
  }
  return s;
}

export function removeAfkSnapshot(store: Storage | null = localStore()): void {
  try {
    store?.removeItem(AFK_SNAPSHOT_KEY);
  } catch {
    /* nothing stored */
  }
}
