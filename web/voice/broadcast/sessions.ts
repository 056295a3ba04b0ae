// Voice broadcasts as the service relays them: the session record and its reading rules, the
// labels, the broadcast window's room options, the shadow cards of target rooms and the live
// marker of the source room.
import { voiceRoomTransport, type ElementLike } from '../room/memberState';

export type BroadcastMode = 'solo' | 'room_mix';
export type BroadcastState = 'ready' | 'active' | 'paused' | 'closed';
export type BroadcastPhase = 'selecting' | 'ready' | 'active' | 'paused';

export interface VoiceBroadcastSource {
  user_id: string;
  username: string;
  game_nickname: string;
  real_name: string;
  role: string;
}

export interface VoiceBroadcastSourceRoom {
  element_id: number;
  element_name: string;
  room_id: number | null;
  room_name: string | null;
  voice_transport: 'sfu' | 'p2p';
}

export interface VoiceBroadcastSession {
  session_id: string;
  mode: BroadcastMode;
  source: VoiceBroadcastSource;
  controller_user_id: string;
  source_element_id: number | null;
  source_room: VoiceBroadcastSourceRoom | null;
  target_element_ids: number[];
  state: BroadcastState;
  created_at: string;
  updated_at: string;
}

export interface BroadcastElement extends ElementLike {
  name?: unknown;
  room_id?: unknown;
  is_active?: unknown;
}
export interface BroadcastFolder {
  id: number;
  name?: unknown;
}
export interface BroadcastPlace {
  elements: BroadcastElement[];
  rooms: BroadcastFolder[];
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A finite number, or a non-empty numeric text; otherwise null. */
export function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function normalizeSource(v: unknown): VoiceBroadcastSource {
  const s = isObject(v) ? v : {};
  return { user_id: text(s.user_id).trim(), username: text(s.username), game_nickname: text(s.game_nickname), real_name: text(s.real_name), role: text(s.role) };
}

/** The local source room of an element: only a "voice_chat" the member knows. */
export function localSourceRoom(place: BroadcastPlace, elementId: number | null): VoiceBroadcastSourceRoom | null {
  if (elementId === null) return null;
  const e = place.elements.find((x) => x.id === elementId);
  if (!e || e.element_type !== 'voice_chat') return null;
  const roomId = numberOf(e.room_id);
  const folder = roomId === null ? undefined : place.rooms.find((r) => r.id === Math.round(roomId));
  return {
    element_id: e.id,
    element_name: text(e.name),
    room_id: roomId === null ? null : Math.round(roomId),
    room_name: folder ? text(folder.name) || null : null,
    voice_transport: voiceRoomTransport(e),
  };
}

function sourceRoomOf(v: unknown, place: BroadcastPlace, sourceElementId: number | null): VoiceBroadcastSourceRoom | null {
  if (isObject(v)) {
    const id = numberOf(v.element_id);
    if (id !== null && id > 0) {
      const elementId = Math.round(id);
      const own = text(v.voice_transport);
      const local = place.elements.find((e) => e.id === elementId);
      const transport = own || (local ? (local.element_type === 'voice_chat' ? voiceRoomTransport(local) : 'p2p') : '');
      const roomId = numberOf(v.room_id);
      return {
        element_id: elementId,
        element_name: text(v.element_name),
        room_id: roomId === null ? null : Math.round(roomId),
        room_name: typeof v.room_name === 'string' ? v.room_name : null,
        voice_transport: transport.trim().toLowerCase() === 'sfu' ? 'sfu' : 'p2p',
      };
    }
  }
  return localSourceRoom(place, sourceElementId);
}

const STATES = new Set(['ready', 'active', 'paused', 'closed']);

export function normalizeBroadcastSession(v: unknown, place: BroadcastPlace, now: () => string = () => new Date().toISOString()): VoiceBroadcastSession | null {
  if (!isObject(v)) return null;
  const id = text(v.session_id).trim();
  if (!id || !isObject(v.source)) return null;
  const source = normalizeSource(v.source);
  if (!source.user_id || typeof v.state !== 'string' || !STATES.has(v.state)) return null;
  const sourceElement = numberOf(v.source_element_id);
  const sourceElementId = sourceElement === null ? null : Math.round(sourceElement);
  const targets: number[] = [];
  for (const t of Array.isArray(v.target_element_ids) ? v.target_element_ids : []) {
    const n = numberOf(t);
    if (n !== null && n > 0) targets.push(Math.round(n));
  }
  return {
    session_id: id,
    mode: v.mode === 'room_mix' ? 'room_mix' : 'solo',
    source,
    controller_user_id: text(v.controller_user_id),
    source_element_id: sourceElementId,
    source_room: sourceRoomOf(v.source_room, place, sourceElementId),
    target_element_ids: targets,
    state: v.state as BroadcastState,
    created_at: typeof v.created_at === 'string' ? v.created_at : now(),
    updated_at: typeof v.updated_at === 'string' ? v.updated_at : now(),
  };
}

// ---- labels -----------------------------------------------------------------------------

export function memberLabel(s: Partial<VoiceBroadcastSource> | null | undefined): string {
  const real = String(s?.real_name ?? '').trim();
  const nick = (String(s?.game_nickname ?? '').trim() || String(s?.username ?? '').trim());
  if (real && nick && real !== nick) return `${real} [${nick}]`;
  return real || nick || 'Пользователь';
}

export function roomLabel(r: Pick<VoiceBroadcastSourceRoom, 'element_name' | 'room_name'> | null | undefined): string {
  const element = String(r?.element_name ?? '').trim();
  const room = String(r?.room_name ?? '').trim();
  if (element && room && element !== room) return `${element} (${room})`;
  return element || room || 'Комната';
}

export const avatarLetter = (label: string): string => (label[0] ?? '').toUpperCase();
export const transportLabel = (t: string): string => (t === 'sfu' ? 'Server' : 'P2P');

// ---- the window's room list ---------------------------------------------------------------

export interface VoiceBroadcastRoomOption {
  elementId: number;
  roomId: number | null;
  elementName: string;
  roomName: string;
  voiceTransport: 'p2p' | 'sfu';
  isSourceRoom: boolean;
  isOccupied: boolean;
  disabledReason: 'Исходная' | 'Занята' | null;
}

const collator = typeof Intl !== 'undefined' ? new Intl.Collator('ru') : null;
const compare = (a: string, b: string): number => (collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0);

export function roomOptions(place: BroadcastPlace, sessions: Iterable<VoiceBroadcastSession>, ownSessionId: string | null, sourceElementId: number | null): VoiceBroadcastRoomOption[] {
  const occupied = new Set<number>();
  for (const s of sessions) {
    if (s.session_id === ownSessionId || s.state === 'closed') continue;
    for (const t of s.target_element_ids) occupied.add(t);
  }
  const out: VoiceBroadcastRoomOption[] = [];
  for (const e of place.elements) {
    if (e.element_type !== 'voice_chat' || e.is_active === false) continue;
    const roomId = numberOf(e.room_id);
    const folder = roomId === null ? undefined : place.rooms.find((r) => r.id === Math.round(roomId));
    const isSourceRoom = e.id === sourceElementId;
    const isOccupied = occupied.has(e.id) && !isSourceRoom;
    out.push({
      elementId: e.id,
      roomId: roomId === null ? null : Math.round(roomId),
      elementName: text(e.name),
      roomName: (folder && text(folder.name)) || 'Без папки',
      voiceTransport: voiceRoomTransport(e),
      isSourceRoom,
      isOccupied,
      disabledReason: isSourceRoom ? 'Исходная' : isOccupied ? 'Занята' : null,
    });
  }
  return out.sort((a, b) => compare(a.roomName, b.roomName) || compare(a.elementName, b.elementName));
}

export function transportWarning(sourceRoom: VoiceBroadcastSourceRoom | null, options: VoiceBroadcastRoomOption[], selected: Iterable<number>): string {
  if (!sourceRoom) return '';
  const chosen = new Set(selected);
  const differing = [...new Set(options.filter((o) => chosen.has(o.elementId) && o.voiceTransport !== sourceRoom.voice_transport).map((o) => transportLabel(o.voiceTransport)))];
  if (differing.length === 0) return '';
  return `В выбранных получателях есть комнаты типа ${differing.join(', ')}, а источник ${transportLabel(sourceRoom.voice_transport)}. Трансляция не запрещена, но в реальных условиях возможен конфликт или неполный микс.`;
}

// ---- shadows and the source marker --------------------------------------------------------

export interface VoiceBroadcastShadow {
  id: string;
  mode: BroadcastMode;
  source: VoiceBroadcastSource;
  sourceRoom: VoiceBroadcastSourceRoom | null;
  targetElementId: number;
  targetCount: number;
}

export interface ShadowWindowState {
  sessionId: string;
  mode: BroadcastMode;
  source: VoiceBroadcastSource;
  sourceRoom: VoiceBroadcastSourceRoom | null;
  phase: BroadcastPhase;
  targetElementIds: number[];
}

export function shadowsFor(elementId: number | null, sessions: Map<string, VoiceBroadcastSession>, win: ShadowWindowState | null): VoiceBroadcastShadow[] {
  if (elementId === null) return [];
  const out: VoiceBroadcastShadow[] = [];
  if (win && !sessions.has(win.sessionId) && win.phase === 'active' && win.targetElementIds.includes(elementId)) {
    out.push({ id: `visual-${win.sessionId}-${elementId}`, mode: win.mode, source: win.source, sourceRoom: win.sourceRoom, targetElementId: elementId, targetCount: win.targetElementIds.length });
  }
  for (const s of sessions.values()) {
    if (s.state !== 'active' || !s.target_element_ids.includes(elementId)) continue;
    out.push({ id: `session-${s.session_id}-${elementId}`, mode: s.mode, source: s.source, sourceRoom: s.source_room, targetElementId: elementId, targetCount: s.target_element_ids.length });
  }
  return out;
}

export interface VoiceBroadcastSourceMarker {
  id: string;
  mode: BroadcastMode;
  tooltip: string;
}

export function sourceMarkerFor(elementId: number | null, sessions: Map<string, VoiceBroadcastSession>): VoiceBroadcastSourceMarker | null {
  if (elementId === null) return null;
  const live = [...sessions.values()].filter((s) => s.state === 'active' && s.source_element_id === elementId);
  if (live.length === 0) return null;
  const first = live.find((s) => s.mode === 'room_mix') ?? live[0];
  const label = memberLabel(first.source);
  const more = live.length > 1 ? ` Активных трансляций из этой комнаты: ${live.length}.` : '';
  const tooltip = first.mode === 'room_mix' ? `Идёт трансляция всей комнаты. Ведущий: ${label}.${more}` : `Идёт соло-трансляция от пользователя: ${label}.${more}`;
  return { id: first.session_id, mode: first.mode, tooltip };
}
