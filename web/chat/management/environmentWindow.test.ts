import { describe, expect, test, vi } from 'vitest';
import type { ManagementContext } from './management.svelte';

const { EnvironmentWindow } = await import('./environmentWindow.svelte');
const { RoomManagement } = await import('./management.svelte');

function setup(prompts: Array<string | null>, status = 200) {
  const calls: string[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    calls.push(`${init.method} ${new URL(url).pathname} ${init.body ?? ''}`);
    return new Response('{}', { status });
  });
  const ctx = {
    api: { origin: () => 'http://127.0.0.1:1', token: () => 't', fetch: fetch as unknown as typeof globalThis.fetch },
    dialogs: { confirm: vi.fn(async () => false), alert: vi.fn() },
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
    role: () => 'super-admin',
    loadRooms: vi.fn(async () => {}),
    roomsChanged: vi.fn(),
    workspace: {
      rooms: [
        { id: 1, name: 'Первая', is_folder: true, sort_order: 0 },
        { id: 2, name: 'Вторая', is_folder: true, sort_order: 1 },
      ],
      elements: [{ id: 7, room_id: 1, name: 'Чат', element_type: 'text_chat', sort_order: 0 }],
      current: null,
      currentFolderId: null,
    },
  } as unknown as ManagementContext;
  const manage = new RoomManagement(ctx);
  const env = new EnvironmentWindow(ctx, manage, async () => prompts.shift() ?? null);
  env.show(null, { width: 1400, height: 900 });
  return { env, calls, ctx, manage };
}

describe('the environment window', () => {
  test('opens collapsed at its size; a folder drag starts only while every folder is collapsed', () => {
    const { env } = setup([]);
    expect(env.rect).toEqual({ x: 388, y: 96, width: 980, height: 720 });
    env.toggleFolder(1);
    expect(env.startFolderDrag(2)).toBe(false);
    env.toggleFolder(1);
    expect(env.startFolderDrag(2)).toBe(true);
    env.pointerAt(0, [{ id: 1, top: 10, bottom: 30 }]);
    env.release();
    expect(env.copy.map((f) => f.folderId)).toEqual([2, 1]);
  });

  test('a pointer move over the same half of a row changes nothing drawn; the other half moves the mark', () => {
    const { env } = setup([]);
    expect(env.startFolderDrag(2)).toBe(true);
    const rows = [{ id: 1, top: 10, bottom: 30 }];
    env.pointerAt(12, rows);
    const first = env.drag;
    env.pointerAt(18, rows);
    expect(env.drag).toBe(first);
    env.pointerAt(25, rows);
    expect(env.drag?.target).toEqual({ id: 1, place: 'after' });
    env.release();
    expect(env.copy.map((f) => f.folderId)).toEqual([1, 2]);
  });

  test.each([
    ['cancelled', null],
    ['blank', '   '],
    ['unchanged', 'Чат'],
  ])('a %s element rename sends nothing', async (_, answer) => {
    const { env, calls } = setup([answer]);
    await env.renameElement(env.copy[0].elements[0]);
    expect(calls).toEqual([]);
  });

  test('a refused rename keeps the old name in the copy and says so', async () => {
    const { env, ctx } = setup(['Новое'], 500);
    await env.renameElement(env.copy[0].elements[0]);
    expect(env.copy[0].elements[0].name).toBe('Чат');
    expect(ctx.dialogs.confirm).toHaveBeenCalledWith('Ошибка переименования: 500', { kind: 'error' });
  });
});

describe('a drop on a folder header of the tree', () => {
  test('moves only the row whose drag this page started, once', async () => {
    const { manage, calls } = setup([]);
    manage.toggle();
    // Text dragged in from elsewhere names no element: nothing moves.
    await manage.dropOnFolder(2);
    expect(calls).toEqual([]);
    expect(manage.startTreeDrag(7)).toBe(true);
    await manage.dropOnFolder(2);
    expect(calls).toEqual(['PUT /api/rooms/2/elements/7/move {"old_room_id":1}']);
    await manage.dropOnFolder(1);
    expect(calls).toHaveLength(1);
    // A drag that ended outside any folder leaves nothing behind either.
    manage.startTreeDrag(7);
    manage.endTreeDrag();
    await manage.dropOnFolder(1);
    expect(calls).toHaveLength(1);
  });

  test('outside management mode a row cannot be dragged', () => {
    const { manage } = setup([]);
    expect(manage.startTreeDrag(7)).toBe(false);
  });
});
