// The workspace's folders and elements, entering an element and leaving the previous one, and the
// presence of members in elements (who is where, joins and leaves, limits, following a move).
import { roleRank } from '$shell/roles';
import { clearBridgeAutoOpen, releaseBridgeOnLeave } from '$transfer/frames';
import {
  enterAfkRoom,
  leaveAfkRoom,
  reconcileVoiceBroadcastRuntimes,
  restRoomLock,
  startVoiceRoomSession,
  stopVoiceRoomSession,
  voiceMemberStates,
} from '$voice/frames';
import type { EarlyRequests } from '$shell/earlyRequests';
import { askRoomsAhead, chooseStartElement, foldersOf, readElements } from './startRequests';
import { apiGet, apiPost } from './api';
import { readId } from './ids';
import {
  HISTORY_TYPES,
  LIMIT_TYPES,
  VOICE_TYPES,
  isAfkRoom,
  isPresenceKind,
  mayEnterElement,
  mayReceiveMovedMember,
} from './roomPermissions';
import type { ElementMember, JoinResult, RoomElement, RoomsHost, ChatRoom } from './roomTypes';

export type { ChatRoom, ElementMember, JoinResult, OwnMember, RoomElement, RoomsHost } from './roomTypes';

export { chooseStartElement };

export const PRESENCE_UNAVAILABLE_MS = 5_000;
export const NO_ENTRY_TEXT = 'У вас нет прав входа в эту комнату.';
const OLD_SERVER_ALERT =
  'Сервер запущен в старой версии и не поддерживает отображение пользователей по комнатам. Перезапустите сервер в версии 0.1.207+.';

const limitText = (c: unknown, m: unknown) => `В комнате достигнут лимит участников: ${c} из ${m}.`;
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** Among the active, enterable text and voice chats: the start page, "Системный чат", the first text chat, the first. */

function readMember(raw: unknown): ElementMember | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const id = text(r.user_id ?? r.id).trim();
  if (id === '') return null;
  return { user_id: id, username: text(r.username), game_nickname: text(r.game_nickname), real_name: text(r.real_name), role: text(r.role) || 'novice' };
}

export class RoomsController {
  rooms: ChatRoom[] = [];
  elements: RoomElement[] = [];
  current: RoomElement | null = null;
  currentFolderId: number | null = null;
  readonly expanded = new Set<number>();
  members = new Map<number, ElementMember[]>();
  /** Rises on every change of the member map, so the tree redraws. */
  membersVersion = 0;
  presenceAvailable = true;
  presenceRetryAt = 0;
  // Listings are asked for several at once (pushes, join pulses); an answer that arrives after a
  // newer one is stale and would drop members who have joined since.
  private membersAsked = 0;
  private membersApplied = 0;
  /**
   * The member's own entry as this page placed it (true) or took it out (false) for a join or a
   * leave, by element id, with the number of listings asked when the service answered
   * (Infinity while it has not). A listing asked before that answer may not show the change yet:
   * it is laid over such a listing, so that the joined room's panel and the tree do not lose the
   * member for a moment (and the page does not follow a stale listing back into the room it left).
   */
  private ownPlacements = new Map<number, { present: boolean; answeredAt: number }>();
  private presenceAlertShown = false;
  selecting = false;
  following = false;
  private readonly host: RoomsHost;

  constructor(host: RoomsHost) {
    this.host = host;
  }

  private now(): number {
    return this.host.now ? this.host.now() : Date.now();
  }

  private get token(): string {
    return this.host.api.token();
  }

  folderOf(element: RoomElement): ChatRoom | undefined {
    return this.rooms.find((r) => r.id === element.room_id);
  }

  toggleFolder(id: number): void {
    this.host.log.log('📁 Переключить папку:', id);
    if (this.expanded.has(id)) this.expanded.delete(id);
    else this.expanded.add(id);
    this.host.changed();
  }

  isSystemChat(): boolean {
    return this.current?.element_type === 'text_chat' && this.current.name === 'Системный чат';
  }

  // ---- loading -----------------------------------------------------------------------------

  async loadRooms(): Promise<void> {
    const log = this.host.log;
    let folders: ChatRoom[];
    try {
      const res = await apiGet(this.host.api, '/api/rooms');
      if (!res.ok || !Array.isArray(res.body)) {
        log.error('❌ Ошибка загрузки комнат:', res.status);
        return;
      }
      this.rooms = res.body as ChatRoom[];
      log.log('✅ Загружено комнат:', this.rooms.length);
      folders = foldersOf(this.rooms);
    } catch (error) {
      log.error('❌ Ошибка загрузки комнат:', error);
      return;
    }
    const previous = this.elements;
    const lists = await Promise.all(
      folders.map(async (folder) => {
        // A folder whose list fails keeps what it had: emptying it would throw the member out of the open element.
        const kept = previous.filter((e) => e.room_id === folder.id);
        try {
          const res = await apiGet(this.host.api, `/api/rooms/${folder.id}/elements`);
          if (!res.ok || !Array.isArray(res.body)) throw new Error(`HTTP ${res.status}`);
          const list = readElements(res.body);
          log.log(`✅ Загружено элементов для "${folder.name}":`, list.length);
          return list;
        } catch (error) {
          log.warn(`⚠️ Не удалось загрузить элементы для "${folder.name}":`, error);
          return kept;
        }
      }),
    );
    this.elements = lists.flat();
    this.host.changed();
    this.host.refreshUnreadSummary();
    void this.refreshElementMembers();
    const current = this.current ? this.elements.find((e) => e.id === this.current!.id) : undefined;
    if (current && mayEnterElement(current)) {
      this.current = current;
      this.currentFolderId = current.room_id;
      this.expanded.add(current.room_id);
      this.host.changed();
      return;
    }
    this.current = null;
    this.currentFolderId = null;
    const start = chooseStartElement(this.elements);
    if (start) await this.selectElement(start);
    else {
      this.host.noChat();
      this.host.changed();
    }
  }

  /**
   * The page's start: the requests of the first `loadRooms` (folders, then every folder's
   * elements) and of the start element's first history page go out at once, while the steps
   * before it still run; `loadRooms` and the history load read the answers in their turn.
   */
  askAhead(early: EarlyRequests): void {
    askRoomsAhead(this.host.api, early);
  }

  // ---- entering ----------------------------------------------------------------------------

  async selectElement(element: RoomElement): Promise<void> {
    const { dialogs, log } = this.host;
    this.host.closeMemberMenu();
    if (!mayEnterElement(element)) {
      await dialogs.confirm(text(element.entry_block_reason) || NO_ENTRY_TEXT, { title: 'Доступ ограничен', kind: 'warning' });
      return;
    }
    if (element.is_active === false) {
      dialogs.alert('Этот элемент ещё не активен');
      return;
    }
    const lock = restRoomLock();
    if (lock && roleRank(this.host.own().role) < 4 && element.id !== lock.destination_element_id) {
      const name = this.elements.find((e) => e.id === lock.destination_element_id)?.name || lock.destination_element_name || 'Комната отдыха';
      await dialogs.confirm(`Сейчас вы временно находитесь в «${name}». Самостоятельно выйти можно после окончания таймера.`, {
        title: 'Комната отдыха',
        kind: 'warning',
      });
      return;
    }
    let bypass = false;
    if (LIMIT_TYPES.has(element.element_type)) {
      const check = await this.joinCheck(element);
      if (check === 'refused') return;
      bypass = check === 'bypass';
    }

    this.selecting = true;
    try {
      const previous = this.current && this.current.id !== element.id ? this.current : null;
      let left: Promise<void> | undefined;
      if (previous) {
        if (previous.element_type === 'external_bridge') await releaseBridgeOnLeave(previous);
        left = this.leaveElement(previous.id);
        if (VOICE_TYPES.has(previous.element_type)) stopVoiceRoomSession('select-element-leave-voice-room');
      }
      this.currentFolderId = element.room_id;
      this.expanded.add(element.room_id);
      if (previous) this.host.leftElement(previous);
      this.current = element;
      if (isAfkRoom(element)) enterAfkRoom(element.id, previous?.id ?? null);
      else if (previous && isAfkRoom(previous)) leaveAfkRoom();
      if (previous?.element_type === 'external_bridge') clearBridgeAutoOpen(previous);
      this.host.enteredElement(element);
      log.log('✅ Выбран элемент:', element.name, element.element_type, element.id);
      // Shown with the own entry at once; only the join waits for the leave's answer (the service
      // takes them in that order). A member gone on elsewhere meanwhile does not join this one.
      const placed = this.presenceAvailable && !!this.token && this.addOwnEntry(element.id);
      this.host.changed();
      await left;
      if (this.current?.id !== element.id) return;
      const joined = await this.joinElement(element.id, bypass, placed);
      if (joined.kind === 'full') {
        await dialogs.confirm(joined.message || limitText(joined.current_users, joined.max_users), { title: 'Комната заполнена', kind: 'warning' });
        return;
      }
      if (joined.kind === 'ended') return;
      if (joined.kind === 'refused') {
        // The list must not go on showing the room left behind under the new room's header.
        this.host.clearInfoBanner();
        this.host.noChat();
        await dialogs.confirm(joined.message || NO_ENTRY_TEXT, { title: 'Доступ ограничен', kind: 'warning' });
        return;
      }
      if (this.current?.id !== element.id) return;
      switch (element.element_type) {
        case 'text_chat':
          await this.host.loadHistory(element);
          this.host.loadInfoBanner(element);
          break;
        case 'guide':
        case 'text_element':
          await this.host.openDocument(element);
          this.host.clearInfoBanner();
          this.host.noChat();
          break;
        case 'voice_chat':
        case 'isolation_voice':
          startVoiceRoomSession(element.id);
          await this.host.loadHistory(element);
          this.host.loadInfoBanner(element);
          break;
        default:
          this.host.clearInfoBanner();
          this.host.noChat();
      }
      reconcileVoiceBroadcastRuntimes();
      if (HISTORY_TYPES.has(element.element_type)) this.host.refreshUnreadSummary();
    } finally {
      this.selecting = false;
      this.host.changed();
    }
  }

  /** 'allowed', 'bypass' (the member chose to pass the limit) or 'refused'. */
  private async joinCheck(element: RoomElement): Promise<'allowed' | 'bypass' | 'refused'> {
    let body: Record<string, unknown>;
    try {
      const res = await apiPost(this.host.api, `/api/elements/${element.id}/join-check`, {});
      if (!res.ok || !res.body || typeof res.body !== 'object') return 'allowed';
      body = res.body as Record<string, unknown>;
    } catch {
      return 'allowed';
    }
    if (body.allowed !== false) return 'allowed';
    const c = num(body.current_users) ?? 0;
    const m = num(body.max_users) ?? num(element.max_users) ?? 0;
    if (body.can_bypass === true) {
      const yes = await this.host.dialogs.confirm(`Лимит комнаты достигнут: ${c} из ${m}. Войти с обходом ограничения?`, {
        title: 'Лимит участников',
        kind: 'warning',
      });
      return yes ? 'bypass' : 'refused';
    }
    await this.host.dialogs.confirm(text(body.reason) || limitText(c, m), { title: 'Комната заполнена', kind: 'warning' });
    return 'refused';
  }

  // ---- presence ----------------------------------------------------------------------------

  private presenceOff(what: string): void {
    this.presenceAvailable = false;
    this.presenceRetryAt = this.now() + PRESENCE_UNAVAILABLE_MS;
    this.members = new Map();
    this.ownPlacements.clear();
    voiceMemberStates.clear();
    this.membersVersion++;
    this.host.changed();
    if (!this.presenceAlertShown) {
      this.presenceAlertShown = true;
      this.host.log.warn(`⚠️ API присутствия по элементам недоступно (${what}). Сервер требует перезапуск в версии 0.1.207+.`);
      this.host.dialogs.alert(OLD_SERVER_ALERT);
    }
  }

  async refreshElementMembers(reason = 'members-refresh', force = false): Promise<void> {
    if (!this.token) return;
    if (!this.presenceAvailable && this.now() < this.presenceRetryAt) return;
    const log = this.host.log;
    const asked = ++this.membersAsked;
    try {
      const res = await apiGet(this.host.api, '/api/elements/members');
      if (asked < this.membersApplied) return;
      this.membersApplied = asked;
      if (res.status === 404) {
        this.presenceOff('GET /api/elements/members');
        return;
      }
      if (!res.ok || !res.body || typeof res.body !== 'object') {
        log.warn('⚠️ Не удалось загрузить участников элементов:', res.status);
        return;
      }
      if (!this.presenceAvailable) {
        log.log('✅ API присутствия по элементам снова доступно');
        this.presenceAvailable = true;
      }
      const body = res.body as Record<string, unknown>;
      const raw = body.element_members && typeof body.element_members === 'object' ? (body.element_members as Record<string, unknown>) : {};
      const map = new Map<number, ElementMember[]>();
      for (const [key, list] of Object.entries(raw)) {
        const id = readId(key);
        if (id === null) continue;
        map.set(id, Array.isArray(list) ? list.map(readMember).filter((m): m is ElementMember => m !== null) : []);
      }
      this.layOwnPlacements(map, asked);
      this.members = map;
      voiceMemberStates.applySnapshot(body.voice_member_states, Object.hasOwn(body, 'voice_member_states'));
      this.membersVersion++;
      this.host.changed();
      this.followServicePresence();
      voiceMemberStates.afterMembersRefresh(reason, force);
      reconcileVoiceBroadcastRuntimes();
    } catch (error) {
      log.warn('⚠️ Ошибка загрузки участников элементов:', error);
    }
  }

  /** A member moved by a moderator arrives where the service lists them. */
  private followServicePresence(): void {
    const own = this.host.own().userId;
    if (!own || !this.current || this.selecting || this.following) return;
    const listed = [...this.members.entries()]
      .filter(([, list]) => list.some((m) => m.user_id === own))
      .map(([id]) => id)
      .sort((a, b) => a - b)[0];
    if (listed === undefined || listed === this.current.id) return;
    const target = this.elements.find((e) => e.id === listed);
    if (!target || target.is_active === false || !isPresenceKind(target)) return;
    this.host.log.log('↪️ Синхронизация комнаты по серверному presence:', this.current.id, '→', target.id);
    this.following = true;
    void this.selectElement(target).finally(() => {
      this.following = false;
    });
  }

  /** The own joins and leaves the service had not answered when listing `asked` was asked. */
  private layOwnPlacements(map: Map<number, ElementMember[]>, asked: number): void {
    for (const [elementId, placement] of this.ownPlacements) {
      if (asked > placement.answeredAt) {
        // Every listing still to be applied was asked after the answer and shows it.
        this.ownPlacements.delete(elementId);
        continue;
      }
      const own = this.ownEntry();
      const list = map.get(elementId) ?? [];
      const listed = list.some((m) => m.user_id === own.user_id);
      if (placement.present && !listed) map.set(elementId, [...list, own]);
      else if (!placement.present && listed) {
        const rest = list.filter((m) => m.user_id !== own.user_id);
        if (rest.length === 0) map.delete(elementId);
        else map.set(elementId, rest);
      }
    }
  }

  private placeOwn(elementId: number, present: boolean): void {
    this.ownPlacements.set(elementId, { present, answeredAt: Infinity });
  }

  /** The service answered the join or leave: listings asked from now on show it. */
  private ownPlacementAnswered(elementId: number, present: boolean): void {
    const placement = this.ownPlacements.get(elementId);
    if (placement?.present === present) placement.answeredAt = this.membersAsked;
  }

  private ownEntry(): ElementMember {
    const own = this.host.own();
    const username = own.username || 'User';
    return { user_id: own.userId, username, game_nickname: own.gameNickname || username, real_name: own.realName || username, role: own.role || 'novice' };
  }

  private addOwnEntry(elementId: number): boolean {
    this.placeOwn(elementId, true);
    const own = this.ownEntry();
    const list = this.members.get(elementId) ?? [];
    if (list.some((m) => m.user_id === own.user_id)) return false;
    // A new map on every change: the tree redraws when the map it was handed is another one.
    this.members = new Map(this.members).set(elementId, [...list, own]);
    this.membersVersion++;
    this.host.changed();
    return true;
  }

  private removeOwnEntry(elementId: number): boolean {
    this.placeOwn(elementId, false);
    const own = this.host.own().userId;
    const list = this.members.get(elementId);
    const removed = !!list?.some((m) => m.user_id === own);
    if (list && removed) {
      const rest = list.filter((m) => m.user_id !== own);
      this.members = new Map(this.members);
      if (rest.length === 0) this.members.delete(elementId);
      else this.members.set(elementId, rest);
    }
    voiceMemberStates.dropOwnState(elementId);
    this.membersVersion++;
    this.host.changed();
    return removed;
  }

  /** `placed`: the own entry was added for this join beforehand. */
  async joinElement(elementId: number, bypass: boolean, placed = false): Promise<JoinResult> {
    if (!this.token) return { kind: 'joined' };
    if (!this.presenceAvailable) {
      await this.refreshElementMembers();
      if (!this.presenceAvailable) return { kind: 'joined' };
    }
    const added = this.addOwnEntry(elementId) || placed;
    try {
      const res = await apiPost(this.host.api, `/api/elements/${elementId}/join`, { bypass_participant_limit: bypass });
      // Refused (limit, rights, token): the entry is the service's to show, whatever was asked before.
      if ([401, 403, 409].includes(res.status)) this.ownPlacements.delete(elementId);
      else this.ownPlacementAnswered(elementId, true);
      if (res.status === 404) {
        this.presenceOff('POST /api/elements/:id/join');
        return { kind: 'joined' };
      }
      if (res.ok) {
        void this.refreshElementMembers();
        return { kind: 'joined' };
      }
      if (added) void this.refreshElementMembers();
      const body = res.body && typeof res.body === 'object' ? (res.body as Record<string, unknown>) : null;
      if (res.status === 409) {
        if (!body) return { kind: 'full', current_users: 0, max_users: 0, message: 'В комнате достигнут лимит участников.' };
        return { kind: 'full', current_users: num(body.current_users) ?? 0, max_users: num(body.max_users) ?? 0, message: text(body.message) };
      }
      // A refused join is a refusal, not an entry: the service would keep every message from this member.
      if (res.status === 401) return { kind: 'ended' };
      if (res.status === 403) return { kind: 'refused', message: text(body?.message) };
      return { kind: 'joined' };
    } catch (error) {
      this.ownPlacementAnswered(elementId, true);
      this.host.log.warn('⚠️ Ошибка входа в элемент присутствия:', error);
      if (added) void this.refreshElementMembers();
      return { kind: 'joined' };
    }
  }

  async leaveElement(elementId: number): Promise<void> {
    if (!this.token) return;
    if (!this.presenceAvailable) {
      await this.refreshElementMembers();
      if (!this.presenceAvailable) return;
    }
    const removed = this.removeOwnEntry(elementId);
    try {
      const res = await apiPost(this.host.api, `/api/elements/${elementId}/leave`, {});
      this.ownPlacementAnswered(elementId, false);
      if (res.status === 404) this.presenceOff('POST /api/elements/:id/leave');
      else if (res.ok || removed) void this.refreshElementMembers();
    } catch (error) {
      this.ownPlacementAnswered(elementId, false);
      this.host.log.warn('⚠️ Ошибка выхода из элемента присутствия:', error);
      if (removed) void this.refreshElementMembers();
    }
  }

  /** The page is going away: a plain leave nobody waits for. */
  leaveOnTeardown(): void {
    const open = this.current;
    if (open && isPresenceKind(open) && this.token) void apiPost(this.host.api, `/api/elements/${open.id}/leave`, {}).catch(() => {});
  }

  // ---- moving a member -----------------------------------------------------------------------

  async moveMember(targetId: number, sourceId: number, member: { user_id?: unknown; role?: unknown }): Promise<void> {
    const { dialogs, log } = this.host;
    if (!this.token) return;
    const target = this.elements.find((e) => e.id === targetId);
    if (!target || target.is_active === false || !mayReceiveMovedMember(target) || targetId === sourceId) return;
    const source = this.elements.find((e) => e.id === sourceId);
    if (isAfkRoom(source)) {
      await dialogs.confirm('Пользователь находится в АФК-комнате и может выйти только сам.', { kind: 'warning' });
      return;
    }
    if (member.role !== undefined && roleRank(this.host.own().role) < roleRank(member.role)) {
      await dialogs.confirm('Недостаточно прав для перемещения этого пользователя.', { kind: 'error' });
      return;
    }
    let message: string;
    try {
      const res = await apiPost(this.host.api, `/api/elements/${targetId}/move-member`, { user_id: String(member.user_id ?? '') });
      if (res.ok) {
        void this.refreshElementMembers();
        return;
      }
      if (res.status === 403) message = 'Недостаточно прав или пользователь находится в АФК-комнате и может выйти только сам.';
      else if (res.status === 404) message = 'Сервер не поддерживает перемещение пользователей (нужен перезапуск в версии 0.1.213+).';
      else message = `Ошибка перемещения пользователя: ${res.status}`;
    } catch (error) {
      log.error('❌ Ошибка перемещения пользователя:', error);
      message = `Ошибка перемещения пользователя: ${error instanceof Error ? error.message : String(error)}`;
    }
    await dialogs.confirm(message, { kind: 'error' });
  }

  /** "Переместить в текущую комнату" is enabled for this member listed in `sourceId`. */
  mayMoveHere(member: { user_id?: unknown; role?: unknown }, sourceId: number): boolean {
    const own = this.host.own();
    const id = text(member.user_id).trim();
    const current = this.current;
    if (id === '' || id === own.userId || roleRank(own.role) < roleRank(member.role) || !current) return false;
    if (isAfkRoom(this.elements.find((e) => e.id === sourceId))) return false;
    return current.is_active !== false && mayReceiveMovedMember(current) && current.id !== sourceId;
  }
}
