// The voice room panel's rows, groups, tones and texts, derived from the members and the states
// the session keeps. Pure: the panel recomputes them on every change.
import type { BdoPresence, GamePresenceEntry } from '$community/gamesService';
import type { VoiceMemberState } from './memberState';
import type { VoicePeerLinkState } from './rtcCommon';
import { normalizePeerVolumeOffset } from './peerVolume';
import type { MemberRecord } from './supervision';

export const ROLES: Record<string, { label: string; color: string; weight: number; group: 'admin' | 'moderator' | 'member' }> = {
  'super-admin': { label: 'Владелец', color: '#9c27b0', weight: 40, group: 'admin' },
  admin: { label: 'Админ', color: '#e91e63', weight: 40, group: 'admin' },
  moderator: { label: 'Модератор', color: '#faa61a', weight: 30, group: 'moderator' },
  member: { label: 'Участник', color: '#43b581', weight: 20, group: 'member' },
  novice: { label: 'Новичок', color: '#72767d', weight: 10, group: 'member' },
};
export const METER_THRESHOLDS = [96, 80, 64, 48, 32, 16, 4];

export type Tone = 'high' | 'medium' | 'low' | 'unknown' | 'muted';
export type RowState = VoiceMemberState & { has_live_audio_state: boolean };

export interface VoiceMemberRow {
  key: string;
  member: MemberRecord;
  userId: string;
  name: string;
  initial: string;
  roleLabel: string;
  roleAccentColor: string;
  group: 'admin' | 'moderator' | 'member';
  voiceState: RowState;
  connectionState: string;
  isCurrentUser: boolean;
  localPeerMuted: boolean;
  hasLiveAudioState: boolean;
  hasGameActivity: boolean;
  bdoPresence: BdoPresence | null;
  gamePresence: GamePresenceEntry[];
  /** The own row while the member's microphone could not be opened. */
  listenOnly: boolean;
  sourceIndex: number;
  offset: number;
}

export interface PanelInputs {
  members: MemberRecord[];
  currentUser: MemberRecord | null;
  currentVoiceMemberState: VoiceMemberState | null;
  voiceMemberStatesByUserId: Record<string, VoiceMemberState>;
  voiceConnectionStatesByUserId: Record<string, VoicePeerLinkState>;
  localPeerMutedByUserId: Record<string, true>;
  peerVolumeOffsetByUserId: Record<string, number>;
  bdoPresenceByUserId?: Record<string, BdoPresence | null>;
  gamePresenceByUserId?: Record<string, GamePresenceEntry[]>;
  /** The member joined without a microphone. */
  listenOnly?: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
export const pct = (v: unknown) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
};

export function roleOf(role: unknown): (typeof ROLES)[string] {
  const r = text(role) || 'member';
  return ROLES[r] ?? ROLES.member;
}

export function memberName(m: MemberRecord): string {
  const real = text(m.real_name);
  const nick = text(m.game_nickname) || text(m.username);
  if (real && nick && real !== nick) return `${real} [${nick}]`;
  return real || nick || 'Пользователь';
}

export function tone(value: number, live: boolean): Tone {
  if (!live) return 'unknown';
  if (value > 50) return 'high';
  if (value >= 10) return 'medium';
  return 'low';
}

/** The shown activity: p^0.58 on the 0..100 scale. */
export function activityCurve(p: number): number {
  if (!(p > 0)) return 0;
  return Math.min(100, Math.round((Math.min(p, 100) / 100) ** 0.58 * 100));
}

export function fallbackState(userId: string): RowState {
  return {
    user_id: userId,
    element_id: 0,
    mic_level_percent: 100,
    output_volume_percent: 100,
    mic_activity_percent: 0,
    is_muted: false,
    input_mode: 'always',
    is_transmitting: false,
    has_live_audio_state: false,
  };
}

const missingLogged = new Map<string, number>();

export function buildRows(i: PanelInputs, log: Pick<Console, 'log'> = console, now = Date.now()): VoiceMemberRow[] {
  const shown = i.members.length ? i.members : i.currentUser ? [i.currentUser] : [];
  const me = text(i.currentUser?.user_id ?? '') || String(i.currentUser?.user_id ?? '');
  const rows = shown.map((m, index): VoiceMemberRow => {
    const userId = m.user_id === undefined || m.user_id === null ? '' : String(m.user_id);
    const name = memberName(m);
    const role = roleOf(m.role);
    let state: RowState | null = null;
    const known = userId ? i.voiceMemberStatesByUserId[userId] : undefined;
    if (known) state = { ...known, has_live_audio_state: true };
    else if (userId && userId === me && i.currentVoiceMemberState?.user_id === userId) state = { ...i.currentVoiceMemberState, has_live_audio_state: true };
    if (!state) {
      state = fallbackState(userId);
      const key = userId || 'unknown';
      if (now - (missingLogged.get(key) ?? -Infinity) >= 1500) {
        missingLogged.set(key, now);
        log.log('[voice-room-state] render-missing-state', { member_user_id: userId, current_user_id: me, voice_state_users: Object.keys(i.voiceMemberStatesByUserId) });
      }
    }
    const bdo = i.bdoPresenceByUserId?.[userId] ?? null;
    const games = Array.isArray(i.gamePresenceByUserId?.[userId]) ? i.gamePresenceByUserId[userId] : [];
    const isCurrentUser = userId !== '' && userId === me;
    return {
      key: userId || text(m.username) || String(index),
      member: m,
      userId,
      name,
      initial: name.charAt(0).toUpperCase(),
      roleLabel: role.label,
      roleAccentColor: role.color,
      group: role.group,
      voiceState: state,
      connectionState: state.is_muted ? 'muted' : (i.voiceConnectionStatesByUserId[userId] ?? 'idle'),
      isCurrentUser,
      localPeerMuted: Boolean(i.localPeerMutedByUserId[userId]),
      hasLiveAudioState: state.has_live_audio_state !== false,
      hasGameActivity: bdo?.is_running === true || games.some((g) => g?.is_running === true),
      bdoPresence: bdo,
      gamePresence: games,
      listenOnly: isCurrentUser && i.listenOnly === true,
      sourceIndex: index,
      offset: normalizePeerVolumeOffset(i.peerVolumeOffsetByUserId[userId] ?? 0),
    };
  });
  // Each member's weight read once, not in every comparison of the sort.
  const weights = shown.map((m) => roleOf(m.role).weight);
  return rows.sort((a, b) => weights[b.sourceIndex] - weights[a.sourceIndex] || a.sourceIndex - b.sourceIndex);
}

export function groupRows(rows: VoiceMemberRow[]): Array<{ group: string; rows: VoiceMemberRow[] }> {
  const groups: Array<{ group: string; rows: VoiceMemberRow[] }> = [];
  for (const r of rows) {
    let g = groups.find((x) => x.group === r.group);
    if (!g) groups.push((g = { group: r.group, rows: [] }));
    g.rows.push(r);
  }
  return groups;
}

const CONNECTION_LABEL: Record<string, string> = { connected: 'связь есть', connecting: 'подключаем', retrying: 'чиню связь', error: 'нет связи', muted: 'muted' };
const MODE_LABEL: Record<string, string> = { ptt: 'рация', voice: 'голос' };

export const signed = (n: number) => (n > 0 ? `+${n}` : String(n));

export function rowTexts(r: VoiceMemberRow) {
  const s = r.voiceState;
  const live = r.hasLiveAudioState;
  const n = r.name;
  const status = s.is_muted ? 'muted' : r.listenOnly ? 'только слушает' : s.is_transmitting ? 'говорит' : (CONNECTION_LABEL[r.connectionState] ?? 'ожидание');
  const connection = CONNECTION_LABEL[r.connectionState] && r.connectionState !== 'muted' ? CONNECTION_LABEL[r.connectionState] : 'ожидание';
  const sending = s.is_transmitting ? `${n} сейчас отправляет звук.` : `${n} сейчас не отправляет звук.`;
  const mic = !live ? `Состояние микрофона ${n} пока не получено.` : s.is_muted ? `${n} выключил микрофон. Это видно всем.` : `${n} установил микрофон на ${pct(s.mic_level_percent)}%. Это видно всем.`;
  const output = !live
    ? `Состояние вывода звука ${n} пока не получено.`
    : s.output_volume_percent < 10
      ? `${n} отключил вывод звука или установил его ниже 10%. Это видно всем.`
      : `${n} установил вывод звука на ${pct(s.output_volume_percent)}%. Это видно всем.`;
  const activity = live ? `Активность микрофона ${n}: ${pct(s.mic_activity_percent)}%. Это видно всем.` : `Активность микрофона ${n} пока не получена.`;
  const micButton = r.isCurrentUser
    ? s.is_muted
      ? 'Вы включите свой микрофон для всех в этой комнате.'
      : 'Вы выключите свой микрофон для всех в этой комнате.'
    : `${r.localPeerMuted ? `Вы снова будете слышать ${n} только у себя. ` : `Вы перестанете слышать ${n} только у себя. `}${mic}`;
  const settings = r.isCurrentUser
    ? 'Открыть локальные настройки своей карточки. Персональная громкость применяется только к другим пользователям.'
    : `Открыть ваши локальные настройки для ${n}. Это влияет только на то, как вы слышите этого пользователя.${r.offset !== 0 ? ` Сейчас: ${signed(r.offset)}.` : ''}`;
  return {
    status,
    statusTitle: r.listenOnly
      ? 'Микрофон не открылся: вы слышите комнату, но вас не слышно.'
      : `P2P с ${n}: ${connection}. Ввод: ${MODE_LABEL[s.input_mode] ?? 'всегда'}. ${sending}`,
    mic,
    output,
    activity,
    micButton,
    settings,
    nameTitle: `Открыть публичный профиль: ${n}`,
    micTone: (s.is_muted ? 'muted' : tone(s.mic_level_percent, live)) as Tone,
    outputTone: tone(s.output_volume_percent, live),
    activityCurve: activityCurve(s.mic_activity_percent),
  };
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}
