// The transfer panel's state and operations: a floating window of the chat page with the
// member's downloads and seeding, opened from the top bar or a file card. The component only draws
// what this object holds and calls back into it.
import type { ChatMessage } from '$chat/chatMessage';
import { clampInto, registerPopup, startMouseDrag } from '$chat/windowListeners';
import { TRANSFER_PANEL_HEIGHT_PX, TRANSFER_PANEL_WIDTH_PX } from './constants';
import type { TransferEngine } from './engine';
import { positiveNumber } from './fileMessage';
import { getSeedingTasks } from './labels';
import type { TransferLifecycle } from './lifecycle';
import type { TransferReceiving } from './receiving';
import { readLimitMb } from './taskStore';
import type { TransferTask } from './transferTask';

export type TransferTab = 'downloads' | 'seeding';
export interface PanelPosition {
  x: number;
  y: number;
}

const MARGIN = 12;

/** The panel kept inside the viewport (1280 × 720 when the window tells nothing). */
export function clampTransferPanelPosition(x: number, y: number, viewport: { width?: number; height?: number } = windowSize()): PanelPosition {
  const w = viewport.width && viewport.width > 0 ? viewport.width : 1280;
  const h = viewport.height && viewport.height > 0 ? viewport.height : 720;
  return {
    x: clampInto(x, MARGIN, Math.max(MARGIN, w - TRANSFER_PANEL_WIDTH_PX - MARGIN)),
    y: clampInto(y, MARGIN, Math.max(MARGIN, h - TRANSFER_PANEL_HEIGHT_PX - MARGIN)),
  };
}

function windowSize(): { width?: number; height?: number } {
  return typeof window === 'undefined' ? {} : { width: window.innerWidth, height: window.innerHeight };
}

const RESUMABLE = new Set(['paused', 'stopped', 'queued', 'stalled_no_seed']);

export interface PanelDeps {
  /** Other pop-ups of the chat page that an opening panel closes (the notifications popover). */
  closeOtherPopovers?: () => void;
  viewport?: () => { width?: number; height?: number };
}

export class TransferPanel {
  open = false;
  tab: TransferTab = 'downloads';
  position: PanelPosition = { x: 24, y: 88 };
  placed = false;
  dragging = false;
  private offset: PanelPosition = { x: 0, y: 0 };
  private unregister: (() => void) | null = null;

  constructor(
    private readonly e: TransferEngine,
    private readonly receiving: TransferReceiving,
    private readonly lifecycle: TransferLifecycle,
    private readonly deps: PanelDeps = {},
  ) {}

  private viewport() {
    return this.deps.viewport?.() ?? windowSize();
  }

  private changed(): void {
    this.e.host.changed();
  }

  clamp(x: number, y: number): PanelPosition {
    return clampTransferPanelPosition(x, y, this.viewport());
  }

  /** The top-bar button: flips the panel; its first opening places it under the top bar, right. */
  toggleTransferPanel(): void {
    if (this.open) {
      this.closeTransferPanel();
      return;
    }
    this.deps.closeOtherPopovers?.();
    if (!this.placed) {
      this.placed = true;
      this.position = this.clamp((this.viewport().width ?? 1280) - TRANSFER_PANEL_WIDTH_PX - 24, 84);
    }
    this.show();
  }

  /** Opening from a file card: only sets it open, where it last was. */
  openTransferPanel(): void {
    if (!this.open) this.show();
  }

  private show(): void {
    this.open = true;
    this.unregister?.();
    this.unregister = registerPopup({
      onEscape: () => this.closeTransferPanel(),
      onResize: () => {
        if (!this.open) return;
        this.position = this.clamp(this.position.x, this.position.y);
        this.changed();
      },
    });
    this.changed();
  }

  closeTransferPanel(): void {
    const was = this.open || this.dragging;
    this.open = false;
    this.dragging = false;
    this.unregister?.();
    this.unregister = null;
    if (was) this.changed();
  }

  selectTab(tab: TransferTab): void {
    this.tab = tab === 'seeding' ? 'seeding' : 'downloads';
    this.changed();
  }

  /** A press of the main button on the header. */
  startDrag(clientX: number, clientY: number): void {
    if (!this.open) return;
    this.dragging = true;
    this.offset = { x: clientX - this.position.x, y: clientY - this.position.y };
    startMouseDrag(
      (e) => this.dragTo(e.clientX, e.clientY),
      () => {
        this.dragging = false;
        this.changed();
      },
    );
  }

  dragTo(clientX: number, clientY: number): void {
    if (!this.dragging) return;
    this.position = this.clamp(clientX - this.offset.x, clientY - this.offset.y);
    this.changed();
  }

  endDrag(): void {
    this.dragging = false;
  }

  setAutoDownloadLimit(value: string): void {
    this.e.store.autoLimitMb = readLimitMb(value);
    this.e.store.save();
  }

  /** The panel's "Выбрать": the shell's folder dialog, the chosen folder prepared and kept. */
  async chooseTransferDownloadDir(): Promise<void> {
    try {
      const options: { title: string; multiple: boolean; directory: boolean; defaultPath?: string } = {
        title: 'Выберите папку загрузок',
        multiple: false,
        directory: true,
      };
      if (this.e.store.downloadDir) options.defaultPath = this.e.store.downloadDir;
      const picked = await this.e.dialog?.openFiles(options);
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (typeof chosen !== 'string' || chosen.trim() === '') return;
      await this.e.store.ensureDownloadDirReady(chosen.trim());
      this.changed();
    } catch (error) {
      this.e.log.warn('⚠️ Не удалось выбрать папку загрузок:', error);
    }
  }

  // ---- deletions ---------------------------------------------------------------------------

  private loadedMessage(t: TransferTask): ChatMessage | null {
    return this.e.messageOfFile(t.fileMessageId);
  }

  private mayDelete(m: ChatMessage): boolean {
    return this.e.host.canDeleteMessage?.(m) ?? false;
  }

  canDeleteTransferTaskMessage(t: TransferTask): boolean {
    const m = this.loadedMessage(t);
    if (m) return this.mayDelete(m);
    return positiveNumber(t.messageId) !== null;
  }

  async deleteSeedingTaskMessage(t: TransferTask): Promise<void> {
    const m = this.loadedMessage(t);
    if (m) await this.e.host.deleteMessageNow?.(m, false);
    else await this.lifecycle.deleteFileMessageById(t);
  }

  async startAllSeedingTasks(): Promise<void> {
    for (const t of getSeedingTasks(this.e.store)) {
      if (RESUMABLE.has(t.state)) await this.receiving.resumeTransferTask(t.fileMessageId);
    }
  }

  async stopAllSeedingTasks(): Promise<void> {
    for (const t of getSeedingTasks(this.e.store)) {
      if (t.state !== 'stopped') await this.receiving.stopTransferTask(t.fileMessageId);
    }
  }

  async deleteAllSeedingMessages(): Promise<void> {
    const candidates: Array<{ task: TransferTask; message: ChatMessage | null }> = [];
    for (const task of getSeedingTasks(this.e.store)) {
      const message = this.loadedMessage(task);
      if (message) {
        if (!message.is_deleted && this.mayDelete(message)) candidates.push({ task, message });
      } else if (positiveNumber(task.messageId) !== null) {
        candidates.push({ task, message: null });
      }
    }
    if (candidates.length === 0) return;
    const yes =
      (await this.e.dialog?.confirm(`Удалить все сообщения из списка "Раздача"? Количество: ${candidates.length}`, {
        title: 'Удалить все раздачи',
        kind: 'warning',
      })) ?? false;
    if (!yes) return;
    let localOnly = 0;
    for (const { task, message } of candidates) {
      if (message) await this.e.host.deleteMessageNow?.(message, true);
      else if ((await this.lifecycle.deleteFileMessageById(task, { skipConfirmation: true, notifyIfMessageMissing: false })) === 'local_only') localOnly++;
    }
    if (localOnly > 0) {
      await this.e.dialog?.message(`Для ${localOnly} раздач исходные сообщения уже отсутствовали. Мы удалили только локальные записи из списка раздач.`, {
        title: 'Раздачи очищены',
        kind: 'warning',
      });
    }
  }

  dispose(): void {
    this.unregister?.();
    this.unregister = null;
    this.open = false;
    this.dragging = false;
  }
}
