// The environment window's working copy: folders and elements in order, position codes, moves by
// order fields and by dragging, and the body of the one order request.
import type { ChatRoom, RoomElement } from '../rooms';

export interface CopyElement {
  id: number;
  name: string;
  element_type: string;
  is_start_page: boolean;
  order: number;
  folderOrder: number;
}

export interface CopyFolder {
  folderId: number;
  folderName: string;
  folderOrder: number;
  elements: CopyElement[];
}

const bySort = (a: { sort_order?: number; id: number }, b: { sort_order?: number; id: number }) => (a.sort_order ?? 0) - (b.sort_order ?? 0) || a.id - b.id;

/** Renumbers from the positions: folders from 0, elements from 1. */
export function renumber(folders: CopyFolder[]): CopyFolder[] {
  return folders.map((f, fi) => ({ ...f, folderOrder: fi, elements: f.elements.map((e, ei) => ({ ...e, order: ei + 1, folderOrder: fi })) }));
}

export function buildWorkingCopy(rooms: readonly ChatRoom[], elements: readonly RoomElement[]): CopyFolder[] {
  const folders = rooms.filter((r) => r.is_folder).sort(bySort);
  return renumber(
    folders.map((f) => ({
      folderId: f.id,
      folderName: f.name,
      folderOrder: 0,
      elements: elements
        .filter((e) => e.room_id === f.id)
        .sort(bySort)
        .map((e) => ({ id: e.id, name: e.name, element_type: e.element_type, is_start_page: e.is_start_page === true, order: 0, folderOrder: 0 })),
    })),
  );
}

export const positionCode = (e: Pick<CopyElement, 'folderOrder' | 'order'>) => `${e.folderOrder}.${String(e.order).padStart(2, '0')}`;

export function elementIcon(type: string): string {
  return ({ text_chat: '💬', voice_chat: '🎤', isolation_voice: '🍻', external_bridge: '🌐', guide: '📖' } as Record<string, string>)[type] ?? '📄';
}

/** A typed folder order: the folder goes to that index (rounded, kept in range); null when not a number. */
export function moveFolderTo(copy: CopyFolder[], folderId: number, typed: string): CopyFolder[] | null {
  const n = Number(typed.trim());
  if (typed.trim() === '' || !Number.isFinite(n)) return null;
  const from = copy.findIndex((f) => f.folderId === folderId);
  if (from < 0) return null;
  const to = Math.max(0, Math.min(Math.round(n), copy.length - 1));
  const next = [...copy];
  const [folder] = next.splice(from, 1);
  next.splice(to, 0, folder);
  return renumber(next);
}

/** A typed position code "folder.position": the element moves there; null when the code is unusable. */
export function moveByPositionCode(copy: CopyFolder[], elementId: number, code: string): CopyFolder[] | null {
  const m = /^(\d+)\.(\d+)$/.exec(code.trim());
  if (!m) return null;
  const folderOrder = Number(m[1]);
  const position = Number(m[2]);
  if (position < 1) return null;
  const target = copy.findIndex((f) => f.folderOrder === folderOrder);
  const source = copy.findIndex((f) => f.elements.some((e) => e.id === elementId));
  if (target < 0 || source < 0) return null;
  const next = copy.map((f) => ({ ...f, elements: [...f.elements] }));
  const at = next[source].elements.findIndex((e) => e.id === elementId);
  const [element] = next[source].elements.splice(at, 1);
  const list = next[target].elements;
  list.splice(Math.min(position - 1, list.length), 0, element);
  return renumber(next);
}

export type DropTarget = { id: number; place: 'before' | 'after' } | { end: true };

/**
 * Where a drag drops for a pointer at y over rows (the dragged row left out): above the first
 * row before it, below the last after it (or the end), else the first row whose bottom is not
 * above the pointer, before or after it by its middle.
 */
export function dropTarget(rows: ReadonlyArray<{ id: number; top: number; bottom: number }>, y: number, endAfterLast = false): DropTarget | null {
  if (rows.length === 0) return endAfterLast ? { end: true } : null;
  if (y < rows[0].top) return { id: rows[0].id, place: 'before' };
  const last = rows[rows.length - 1];
  if (y > last.bottom) return endAfterLast ? { end: true } : { id: last.id, place: 'after' };
  const row = rows.find((r) => r.bottom >= y) ?? last;
  return { id: row.id, place: y < (row.top + row.bottom) / 2 ? 'before' : 'after' };
}

export function sameTarget(a: DropTarget | null, b: DropTarget | null): boolean {
  if (a === null || b === null) return a === b;
  if ('end' in a || 'end' in b) return 'end' in a && 'end' in b;
  return a.id === b.id && a.place === b.place;
}

export function moveFolderByDrop(copy: CopyFolder[], folderId: number, target: DropTarget): CopyFolder[] | null {
  if ('end' in target || target.id === folderId) return null;
  const next = copy.filter((f) => f.folderId !== folderId);
  const moving = copy.find((f) => f.folderId === folderId);
  const at = next.findIndex((f) => f.folderId === target.id);
  if (!moving || at < 0) return null;
  next.splice(target.place === 'before' ? at : at + 1, 0, moving);
  return renumber(next);
}

/** Elements move only inside their own folder. */
export function moveElementByDrop(copy: CopyFolder[], elementId: number, target: DropTarget): CopyFolder[] | null {
  const fi = copy.findIndex((f) => f.elements.some((e) => e.id === elementId));
  if (fi < 0) return null;
  const folder = copy[fi];
  const moving = folder.elements.find((e) => e.id === elementId)!;
  const rest = folder.elements.filter((e) => e.id !== elementId);
  let at: number;
  if ('end' in target) at = rest.length;
  else {
    if (target.id === elementId) return null;
    const i = rest.findIndex((e) => e.id === target.id);
    if (i < 0) return null;
    at = target.place === 'before' ? i : i + 1;
  }
  rest.splice(at, 0, moving);
  const next = [...copy];
  next[fi] = { ...folder, elements: rest };
  return renumber(next);
}

export function reorderBody(copy: CopyFolder[]) {
  return {
    folders: copy.map((f) => ({ id: f.folderId, order: f.folderOrder })),
    elements: copy.flatMap((f) => f.elements.map((e) => ({ id: e.id, room_id: f.folderId, order: e.order }))),
  };
}

export function renameInCopy(copy: CopyFolder[], kind: 'folder' | 'element', id: number, name: string): CopyFolder[] {
  return copy.map((f) =>
    kind === 'folder'
      ? f.folderId === id
        ? { ...f, folderName: name }
        : f
      : { ...f, elements: f.elements.map((e) => (e.id === id ? { ...e, name } : e)) },
  );
}

/** The start page moves to this element: the other text and voice chats are no longer it. */
export function markStartPage<T extends { id: number; element_type: string; is_start_page?: boolean }>(list: readonly T[], id: number): T[] {
  return list.map((e) =>
    e.id === id ? { ...e, is_start_page: true } : e.element_type === 'text_chat' || e.element_type === 'voice_chat' ? { ...e, is_start_page: false } : e,
  );
}

export const ENV_WINDOW = Object.freeze({ width: 980, height: 720, minWidth: 760, minHeight: 460 });
export const ADD_WINDOW = Object.freeze({ width: 620, height: 520, minWidth: 500, minHeight: 380 });

/** A floating window's size and place: at least its minimum, at most the window less 24 px (but not below 360 x 320), 12 px inside. */
export function fitWindow(
  rect: { x: number; y: number; width: number; height: number },
  min: { minWidth: number; minHeight: number },
  win: { width: number; height: number },
) {
  const maxW = Math.max(360, win.width - 24);
  const maxH = Math.max(320, win.height - 24);
  const width = Math.min(Math.max(rect.width, Math.min(min.minWidth, maxW)), maxW);
  const height = Math.min(Math.max(rect.height, Math.min(min.minHeight, maxH)), maxH);
  const x = Math.max(12, Math.min(rect.x, win.width - width - 12));
  const y = Math.max(12, Math.min(rect.y, win.height - height - 12));
  return { x: Math.round(x), y: Math.round(y), width: Math.round(width), height: Math.round(height) };
}
