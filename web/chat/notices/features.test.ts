// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import type { ManagementContext } from '../management/management.svelte';

const closeTransferPanel = vi.fn();
vi.mock('$transfer/frames', () => ({ activeTransfers: () => ({ panel: { closeTransferPanel } }) }));

const { ChatNoticeFeatures } = await import('./features.svelte');
const { BROADCAST_WINDOW_OPENED_EVENT } = await import('$voice/frames');

function features() {
  const fetch = vi.fn(async () => new Response('[]', { status: 200 }));
  const ctx = {
    api: { origin: () => 'http://127.0.0.1:1', token: () => 't', fetch },
    dialogs: { confirm: async () => false, alert: vi.fn() },
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
    role: () => 'admin',
    ownUserId: () => '1',
    rooms: () => [],
    elements: () => [],
    current: () => null,
    selectElement: async () => {},
    jumpToMessage: () => {},
    loadRooms: async () => {},
    roomsChanged: () => {},
  } as unknown as ManagementContext;
  return new ChatNoticeFeatures(ctx);
}

describe('the voice broadcast window opening', () => {
  test('closes the wide notices window, the notifications list and the transfer window; not after dispose', () => {
    const f = features();
    f.start();
    f.notices.open = true;
    f.notifications.open = true;
    window.dispatchEvent(new CustomEvent(BROADCAST_WINDOW_OPENED_EVENT));
    expect([f.notices.open, f.notifications.open, closeTransferPanel.mock.calls.length]).toEqual([false, false, 1]);

    f.dispose();
    f.notices.open = true;
    window.dispatchEvent(new CustomEvent(BROADCAST_WINDOW_OPENED_EVENT));
    expect([f.notices.open, closeTransferPanel.mock.calls.length]).toEqual([true, 1]);
  });
});
