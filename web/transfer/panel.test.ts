// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { disposeTransferEngine, openTransferPanel } from './frames';
import { clampTransferPanelPosition } from './panel';
import { transferPanelView } from './panelView';
import type { ChatMessage } from '$chat/chatMessage';
import type { TransferState } from './transferTask';
import { fakeHost, fileMessage, json, recordingDialog, scriptedNative, type FakeRequest } from './testing/fakeHost';
import { scriptedEngine } from './testing/scriptedEngine';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  disposeTransferEngine();
  vi.useRealTimers();
});

let viewport = { width: 800, height: 600 };

function setup(messages: ChatMessage[] = [], route: (r: FakeRequest) => Response = () => json(200, {}), mayDelete = (_m: ChatMessage) => true) {
  const host = fakeHost({ messages, userId: '1' });
  const deletedNow: Array<[number, boolean]> = [];
  host.deleteMessageNow = async (m, skip) => void deletedNow.push([m.id, skip]);
  host.canDeleteMessage = mayDelete;
  const dialog = recordingDialog();
  const native = scriptedNative({
    get_or_create_transfer_download_dir: ({ preferredPath }) => (preferredPath as string) ?? '/dl',
    p2p_forget_transfer: () => true,
    p2p_resume_transfer: () => ({ available: true, state: 'live' }),
    p2p_get_transfer_status: () => ({ available: false, state: 'missing' }),
    append_transfer_debug_log_lines: () => 'ok',
  });
  const closed: string[] = [];
  const installed = scriptedEngine(host, native, route, { dialog: dialog.port }, { viewport: () => viewport, closeOtherPopovers: () => closed.push('notifications') });
  installed.engine.store.downloadDir = '/dl';
  return { ...installed, host, native, dialog, deletedNow, closed };
}

/** A seeding task: a shared file known on disk, in the given state. */
function seed(t: ReturnType<typeof setup>, fileMessageId: number, messageId: number, state: TransferState = 'completed') {
  t.engine.store.recordSeedingTask(fileMessageId, messageId, `f${fileMessageId}.bin`, 1000, `/home/u/f${fileMessageId}.bin`, null);
  t.engine.store.setStateQuietly(fileMessageId, { state });
}

describe('panel position', () => {
  it.each([
    [{ width: 800, height: 600 }, 0, 0, { x: 12, y: 12 }],
    [{ width: 800, height: 600 }, 500, 500, { x: 88, y: 68 }],
    [{ width: 800, height: 600 }, 50, 40, { x: 50, y: 40 }],
    [{ width: 300, height: 200 }, 100, 100, { x: 12, y: 12 }],
    [{}, 5000, 5000, { x: 568, y: 188 }],
  ])('in %o, %s,%s is kept at %o', (vp, x, y, want) => expect(clampTransferPanelPosition(x, y, vp)).toEqual(want));

  it('the top-bar button first opens it at the top right; dragging stays inside; a file card opens it where it was', () => {
    viewport = { width: 800, height: 600 };
    const t = setup();
    openTransferPanel();
    expect(t.panel.position).toEqual({ x: 24, y: 88 });
    t.panel.closeTransferPanel();
    t.panel.toggleTransferPanel();
    expect(t.panel.position).toEqual({ x: 76, y: 68 });
    expect(t.closed).toEqual(['notifications']);
    t.panel.startDrag(100, 80);
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: -300, clientY: 900 }));
    expect(t.panel.position).toEqual({ x: 12, y: 68 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 150, clientY: 90 }));
    expect(t.panel.position).toEqual({ x: 88, y: 68 });
    window.dispatchEvent(new MouseEvent('mouseup'));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 0, clientY: 0 }));
    expect(t.panel.position).toEqual({ x: 88, y: 68 });
    expect(t.panel.dragging).toBe(false);
    // Placed once per page life.
    t.panel.toggleTransferPanel();
    t.panel.toggleTransferPanel();
    expect(t.panel.position).toEqual({ x: 88, y: 68 });
  });

  it('Escape anywhere closes it; a resize clamps it again', () => {
    viewport = { width: 1280, height: 720 };
    const t = setup();
    t.panel.toggleTransferPanel();
    expect(t.panel.position).toEqual({ x: 556, y: 84 });
    viewport = { width: 800, height: 600 };
    window.dispatchEvent(new Event('resize'));
    expect(t.panel.position).toEqual({ x: 88, y: 68 });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(t.panel.open).toBe(false);
  });
});

describe('panel rows and settings', () => {
  it('the limit field stores what is typed at once; the badge counts active tasks', () => {
    const t = setup();
    for (const [value, mb] of [['2,5', 2.5], ['', 0], ['-1', 0], ['abc', 0], ['10', 10]] as const) {
      t.panel.setAutoDownloadLimit(value);
      expect(t.engine.store.autoLimitMb).toBe(mb);
    }
    for (let i = 1; i <= 120; i++) {
      t.engine.store.ensureTask(fileMessage({ id: 1000 + i, file_message_id: i }), 'auto');
      t.engine.store.setStateQuietly(i, { state: 'downloading' });
    }
    expect(transferPanelView().badge).toBe('99+');
    for (let i = 11; i <= 120; i++) t.engine.store.setStateQuietly(i, { state: 'stopped' });
    expect(transferPanelView().badge).toBe('10');
  });

  it('row buttons by state, with the timer summary on seeding rows', () => {
    const t = setup();
    t.engine.store.ensureTask(fileMessage({ id: 201, file_message_id: 1 }), 'auto');
    t.engine.store.setStateQuietly(1, { state: 'stalled_no_seed' });
    seed(t, 2, 202, 'stopped');
    t.panel.toggleTransferPanel();
    const v = transferPanelView();
    expect(v.downloads[0]).toMatchObject({ meta: '1000 B · Ожидание источника · авто', stateButton: { label: 'Нет сидов', disabled: true } });
    expect(v.seeding[0]).toMatchObject({ stateButton: { label: 'Снова', action: 'resume' }, cleanupSummary: 'Автоудаление выключено', canDelete: true });
  });

  it('the folder button prepares and keeps the chosen folder; cancelling changes nothing', async () => {
    const t = setup();
    await t.panel.chooseTransferDownloadDir();
    expect(t.engine.store.downloadDir).toBe('/dl');
    t.dialog.folder = '/media/files';
    await t.panel.chooseTransferDownloadDir();
    expect(t.engine.store.downloadDir).toBe('/media/files');
  });
});

describe('bulk actions', () => {
  it('"Старт всё" resumes only stopped, paused, queued and stalled tasks; "Стоп всё" skips stopped ones', async () => {
    const messages = [1, 2, 3, 4, 5].map((i) => fileMessage({ id: 300 + i, file_message_id: i, user_id: '1' }));
    const t = setup(messages);
    const states: TransferState[] = ['paused', 'stopped', 'queued', 'stalled_no_seed', 'completed'];
    states.forEach((s, i) => seed(t, i + 1, 301 + i, s));
    await t.panel.startAllSeedingTasks();
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_resume_transfer').map((c) => c.args.fileMessageId).sort()).toEqual([1, 2, 3, 4]);
    t.engine.store.setStateQuietly(2, { state: 'stopped' });
    const before = t.native.calls.filter((c) => c.cmd === 'p2p_forget_transfer').length;
    await t.panel.stopAllSeedingTasks();
    const stopped = t.native.calls.filter((c) => c.cmd === 'p2p_forget_transfer').slice(before).map((c) => c.args.fileMessageId);
    expect(stopped).not.toContain(2);
    expect(stopped).toHaveLength(4);
  });

  it('"Удалить всё": loaded messages deleted at once, others by id; the missing ones are counted once in a notice', async () => {
    const loaded = fileMessage({ id: 401, file_message_id: 1, user_id: '1' });
    const t = setup([loaded], (r) => (r.url.endsWith('/api/chat/402/delete') ? json(404, { message: 'not found' }) : json(200, {})));
    seed(t, 1, 401);
    seed(t, 2, 402);
    seed(t, 3, 403);
    await t.panel.deleteAllSeedingMessages();
    expect(t.dialog.confirms).toEqual(['Удалить все сообщения из списка "Раздача"? Количество: 3']);
    expect(t.deletedNow).toEqual([[401, true]]);
    expect(t.http.requests.map((r) => r.url.replace('http://svc', '')).sort()).toEqual(['/api/chat/402/delete', '/api/chat/403/delete']);
    expect(t.dialog.messages).toEqual(['Для 1 раздач исходные сообщения уже отсутствовали. Мы удалили только локальные записи из списка раздач.']);
  });

  it('"Удалить всё" with a 403 shows that deletion\'s own error and counts nothing', async () => {
    const t = setup([], () => json(403, { message: 'Нет прав' }));
    seed(t, 2, 402);
    await t.panel.deleteAllSeedingMessages();
    expect(t.dialog.messages).toEqual([expect.stringMatching(/^Ошибка удаления: 403/)]);
    expect(t.engine.store.find(2)).not.toBeNull();
  });

  it('"Удалить всё" with nothing the member may delete asks nothing; a refusal deletes nothing', async () => {
    const loaded = fileMessage({ id: 401, file_message_id: 1, user_id: '2' });
    const t = setup([loaded], undefined, () => false);
    seed(t, 1, 401);
    await t.panel.deleteAllSeedingMessages();
    expect(t.dialog.confirms).toEqual([]);
    seed(t, 2, 402);
    t.dialog.answer = false;
    await t.panel.deleteAllSeedingMessages();
    expect(t.dialog.confirms).toHaveLength(1);
    expect(t.http.requests).toEqual([]);
  });
});
