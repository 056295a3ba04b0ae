// Management of the room tree: the mode and its bar, the folder popover, deleting folders and
// elements, moving an element onto another folder, the add element window and the room access
// settings window.
import { buildBridgeMetadataJson } from '$transfer/frames';
import { apiBare, apiGet, apiPost, apiPut } from '../api';
import { memberFullName, memberUserId, nameWithRole, type MemberDigest } from '../memberNames';
import type { FeatureContext } from '../notices/host';
import { mayCreateElementsIn, mayDeleteElement, mayManageElementAccess, mayManageWorkspace, mayMakeStartPage, voiceTransportOf } from '../roomPermissions';
import { normalizeRoomRules } from '../roomRules';
import type { ChatRoom, RoomElement } from '../rooms';
import {
  ADD_WINDOW,
  fitWindow,
} from './environment';
import {
  ROLE_OPTIONS,
  accessFormError,
  addElementError,
  limitText,
  newElementMetadata,
  readLimitEntry,
  roleOptionLabel,
  settingsBody,
} from './accessForm';

export interface ManagementContext extends FeatureContext {
  /** The page's lists, changed in place where a change is applied locally. */
  workspace: { rooms: ChatRoom[]; elements: RoomElement[]; current: RoomElement | null; currentFolderId: number | null };
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));
const quoted = (name: string) => `"${name}"`;
const SYSTEM_FOLDER_LABEL = 'Все пользователи';

export interface AccessFormState {
  mode: 'create' | 'edit';
  elementId: number | null;
  folderId: number | null;
  elementType: string;
  name: string;
  accessRoles: string[];
  accessUserIds: string[];
  responsibleUserIds: string[];
  limitEntry: string;
  startPage: boolean;
  startPageOffered: boolean;
  afk: boolean;
  transport: 'p2p' | 'sfu';
  rules: unknown;
  creatorUserId: string | null;
  loading: boolean;
  saving: boolean;
  error: string;
  collapsed: { roles: boolean; users: boolean; responsibles: boolean };
  resetVersion: number;
}

export interface AddElementState {
  folderId: number;
  name: string;
  type: string;
  afk: boolean;
  transport: 'p2p' | 'sfu';
  accessRoles: string[];
  accessUserIds: string[];
  responsibleUserIds: string[];
  limit: number | null;
  startPage: boolean;
  rect: { x: number; y: number; width: number; height: number };
  bridge: { startUrl: string; allowedDomain: string; capturePolicy: string; leaveBehavior: string };
}

export class RoomManagement {
  on = $state(false);
  folderPopover = $state<{ name: string } | null>(null);
  dragOverFolderId = $state<number | null>(null);
  // The row whose drag this page started: a drop moves that element and nothing else, so text
  // dragged in from elsewhere ("57") cannot name an element to move.
  private draggedElementId: number | null = null;
  add = $state<AddElementState | null>(null);
  access = $state<AccessFormState | null>(null);
  users = $state.raw<MemberDigest[]>([]);
  usersLoaded = false;

  constructor(private readonly ctx: ManagementContext) {}

  get owner(): boolean {
    return mayManageWorkspace(this.ctx.role());
  }

  toggle(): void {
    this.on = !this.on;
    if (!this.on) this.folderPopover = null;
  }

  // ---- tree view ----

  folderDimmed(folder: ChatRoom): boolean {
    return !mayCreateElementsIn(folder, this.ctx.role());
  }

  elementDimmed(element: RoomElement): boolean {
    const role = this.ctx.role();
    return !this.owner && !mayDeleteElement(element, role) && !mayManageElementAccess(element, role);
  }

  mayDelete(element: RoomElement): boolean {
    return mayDeleteElement(element, this.ctx.role());
  }

  addButtonTitle(folder: ChatRoom): string {
    if (mayCreateElementsIn(folder, this.ctx.role())) return 'Создать новый элемент в этой папке';
    return folder.is_system_ip0 ? 'В IP 0 управляет только владелец' : 'Создавать элементы здесь могут модераторы и выше';
  }

  /** The meta lines of a row, or null when it has nothing to show. */
  metaLines(element: RoomElement): { responsibles: string; access: string } | null {
    const folder = this.ctx.workspace.rooms.find((r) => r.id === element.room_id);
    const responsibles = Array.isArray(element.responsibles) ? (element.responsibles as MemberDigest[]) : [];
    const roles = Array.isArray(element.access_roles) ? (element.access_roles as string[]) : [];
    const users = Array.isArray(element.access_users) ? (element.access_users as MemberDigest[]) : [];
    const system = folder?.is_system_ip0 === true;
    const bridge = element.element_type === 'external_bridge';
    if (responsibles.length === 0 && roles.length === 0 && users.length === 0 && !system && !bridge) return null;
    let access: string;
    if (bridge || system) access = SYSTEM_FOLDER_LABEL;
    else {
      const parts = [roles.map(roleOptionLabel).join(', '), users.map(nameWithRole).join(', ')].filter((p) => p !== '');
      access = parts.length > 0 ? parts.join(' + ') : 'Не настроены';
    }
    return { responsibles: responsibles.length > 0 ? responsibles.map(memberFullName).join(', ') : 'Пока не назначены', access };
  }

  // ---- folders ----

  openFolderPopover(): void {
    if (!this.owner) return;
    this.folderPopover = { name: '' };
  }

  closeFolderPopover(): void {
    this.folderPopover = null;
  }

  /** Answers false when the name is blank (the field keeps the focus). */
  async createFolder(): Promise<boolean> {
    const name = this.folderPopover?.name.trim() ?? '';
    if (name === '') return false;
    try {
      const res = await apiPost(this.ctx.api, '/api/rooms', { name, is_folder: true, description: '', parent_id: null, access_role: null, max_users: null });
      if (!res.ok) {
        this.ctx.dialogs.alert(`Ошибка создания: ${res.status}`);
        return true;
      }
      if (res.body && typeof res.body === 'object') this.ctx.workspace.rooms = [...this.ctx.workspace.rooms, res.body as ChatRoom];
      this.ctx.log.log('✅ Комната создана:', res.body);
      this.folderPopover = null;
      this.ctx.roomsChanged();
    } catch (error) {
      this.ctx.dialogs.alert(`Ошибка создания: ${errorMessage(error)}`);
    }
    return true;
  }

  async deleteFolder(folder: { id: number; name: string }): Promise<boolean> {
    const { dialogs, workspace } = this.ctx;
    const count = workspace.elements.filter((e) => e.room_id === folder.id).length;
    if (count > 0) {
      await dialogs.confirm(`❌ Нельзя удалить непустую папку ${quoted(folder.name)}!\n\nВ папке находится элементов: ${count}\nСначала удалите все элементы из папки.`, { kind: 'error' });
      return false;
    }
    const yes = await dialogs.confirm(`⚠️ Вы уверены, что хотите удалить папку?\n\n${quoted(folder.name)}\n\nЭто действие нельзя отменить!`, {
      title: 'Подтверждение удаления',
      kind: 'warning',
    });
    if (!yes) return false;
    try {
      const res = await apiBare(this.ctx.api, 'DELETE', `/api/rooms/${folder.id}`);
      if (res.status === 400) {
        await dialogs.confirm(`❌ Нельзя удалить непустую папку ${quoted(folder.name)}!\n\nСначала удалите все элементы из папки.`, { kind: 'error' });
        return false;
      }
      if (!res.ok) {
        await dialogs.confirm(`Ошибка удаления: ${res.status}`, { kind: 'error' });
        return false;
      }
      workspace.rooms = workspace.rooms.filter((r) => r.id !== folder.id);
      if (workspace.currentFolderId === folder.id) {
        workspace.currentFolderId = null;
        workspace.current = null;
      }
      this.ctx.roomsChanged();
      return true;
    } catch (error) {
      await dialogs.confirm(`Ошибка удаления: ${errorMessage(error)}`, { kind: 'error' });
      return false;
    }
  }

  // ---- elements ----

  async deleteElement(element: { id: number; name: string; room_id: number }): Promise<boolean> {
    const { dialogs, workspace } = this.ctx;
    const yes = await dialogs.confirm(`⚠️ Вы уверены, что хотите удалить элемент?\n\n${quoted(element.name)}\n\nЭто действие нельзя отменить!`, {
      title: 'Подтверждение удаления',
      kind: 'warning',
    });
    if (!yes) return false;
    try {
      const res = await apiBare(this.ctx.api, 'DELETE', `/api/rooms/${element.room_id}/elements/${element.id}`);
      if (!res.ok) {
        await dialogs.confirm(`Ошибка удаления: ${res.status}`, { kind: 'error' });
        return false;
      }
      workspace.elements = workspace.elements.filter((e) => e.id !== element.id);
      if (workspace.current?.id === element.id) workspace.current = null;
      this.ctx.log.log('✅ Элемент удалён:', element.name);
      this.ctx.roomsChanged();
      return true;
    } catch (error) {
      await dialogs.confirm(`Ошибка удаления: ${errorMessage(error)}`, { kind: 'error' });
      return false;
    }
  }

  mayDrag(): boolean {
    return this.on && this.owner;
  }

  /** A row's drag began on this page; answers whether it may be dragged. */
  startTreeDrag(elementId: number): boolean {
    this.draggedElementId = this.mayDrag() ? elementId : null;
    return this.draggedElementId !== null;
  }

  endTreeDrag(): void {
    this.draggedElementId = null;
    this.dragOverFolderId = null;
  }

  async dropOnFolder(folderId: number): Promise<void> {
    this.dragOverFolderId = null;
    const dragged = this.draggedElementId;
    this.draggedElementId = null;
    if (!this.mayDrag() || dragged === null) return;
    const { workspace, dialogs } = this.ctx;
    const element = workspace.elements.find((e) => e.id === dragged);
    if (!element) return;
    if (element.room_id === folderId) {
      this.ctx.log.warn('⚠️ Элемент уже в этой комнате');
      return;
    }
    try {
      const res = await apiPut(this.ctx.api, `/api/rooms/${folderId}/elements/${element.id}/move`, { old_room_id: element.room_id });
      if (!res.ok) {
        await dialogs.confirm(`Ошибка перемещения: ${res.status}`, { kind: 'error' });
        return;
      }
      workspace.elements = workspace.elements.map((e) => (e.id === element.id ? { ...e, room_id: folderId } : e));
      if (workspace.current?.id === element.id) workspace.current = { ...workspace.current, room_id: folderId };
      this.ctx.log.log('✅ Элемент перемещён в другую комнату');
      this.ctx.roomsChanged();
    } catch (error) {
      await dialogs.confirm(`Ошибка перемещения: ${errorMessage(error)}`, { kind: 'error' });
    }
  }

  // ---- the add element window ----

  startPageOffered(folderId: number | null, type: string): boolean {
    const folder = this.ctx.workspace.rooms.find((r) => r.id === folderId);
    return !!folder && mayMakeStartPage(folder, { element_type: type } as RoomElement, this.ctx.role());
  }

  /** The bridge tab's four fields keep what was typed for the page's life, across openings. */
  private bridgeFields: AddElementState['bridge'] = { startUrl: '', allowedDomain: '', capturePolicy: 'strict_hwnd', leaveBehavior: 'close_captured_hwnd' };

  openAddElement(folder: ChatRoom, button: DOMRect | null, win: { width: number; height: number }): void {
    if (!mayCreateElementsIn(folder, this.ctx.role())) return;
    if (this.add) this.bridgeFields = this.add.bridge;
    const x = button ? button.right + 14 : win.width - 36 - ADD_WINDOW.width;
    const y = button ? button.top - 6 : 112;
    this.add = {
      folderId: folder.id,
      name: '',
      type: 'text_chat',
      afk: false,
      transport: 'p2p',
      accessRoles: [],
      accessUserIds: [],
      responsibleUserIds: [],
      limit: null,
      startPage: false,
      rect: fitWindow({ x, y, width: ADD_WINDOW.width, height: ADD_WINDOW.height }, ADD_WINDOW, win),
      bridge: { ...this.bridgeFields },
    };
  }

  closeAddElement(): void {
    if (this.add) this.bridgeFields = this.add.bridge;
    this.add = null;
  }

  chooseTab(type: string, afk = false): void {
    if (!this.add) return;
    if (type === 'external_bridge' && !this.owner) return;
    const next = { ...this.add, type, afk };
    if (type !== 'voice_chat') next.transport = 'p2p';
    if (!this.startPageOffered(next.folderId, type)) next.startPage = false;
    this.add = next;
  }

  fitAdd(rect: { x: number; y: number; width: number; height: number }, win: { width: number; height: number }): void {
    if (this.add) this.add = { ...this.add, rect: fitWindow(rect, ADD_WINDOW, win) };
  }

  userName(id: string): string {
    const u = this.users.find((x) => memberUserId(x) === id);
    return u ? memberFullName(u) : 'Неизвестный пользователь';
  }

  async createElement(): Promise<void> {
    const add = this.add;
    if (!add) return;
    const { dialogs, log } = this.ctx;
    const error = addElementError({ folderId: add.folderId, name: add.name, type: add.type, accessRoles: add.accessRoles, accessUserIds: add.accessUserIds });
    if (error) return dialogs.alert(error);
    const metadata = newElementMetadata(add.type, add.afk, add.transport, () =>
      buildBridgeMetadataJson(add.bridge.startUrl, add.bridge.allowedDomain, add.bridge.capturePolicy, add.bridge.leaveBehavior),
    );
    if (metadata === undefined) return dialogs.alert('Проверьте ссылку и домен моста. Ссылка должна быть https, а домен должен совпадать со ссылкой.');
    const limitKind = add.type === 'text_chat' || add.type === 'voice_chat' || add.type === 'isolation_voice';
    const body = {
      name: add.name.trim(),
      element_type: add.type,
      is_active: true,
      sort_order: 100,
      metadata_json: metadata,
      voice_transport: add.type === 'voice_chat' ? add.transport : undefined,
      max_users: limitKind ? add.limit : null,
      access_roles: add.accessRoles,
      access_user_ids: add.accessUserIds,
      responsible_user_ids: add.responsibleUserIds,
    };
    let created: RoomElement;
    try {
      const res = await apiPost(this.ctx.api, `/api/rooms/${add.folderId}/elements`, body);
      if (!res.ok) return dialogs.alert(`Ошибка создания: ${res.status}`);
      created = res.body as RoomElement;
    } catch (error) {
      return dialogs.alert(`Ошибка создания: ${errorMessage(error)}`);
    }
    log.log('✅ Элемент создан:', created);
    this.closeAddElement();
    await this.ctx.loadRooms();
    if (add.startPage && this.startPageOffered(add.folderId, add.type) && created && typeof created.id === 'number') {
      try {
        const res = await apiPut(this.ctx.api, `/api/elements/${created.id}/settings`, {
          name: body.name,
          access_roles: add.accessRoles,
          access_user_ids: add.accessUserIds,
          responsible_user_ids: add.responsibleUserIds,
          max_users: body.max_users,
          voice_transport: add.type === 'voice_chat' ? add.transport : undefined,
          is_start_page: true,
        });
        // The element exists either way; a refused start page is said, not dropped.
        if (!res.ok) dialogs.alert(`Не удалось сохранить настройки комнаты (${res.status}).`);
      } catch (error) {
        dialogs.alert(`Не удалось сохранить настройки комнаты: ${errorMessage(error) || 'неизвестная ошибка'}`);
      }
      await this.ctx.loadRooms();
    }
    const fresh = this.ctx.workspace.elements.find((e) => e.id === created.id);
    if (fresh) await this.ctx.selectElement(fresh);
  }

  // ---- the room access settings window ----

  private async loadUsers(force: boolean): Promise<void> {
    if (this.usersLoaded && !force) return;
    try {
      const res = await apiGet(this.ctx.api, '/api/users/list');
      if (res.ok && Array.isArray(res.body)) {
        this.users = (res.body as MemberDigest[]).filter((u) => u && typeof u === 'object');
        this.usersLoaded = true;
      }
    } catch (error) {
      this.ctx.log.warn('⚠️ Не удалось загрузить пользователей:', error);
    }
  }

  private baseAccess(): Pick<AccessFormState, 'loading' | 'saving' | 'error' | 'collapsed'> & { resetVersion: number } {
    return { loading: false, saving: false, error: '', collapsed: { roles: true, users: true, responsibles: true }, resetVersion: (this.access?.resetVersion ?? 0) + 1 };
  }

  async openAccessCreate(): Promise<void> {
    const add = this.add;
    if (!add || add.folderId === null) return this.ctx.dialogs.alert('Сначала выберите папку для новой комнаты.');
    this.access = {
      ...this.baseAccess(),
      mode: 'create',
      elementId: null,
      folderId: add.folderId,
      elementType: add.type,
      name: add.name,
      accessRoles: [...add.accessRoles],
      accessUserIds: [...add.accessUserIds],
      responsibleUserIds: [...add.responsibleUserIds],
      limitEntry: limitText(add.limit),
      startPage: add.startPage,
      startPageOffered: this.startPageOffered(add.folderId, add.type),
      afk: add.afk,
      transport: add.transport,
      rules: null,
      creatorUserId: this.ctx.ownUserId(),
      loading: !this.usersLoaded,
    };
    await this.loadUsers(false);
    if (this.access?.mode === 'create') this.access = { ...this.access, loading: false };
  }

  async openAccessEdit(element: RoomElement): Promise<void> {
    if (!mayManageElementAccess(element, this.ctx.role())) return;
    const folder = this.ctx.workspace.rooms.find((r) => r.id === element.room_id);
    this.access = {
      ...this.baseAccess(),
      mode: 'edit',
      elementId: element.id,
      folderId: element.room_id,
      elementType: element.element_type,
      name: element.name,
      accessRoles: [],
      accessUserIds: [],
      responsibleUserIds: [],
      limitEntry: limitText(typeof element.max_users === 'number' ? element.max_users : null),
      startPage: element.is_start_page === true,
      startPageOffered: !!folder && mayMakeStartPage(folder, element, this.ctx.role()),
      afk: element.is_afk_room === true,
      transport: voiceTransportOf(element),
      rules: normalizeRoomRules(element.room_rules, element.element_type),
      creatorUserId: typeof element.creator_user_id === 'string' ? element.creator_user_id : null,
      loading: true,
    };
    const id = element.id;
    const [, res] = await Promise.all([this.loadUsers(true), apiGet(this.ctx.api, `/api/elements/${id}/settings`).catch((error: unknown) => ({ failed: error }))]);
    const access = this.access;
    if (!access || access.elementId !== id || access.mode !== 'edit') return;
    if ('failed' in res) {
      this.access = { ...access, loading: false, error: `Не удалось загрузить настройки комнаты: ${errorMessage(res.failed) || 'неизвестная ошибка'}` };
      return;
    }
    if (!res.ok) {
      this.access = { ...access, loading: false, error: `Не удалось загрузить настройки комнаты (${res.status}).` };
      return;
    }
    const body = (res.body ?? {}) as Record<string, unknown>;
    const e = (body.element ?? {}) as Record<string, unknown>;
    const ids = (list: unknown) => (Array.isArray(list) ? list.map((x) => (x && typeof x === 'object' ? memberUserId(x as MemberDigest) : String(x))).filter((x) => x !== '') : []);
    this.access = {
      ...access,
      loading: false,
      name: typeof e.name === 'string' ? e.name : access.name,
      accessRoles: Array.isArray(body.access_roles) ? (body.access_roles as unknown[]).filter((r): r is string => typeof r === 'string') : [],
      accessUserIds: ids(body.access_users),
      responsibleUserIds: ids(body.responsible_user_ids),
      limitEntry: limitText(typeof e.max_users === 'number' ? e.max_users : null),
      startPage: e.is_start_page === true,
      afk: element.is_afk_room === true || body.is_afk_room === true,
      transport:
        typeof e.voice_transport === 'string' || typeof e.metadata_json === 'string'
          ? voiceTransportOf({ element_type: typeof e.element_type === 'string' ? e.element_type : element.element_type, voice_transport: e.voice_transport, metadata_json: e.metadata_json })
          : access.transport,
      creatorUserId: e.creator_user_id === null || e.creator_user_id === undefined ? access.creatorUserId : String(e.creator_user_id),
      rules: normalizeRoomRules(body.room_rules ?? element.room_rules, element.element_type),
    };
  }

  closeAccess(): void {
    if (this.access?.saving) return;
    this.access = null;
  }

  patchAccess(patch: Partial<AccessFormState>): void {
    if (this.access) this.access = { ...this.access, ...patch };
  }

  toggleIn(list: 'accessRoles' | 'accessUserIds' | 'responsibleUserIds', id: string): void {
    const a = this.access;
    if (!a || a.saving) return;
    if (list !== 'responsibleUserIds' && a.elementType === 'external_bridge') return;
    const current = a[list];
    this.access = { ...a, [list]: current.includes(id) ? current.filter((x) => x !== id) : [...current, id] };
  }

  folderName(id: number | null): string {
    return this.ctx.workspace.rooms.find((r) => r.id === id)?.name ?? '';
  }

  roleOptions() {
    return ROLE_OPTIONS;
  }

  responsibleCandidates(): MemberDigest[] {
    return this.users.filter((u) => typeof u.role === 'string' && u.role !== 'novice');
  }

  async confirmAccess(): Promise<void> {
    const a = this.access;
    if (!a || a.saving || a.loading) return;
    const limit = readLimitEntry(a.limitEntry);
    const error = accessFormError({ mode: a.mode, elementType: a.elementType, name: a.name, accessRoles: a.accessRoles, accessUserIds: a.accessUserIds, limit });
    if (error) {
      this.access = { ...a, error };
      return;
    }
    if (a.mode === 'create') {
      if (this.add) {
        this.add = {
          ...this.add,
          accessRoles: [...a.accessRoles],
          accessUserIds: [...a.accessUserIds],
          responsibleUserIds: [...a.responsibleUserIds],
          limit: limit.value,
          startPage: a.startPageOffered ? a.startPage : false,
          afk: a.elementType === 'text_chat' ? a.afk : this.add.afk,
          transport: a.elementType === 'voice_chat' ? a.transport : 'p2p',
        };
      }
      this.access = null;
      return;
    }
    this.access = { ...a, saving: true, error: '' };
    const body = settingsBody({
      name: a.name,
      elementType: a.elementType,
      limit: limit.value,
      accessRoles: a.accessRoles,
      accessUserIds: a.accessUserIds,
      responsibleUserIds: a.responsibleUserIds,
      rules: normalizeRoomRules(a.rules, a.elementType),
      afk: a.afk,
      transport: a.transport,
      startPage: a.startPage,
      startPageOffered: a.startPageOffered,
    });
    try {
      const res = await apiPut(this.ctx.api, `/api/elements/${a.elementId}/settings`, body);
      if (!res.ok) {
        this.access = { ...a, saving: false, error: `Не удалось сохранить настройки комнаты (${res.status}).` };
        return;
      }
    } catch (err) {
      this.access = { ...a, saving: false, error: `Не удалось сохранить настройки комнаты: ${errorMessage(err) || 'неизвестная ошибка'}` };
      return;
    }
    this.access = null;
    await this.ctx.loadRooms();
  }
}

