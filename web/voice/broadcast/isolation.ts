// Rest-room isolation votes: the vote and lock records the service sends, the start check of the
// member menu, the start and voting windows' state, and the lock that keeps a member in the rest
// room. The service runs the vote; the client asks, shows and follows.
import { isAboveNovice, isAdminRole } from '$shell/roles';
import type { SoundEvent } from '../frames';

export interface VoiceIsolationVote {
  vote_id: string;
  source_element_id: number;
  source_element_name: string;
  target_user_id: string;
  target_display_name: string;
  target_role: string;
  initiator_user_id: string;
  initiator_display_name: string;
  destination_element_id: number;
  destination_element_name: string;
  duration_minutes: number;
  eligible_user_ids: string[];
  votes_by_user: Record<string, 'yes' | 'no'>;
  created_at: string;
  expires_at: string;
  state: string;
}

export interface VoiceIsolationLock {
  target_user_id: string;
  destination_element_id: number;
  destination_element_name: string;
  source_element_id: number;
  source_element_name: string;
  target_display_name: string;
  initiator_display_name: string;
  started_at: string;
  expires_at: string;
  duration_minutes: number;
  created_by_vote_id: string;
}

export const DURATIONS: ReadonlyArray<{ minutes: number; label: string }> = [
  { minutes: 30, label: '30 минут' },
  { minutes: 60, label: '1 час' },
  { minutes: 180, label: '3 часа' },
  { minutes: 720, label: '12 часов' },
];

export function durationLabel(minutes: number): string {
  return DURATIONS.find((d) => d.minutes === minutes)?.label ?? `${minutes} мин.`;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const orElse = (v: unknown, fallback: string): string => str(v) || fallback;
function num(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return Number.NaN;
}
function minutes(v: unknown): number {
  const n = num(v);
  return Number.isFinite(n) && n !== 0 ? n : 30;
}

export function normalizeIsolationVote(value: unknown): VoiceIsolationVote | null {
  if (!isObject(value)) return null;
  const id = str(value.vote_id).trim();
  const source = num(value.source_element_id);
  const target = str(value.target_user_id).trim();
  const destination = num(value.destination_element_id);
  if (!id || !Number.isFinite(source) || !target || !Number.isFinite(destination)) return null;
  const votes: Record<string, 'yes' | 'no'> = {};
  if (isObject(value.votes_by_user)) for (const [u, v] of Object.entries(value.votes_by_user)) if (v === 'yes' || v === 'no') votes[u] = v;
  return {
    vote_id: id,
    source_element_id: Math.round(source),
    source_element_name: str(value.source_element_name),
    target_user_id: target,
    target_display_name: orElse(value.target_display_name, 'Пользователь'),
    target_role: orElse(value.target_role, 'member'),
    initiator_user_id: str(value.initiator_user_id),
    initiator_display_name: orElse(value.initiator_display_name, 'Пользователь'),
    destination_element_id: Math.round(destination),
    destination_element_name: orElse(value.destination_element_name, 'Комната отдыха'),
    duration_minutes: minutes(value.duration_minutes),
    eligible_user_ids: Array.isArray(value.eligible_user_ids) ? value.eligible_user_ids.map((u) => String(u ?? '')).filter((u) => u !== '') : [],
    votes_by_user: votes,
    created_at: str(value.created_at),
    expires_at: str(value.expires_at),
    state: orElse(value.state, 'active'),
  };
}

export function normalizeIsolationLock(value: unknown): VoiceIsolationLock | null {
  if (!isObject(value)) return null;
  const target = str(value.target_user_id).trim();
  const destination = num(value.destination_element_id);
  if (!target || !Number.isFinite(destination) || destination <= 0) return null;
  const source = num(value.source_element_id);
  return {
    target_user_id: target,
    destination_element_id: Math.round(destination),
    destination_element_name: orElse(value.destination_element_name, 'Комната отдыха'),
    source_element_id: Number.isFinite(source) ? Math.round(source) : 0,
    source_element_name: str(value.source_element_name),
    target_display_name: orElse(value.target_display_name, 'Пользователь'),
    initiator_display_name: orElse(value.initiator_display_name, 'Пользователь'),
    started_at: str(value.started_at),
    expires_at: str(value.expires_at),
    duration_minutes: minutes(value.duration_minutes),
    created_by_vote_id: str(value.created_by_vote_id),
  };
}

/** "m:ss" of the time left, or null when expires_at is no readable time. */
export function remainingText(expiresAt: string, now: number): { text: string; seconds: number } | null {
  const end = Date.parse(expiresAt);
  if (!Number.isFinite(end)) return null;
  const seconds = Math.ceil(Math.max(0, end - now) / 1000);
  return { text: `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`, seconds };
}

export interface IsolationMember {
  user_id?: unknown;
  real_name?: unknown;
  game_nickname?: unknown;
  username?: unknown;
}

export interface IsolationElement {
  id: number;
  name?: unknown;
  element_type?: string;
  is_active?: unknown;
}

export interface IsolationHost {
  userId(): string;
  role(): string;
  elements(): IsolationElement[];
  currentElementId(): number | null;
  membersOf(elementId: number): IsolationMember[];
  socketOpen(): boolean;
  send(frame: Record<string, unknown>): boolean;
  showDialog(message: string, title: string, kind: 'info' | 'warning' | 'error'): Promise<void>;
  enterElement(elementId: number): Promise<void>;
  playSound(event: SoundEvent): void;
  changed(): void;
  log?: Pick<Console, 'warn'>;
}

const idOf = (m: IsolationMember | null | undefined): string => String(m?.user_id ?? '').trim();
const activeRestRooms = (els: IsolationElement[]) => els.filter((e) => e.element_type === 'isolation_voice' && e.is_active !== false);

export function memberName(m: IsolationMember): string {
  return String(m.real_name ?? '').trim() || String(m.game_nickname ?? '').trim() || String(m.username ?? '');
}

export interface StartWindowState {
  target: IsolationMember;
  elementId: number;
  options: Array<{ elementId: number; name: string }>;
  selected: number | null;
  duration: number;
  error: string;
}

export class VoiceIsolation {
  votes = new Map<string, VoiceIsolationVote>();
  dismissed = new Set<string>();
  lock: VoiceIsolationLock | null = null;
  start: StartWindowState | null = null;
  revision = 0;

  constructor(private readonly host: IsolationHost) {}

  private changed(): void {
    this.revision++;
    this.host.changed();
  }

  ownUserId(): string {
    return this.host.userId();
  }

  elementName(id: number): string {
    return String(this.host.elements().find((e) => e.id === id)?.name ?? '');
  }

  /** The first failing rule's text, or "" when a vote may start. */
  startCheck(target: IsolationMember | null, elementId: number): string {
    if (!target) return 'Нет выбранного пользователя.';
    if (!isAboveNovice(this.host.role())) return 'Начать голосование может участник и выше.';
    const id = idOf(target);
    if (!id) return 'У пользователя нет корректного идентификатора.';
    if (id === this.host.userId()) return 'Себя временно изолировать не нужно.';
    const elements = this.host.elements();
    const element = elements.find((e) => e.id === elementId);
    if (!element || element.element_type !== 'voice_chat') return 'Голосование запускается только из обычной голосовой комнаты.';
    const members = this.host.membersOf(elementId);
    if (members.length < 3) return 'Для старта нужно минимум 3 человека в голосовой комнате, включая цель.';
    if (!members.some((m) => idOf(m) === id)) return 'Пользователь уже не находится в этой голосовой комнате.';
    if (activeRestRooms(elements).length === 0) return 'Сначала создайте элемент «Комната отдыха».';
    return '';
  }

  /** The member menu's "Временно изолировать". */
  menuAction(target: IsolationMember, elementId: number): { enabled: boolean; tooltip: string; run(): void } {
    const check = this.startCheck(target, elementId);
    return { enabled: check === '', tooltip: check || 'Начать голосование за временную изоляцию', run: () => void this.openStart(target, elementId) };
  }

  async openStart(target: IsolationMember | null, elementId: number): Promise<void> {
    if (!target) return;
    const check = this.startCheck(target, elementId);
    if (check) {
      await this.host.showDialog(check, 'Временно изолировать', 'warning').catch(() => {});
      return;
    }
    const options = activeRestRooms(this.host.elements()).map((e) => ({ elementId: e.id, name: String(e.name ?? '') }));
    this.start = { target, elementId, options, selected: options[0]?.elementId ?? null, duration: 30, error: '' };
    this.changed();
  }

  /** The rest-room options again (elements changed); the selection falls back to the first. */
  refreshStartOptions(): void {
    const s = this.start;
    if (!s) return;
    const options = activeRestRooms(this.host.elements()).map((e) => ({ elementId: e.id, name: String(e.name ?? '') }));
    const selected = s.selected !== null && options.some((o) => o.elementId === s.selected) ? s.selected : (options[0]?.elementId ?? null);
    if (JSON.stringify(options) === JSON.stringify(s.options) && selected === s.selected) return;
    // A new object: the window redraws what it reads.
    this.start = { ...s, options, selected };
    this.changed();
  }

  setStartChoice(choice: { selected?: number | null; duration?: number }): void {
    if (!this.start) return;
    this.start = { ...this.start, ...choice };
    this.changed();
  }

  closeStart(): void {
    this.start = null;
    this.changed();
  }

  submitStart(): void {
    const s = this.start;
    if (!s) return;
    const target = idOf(s.target);
    if (!target || !s.elementId) return this.startError('Не удалось определить пользователя или комнату.');
    const destination = Math.round(Number(s.selected));
    if (!Number.isFinite(destination) || destination <= 0) return this.startError('Выберите комнату отдыха.');
    const sent = this.send({ type: 'voice_isolation_vote_create', source_element_id: Math.round(s.elementId), target_user_id: target, destination_element_id: destination, duration_minutes: Math.round(s.duration) });
    if (!sent) return this.startError('Нет подключения к серверу.');
    this.closeStart();
  }

  private startError(text: string): void {
    if (this.start) this.start = { ...this.start, error: text };
    this.changed();
  }

  cast(voteId: string, vote: 'yes' | 'no'): void {
    this.send({ type: 'voice_isolation_vote_cast', vote_id: voteId, vote });
  }

  dismiss(voteId: string): void {
    this.dismissed.add(voteId);
    this.changed();
  }

  /** The vote the voting window shows: the earliest active one not dismissed. */
  shownVote(): VoiceIsolationVote | null {
    let best: VoiceIsolationVote | null = null;
    for (const v of this.votes.values()) {
      if (this.dismissed.has(v.vote_id)) continue;
      if (!best || v.created_at < best.created_at) best = v;
    }
    return best;
  }

  /** The lock check of the element selection; the refusal text or "". */
  lockRefusal(elementId: number): string {
    const lock = this.lock;
    if (!lock || isAdminRole(this.host.role()) || elementId === lock.destination_element_id) return '';
    return `Сейчас вы временно находитесь в «${lock.destination_element_name || 'Комната отдыха'}». Самостоятельно выйти можно после окончания таймера.`;
  }

  private send(frame: Record<string, unknown>): boolean {
    if (!this.host.socketOpen() || !this.host.send(frame)) {
      (this.host.log ?? console).warn('[voice-isolation] websocket is not open', frame);
      return false;
    }
    return true;
  }

  private ownLock(value: unknown): VoiceIsolationLock | null {
    const lock = normalizeIsolationLock(value);
    return lock && lock.target_user_id === this.host.userId() ? lock : null;
  }

  // ---- frames ---------------------------------------------------------------------------

  snapshot(frame: Record<string, unknown>): void {
    const votes = new Map<string, VoiceIsolationVote>();
    for (const raw of Array.isArray(frame.votes) ? frame.votes : []) {
      const v = normalizeIsolationVote(raw);
      if (v && v.state === 'active') votes.set(v.vote_id, v);
    }
    this.votes = votes;
    this.lock = this.ownLock(frame.lock);
    this.changed();
  }

  voteOpened(frame: Record<string, unknown>): void {
    const v = normalizeIsolationVote(frame.vote);
    if (v && v.state === 'active') {
      this.votes = new Map(this.votes).set(v.vote_id, v);
      this.changed();
    }
    this.host.playSound({ direction: 'receive', systemEventType: 'voice_isolation_vote_opened', volumeBoostPercent: 15 });
  }

  voteClosed(frame: Record<string, unknown>): void {
    const id = typeof frame.vote_id === 'string' ? frame.vote_id.trim() : (normalizeIsolationVote(frame.vote)?.vote_id ?? '');
    if (id) {
      const votes = new Map(this.votes);
      votes.delete(id);
      this.votes = votes;
      this.dismissed.delete(id);
      this.changed();
    }
    if (typeof frame.message === 'string' && frame.message.trim() !== '' && frame.outcome !== 'approved') {
      void this.host.showDialog(frame.message, 'Голосование завершено', 'info').catch(() => {});
    }
  }

  async lockApplied(frame: Record<string, unknown>): Promise<void> {
    const lock = this.ownLock(frame.lock);
    if (!lock) return;
    this.lock = lock;
    this.changed();
    this.host.playSound({ direction: 'receive', systemEventType: 'voice_isolation_applied_to_me', volumeBoostPercent: 25 });
    const known = this.host.elements().some((e) => e.id === lock.destination_element_id);
    if (known && this.host.currentElementId() !== lock.destination_element_id) await this.host.enterElement(lock.destination_element_id);
  }

  lockReleased(frame: Record<string, unknown>): void {
    if (typeof frame.target_user_id === 'string' && frame.target_user_id.trim() !== '' && frame.target_user_id.trim() !== this.host.userId()) return;
    if (!this.lock) return;
    this.lock = null;
    this.changed();
    if (frame.reason === 'expired') void this.host.showDialog('Ограничение комнаты отдыха истекло.', 'Комната отдыха', 'info').catch(() => {});
  }

  error(frame: Record<string, unknown>): void {
    const text = typeof frame.message === 'string' ? frame.message : 'Действие с комнатой отдыха не выполнено.';
    if (this.start) this.start = { ...this.start, error: text };
    this.changed();
    void this.host.showDialog(text, 'Комната отдыха', 'warning').catch(() => {});
  }
}
