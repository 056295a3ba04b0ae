// Likes and dislikes of messages: the records per message, the loader of a history's reactions,
// reacting, and the live frame. A record is replaced as a whole by every answer or frame.
import { apiGet, apiPost, type ChatApiContext } from './api';
import type { ChatMessage } from './chatMessage';
import type { ChatDialogs } from './dialogs';
import type { Frame } from './frameDispatch';
import { readPositiveId } from './ids';
import { canCarryReactions } from './messageKinds';

export interface ReactionUser {
  user_id: string;
  type: 'like' | 'dislike';
  real_name: string;
}

export interface ReactionRecord {
  likes: number;
  dislikes: number;
  users: ReactionUser[];
}

export const HISTORY_REACTIONS = 200;
export const REACTIONS_IN_FLIGHT = 6;
export const NOVICE_REACTION_TEXT = 'Новички не могут ставить реакции!';
const EMPTY: ReactionRecord = Object.freeze({ likes: 0, dislikes: 0, users: Object.freeze([]) as unknown as ReactionUser[] });

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.trunc(v) : 0);

function sameRecord(a: ReactionRecord, b: ReactionRecord): boolean {
  return (
    a.likes === b.likes &&
    a.dislikes === b.dislikes &&
    a.users.length === b.users.length &&
    a.users.every((u, i) => u.user_id === b.users[i].user_id && u.type === b.users[i].type && u.real_name === b.users[i].real_name)
  );
}

export function readReactionRecord(raw: unknown): ReactionRecord | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const users = (Array.isArray(r.users) ? r.users : [])
    .filter((u): u is Record<string, unknown> => !!u && typeof u === 'object')
    .map((u) => ({
      user_id: u.user_id === undefined || u.user_id === null ? '' : String(u.user_id),
      type: u.type === 'dislike' ? ('dislike' as const) : ('like' as const),
      real_name: typeof u.real_name === 'string' ? u.real_name : '',
    }));
  return { likes: count(r.likes), dislikes: count(r.dislikes), users };
}

export interface ReactionsHost {
  api: ChatApiContext;
  dialogs: ChatDialogs;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  changed(): void;
  role(): string;
}

export class Reactions {
  private live = new Map<number, ReactionRecord>();
  private shown: ReadonlyMap<number, ReactionRecord> | null = null;
  /** Per message: the step of the last frame or react answer, so an older GET answer is dropped. */
  private readonly settledAt = new Map<number, number>();
  /** Per message: the step of the last live frame, so an older react answer is dropped. */
  private readonly liveAt = new Map<number, number>();
  private step = 0;
  private readonly host: ReactionsHost;

  constructor(host: ReactionsHost) {
    this.host = host;
  }

  /**
   * The records as the view reads them: a new map after each change, so the view sees it, but
   * copied once per read, not once per frame of a burst.
   */
  get records(): ReadonlyMap<number, ReactionRecord> {
    this.shown ??= new Map(this.live);
    return this.shown;
  }

  get(id: number): ReactionRecord {
    return this.live.get(id) ?? EMPTY;
  }

  private set(id: number, record: ReactionRecord, settles: boolean): void {
    if (settles) this.settledAt.set(id, ++this.step);
    // The same record again (most of a history's answers: no reactions for a message that had
    // none) shows nothing new: no redraw of the page for it.
    if (sameRecord(this.get(id), record)) return;
    this.live.set(id, record);
    this.shown = null;
    this.host.changed();
  }

  async load(m: Pick<ChatMessage, 'id' | 'message_kind' | 'system_event_type'>): Promise<void> {
    if (!canCarryReactions(m)) {
      this.set(m.id, EMPTY, false);
      return;
    }
    const asked = ++this.step;
    try {
      const res = await apiGet(this.host.api, `/api/chat/${m.id}/reactions`);
      if (!res.ok) {
        this.host.log.error('❌ Ошибка загрузки реакций:', res.status);
        return;
      }
      const record = readReactionRecord(res.body);
      if (!record || (this.settledAt.get(m.id) ?? 0) > asked) return;
      this.set(m.id, record, false);
    } catch (error) {
      this.host.log.error('Ошибка загрузки реакций:', error);
    }
  }

  /**
   * The reactions of a history's last 200 messages, six requests at a time, until a new load
   * starts. The newest first: a history opens at its bottom, and the drawn messages' reactions
   * come in the first answers, not after the 194 before them.
   */
  async loadForHistory(messages: readonly ChatMessage[], stale: () => boolean): Promise<void> {
    const queue = messages.slice(-HISTORY_REACTIONS).reverse();
    let next = 0;
    let done = 0;
    const worker = async () => {
      while (next < queue.length && !stale()) {
        const m = queue[next++];
        await this.load(m);
        done++;
      }
    };
    await Promise.all(Array.from({ length: Math.min(REACTIONS_IN_FLIGHT, queue.length) }, worker));
    this.host.log.log('✅ Реакции догружены для', done, 'сообщений');
  }

  async react(m: Pick<ChatMessage, 'id' | 'message_kind' | 'system_event_type'>, type: 'like' | 'dislike'): Promise<void> {
    if (!canCarryReactions(m)) return;
    if (this.host.role() === 'novice') {
      this.host.dialogs.alert(NOVICE_REACTION_TEXT);
      return;
    }
    const asked = ++this.step;
    try {
      const res = await apiPost(this.host.api, `/api/chat/${m.id}/react`, { type });
      const record = res.ok ? readReactionRecord(res.body) : null;
      if (!record) {
        this.host.log.warn('Ошибка установки реакции:', res.status);
        return;
      }
      // Another member's reaction that came live after this request left is newer than its answer.
      if ((this.liveAt.get(m.id) ?? 0) > asked) return;
      this.set(m.id, record, true);
      this.host.log.log(`✅ Реакция ${type} на сообщение ${m.id}`);
    } catch (error) {
      this.host.log.warn('Ошибка установки реакции:', error);
    }
  }

  /** "reaction_update": both members present, else nothing changes. */
  frame(frame: Frame): void {
    const id = readPositiveId(frame.message_id);
    const record = readReactionRecord(frame.reactions);
    if (id === null || !record) return;
    this.host.log.log('📢 Обновление реакций для сообщения', id);
    this.set(id, record, true);
    this.liveAt.set(id, this.step);
  }

  clear(): void {
    this.live = new Map();
    this.shown = null;
    this.host.changed();
  }
}
