// The owner's environment settings window: the working copy with its order fields and drags,
// the one order request, renames, deletions and the start page.
import { prompt as askText } from '$lib/native/plugins/dialog';
import { openBridgeEditDialog } from '$transfer/frames';
import { apiPut } from '../api';
import { mayManageWorkspace } from '../roomPermissions';
import type { RoomElement } from '../rooms';
import {
  ENV_WINDOW,
  buildWorkingCopy,
  dropTarget,
  fitWindow,
  markStartPage,
  moveByPositionCode,
  moveElementByDrop,
  moveFolderByDrop,
  moveFolderTo,
  renameInCopy,
  renumber,
  reorderBody,
  sameTarget,
  type CopyFolder,
  type DropTarget,
} from './environment';
import type { ManagementContext, RoomManagement } from './management.svelte';

export type EnvDrag = { kind: 'folder'; id: number; target: DropTarget | null } | { kind: 'element'; id: number; folderId: number; target: DropTarget | null };
type Win = { width: number; height: number };
const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class EnvironmentWindow {
  open = $state(false);
  tab = $state<'move' | 'edit'>('move');
  copy = $state.raw<CopyFolder[]>([]);
  collapsed = $state.raw<Set<number>>(new Set());
  folderEntries = $state.raw<Record<number, string>>({});
  codeEntries = $state.raw<Record<number, string>>({});
  drag = $state.raw<EnvDrag | null>(null);
  rect = $state<{ x: number; y: number; width: number; height: number } | null>(null);

  constructor(
    private readonly ctx: ManagementContext,
    private readonly manage: RoomManagement,
    private readonly prompt: (message: string, value: string) => Promise<string | null> = (m, v) => askText(m, { value: v }).catch(() => null),
  ) {}

  show(button: DOMRect | null, win: Win): void {
    if (!mayManageWorkspace(this.ctx.role())) return;
    if (this.open && this.rect) {
      this.rect = fitWindow(this.rect, ENV_WINDOW, win);
      return;
    }
    this.ctx.log.log('⚙️ Открытие настроек среды');
    this.copy = buildWorkingCopy(this.ctx.workspace.rooms, this.ctx.workspace.elements);
    this.tab = 'move';
    this.collapsed = new Set(this.copy.map((f) => f.folderId));
    this.folderEntries = {};
    this.codeEntries = {};
    this.drag = null;
    this.ctx.log.log('📊 Порядок среды:', this.copy);
    if (!this.rect) {
      const x = button ? button.right - ENV_WINDOW.width + button.width : win.width - 32 - ENV_WINDOW.width;
      const y = button ? button.bottom + 10 : 96;
      this.rect = { x, y, width: ENV_WINDOW.width, height: ENV_WINDOW.height };
    }
    this.rect = fitWindow(this.rect, ENV_WINDOW, win);
    this.open = true;
  }

  close(): void {
    this.open = false;
    this.copy = [];
    this.folderEntries = {};
    this.codeEntries = {};
    this.collapsed = new Set();
    this.drag = null;
  }

  fit(rect: { x: number; y: number; width: number; height: number }, win: Win): void {
    this.rect = fitWindow(rect, ENV_WINDOW, win);
  }

  get anyExpanded(): boolean {
    return this.copy.some((f) => !this.collapsed.has(f.folderId));
  }

  toggleFolder(id: number): void {
    const next = new Set(this.collapsed);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.collapsed = next;
    this.drag = null;
  }

  // ---- order fields ----

  typeFolderOrder(id: number, text: string): void {
    this.folderEntries = { ...this.folderEntries, [id]: text };
  }

  applyFolderOrder(id: number): void {
    const typed = this.folderEntries[id];
    if (typed === undefined) return;
    const next = moveFolderTo(this.copy, id, typed);
    if (next) this.copy = next;
    this.dropFolderEntry(id);
  }

  dropFolderEntry(id: number): void {
    const { [id]: _gone, ...rest } = this.folderEntries;
    this.folderEntries = rest;
  }

  typeCode(id: number, text: string): void {
    this.codeEntries = { ...this.codeEntries, [id]: text };
  }

  applyCode(id: number): void {
    const typed = this.codeEntries[id];
    if (typed === undefined) return;
    const next = moveByPositionCode(this.copy, id, typed);
    if (next) {
      const name = this.copy.flatMap((f) => f.elements).find((e) => e.id === id)?.name;
      this.copy = next;
      this.ctx.log.log('📥 Environment IP reorder:', name, typed.trim());
    }
    this.dropCode(id);
  }

  dropCode(id: number): void {
    const { [id]: _gone, ...rest } = this.codeEntries;
    this.codeEntries = rest;
  }

  // ---- drags ----

  startFolderDrag(id: number): boolean {
    if (this.anyExpanded) return false;
    this.drag = { kind: 'folder', id, target: null };
    return true;
  }

  startElementDrag(id: number, folderId: number): void {
    this.drag = { kind: 'element', id, folderId, target: null };
  }

  /** The pointer moved to y over these rows (the dragged row already left out). */
  pointerAt(y: number, rows: ReadonlyArray<{ id: number; top: number; bottom: number }>): void {
    const d = this.drag;
    if (!d) return;
    const target = dropTarget(rows, y, d.kind === 'element');
    // Most moves stay over the same half of a row: nothing that is drawn changes.
    if (sameTarget(d.target, target)) return;
    this.drag = { ...d, target };
  }

  release(): void {
    const d = this.drag;
    this.drag = null;
    if (!d || !d.target) return;
    const next = d.kind === 'folder' ? moveFolderByDrop(this.copy, d.id, d.target) : moveElementByDrop(this.copy, d.id, d.target);
    if (next) this.copy = next;
  }

  // ---- requests ----

  async saveOrder(): Promise<void> {
    const body = reorderBody(this.copy);
    const { log, dialogs } = this.ctx;
    log.log('💾 Сохранение порядка среды');
    log.log('📤 Отправка:', body);
    log.log('📊 Всего элементов:', body.elements.length);
    try {
      const res = await apiPut(this.ctx.api, '/api/environment/reorder', body);
      if (!res.ok) {
        log.warn('❌ Ответ сервера:', res.text);
        await dialogs.confirm(`Ошибка сохранения: ${res.status}`, { kind: 'error' });
        return;
      }
      log.log('✅ Порядок сохранён');
      this.close();
      log.log('⏳ Ожидание WebSocket обновления...');
    } catch (error) {
      await dialogs.confirm(`Ошибка сохранения: ${errorMessage(error)}`, { kind: 'error' });
    }
  }

  async renameFolder(folder: CopyFolder): Promise<void> {
    const answer = await this.prompt('Новое название папки:', folder.folderName);
    const name = answer?.trim() ?? '';
    if (name === '' || name === folder.folderName) return;
    await this.rename('folder', folder.folderId, name, `/api/rooms/${folder.folderId}`, { name, is_folder: true, description: null, parent_id: null, access_role: null, max_users: null });
  }

  async renameElement(element: { id: number; name: string; element_type: string }): Promise<void> {
    if (element.element_type === 'external_bridge') {
      const full = this.ctx.workspace.elements.find((e) => e.id === element.id);
      openBridgeEditDialog((full ?? element) as Record<string, unknown>);
      return;
    }
    // A cancelled, blank or unchanged answer renames nothing (a cancel would send a null name).
    const answer = await this.prompt('Новое название элемента:', element.name);
    const name = answer?.trim() ?? '';
    if (name === '' || name === element.name) return;
    await this.rename('element', element.id, name, `/api/elements/${element.id}`, { name });
  }

  private async rename(kind: 'folder' | 'element', id: number, name: string, path: string, body: unknown): Promise<void> {
    const { dialogs, log } = this.ctx;
    try {
      const res = await apiPut(this.ctx.api, path, body);
      if (!res.ok) {
        await dialogs.confirm(`Ошибка переименования: ${res.status}`, { kind: 'error' });
        return;
      }
      log.log(kind === 'folder' ? '✅ Папка переименована:' : '✅ Элемент переименован:', name);
      this.copy = renameInCopy(this.copy, kind, id, name);
      await this.ctx.loadRooms();
    } catch (error) {
      await dialogs.confirm(`Ошибка переименования: ${errorMessage(error)}`, { kind: 'error' });
    }
  }

  async makeStartPage(element: { id: number; name: string; is_start_page: boolean }): Promise<void> {
    if (element.is_start_page) return;
    const { dialogs, log, workspace } = this.ctx;
    try {
      const res = await apiPut(this.ctx.api, `/api/elements/${element.id}`, { name: element.name, is_start_page: true });
      if (res.status === 422) {
        await dialogs.confirm('Сервер вернул 422. Обычно это значит, что запущена старая версия сервера. Перезапустите сервер с актуальным кодом и повторите.', { kind: 'error' });
        return;
      }
      if (!res.ok) {
        await dialogs.confirm(`Ошибка установки стартовой страницы: ${res.status}`, { kind: 'error' });
        return;
      }
      this.copy = this.copy.map((f) => ({ ...f, elements: markStartPage(f.elements, element.id) }));
      workspace.elements = markStartPage(workspace.elements, element.id) as RoomElement[];
      this.ctx.roomsChanged();
    } catch (error) {
      log.error('Ошибка установки стартовой страницы:', error);
      await dialogs.confirm(`Ошибка установки стартовой страницы: ${errorMessage(error)}`, { kind: 'error' });
    }
  }

  async deleteFolder(folder: CopyFolder): Promise<void> {
    if (await this.manage.deleteFolder({ id: folder.folderId, name: folder.folderName })) this.copy = renumber(this.copy.filter((f) => f.folderId !== folder.folderId));
  }

  async deleteElement(folder: CopyFolder, element: { id: number; name: string }): Promise<void> {
    if (await this.manage.deleteElement({ id: element.id, name: element.name, room_id: folder.folderId })) {
      this.copy = renumber(this.copy.map((f) => ({ ...f, elements: f.elements.filter((e) => e.id !== element.id) })));
    }
  }
}
