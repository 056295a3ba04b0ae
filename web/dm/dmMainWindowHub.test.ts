// The hub against the real dev-service, with the native store's answers scripted per case.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, installStorage, type FakeInternals } from '$shell/testing/memoryStorage';
import { startDevService, type DevService } from '$shell/testing/devService';
import { resetToastStateForTests } from '$shell/windowsToasts';
import { resetLocalStoreBridgeForTests } from './dmLocalStore';
import { badgeCount, DmMainWindowHub, type DmHubEvents } from './dmMainWindowHub';
import type { DmOutboxItem } from './dmClient';

(globalThis as Record<string, unknown>).window ??= globalThis;

let service: DevService;
let adminToken: string;
beforeAll(async () => {
  service = await startDevService();
  adminToken = service.state.issueToken(service.state.findByUsername('admin'));
});
afterAll(() => service.close());

const control = (path: string, body: unknown) =>
  fetch(service.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const serviceMessages = async () => ((await (await fetch(service.url + '/__dev/dm/messages')).json()) as { messages: Array<Record<string, unknown>> }).messages;

const emptyList = { conversations: [], unread_total: 0 };

function events() {
  const handlers = new Map<string, (p: unknown) => void>();
  const emitted: Array<{ event: string; payload: Record<string, unknown> }> = [];
  const bus: DmHubEvents = {
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    emit: async (event, payload) => {
      emitted.push({ event, payload: payload as Record<string, unknown> });
    },
  };
  return { bus, handlers, emitted, fire: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

let host: FakeInternals;
function harness(store: FakeInternals['answers'] = {}, options: { token?: string; online?: string[] } = {}) {
  host = installInternals({
    'plugin:event|listen': 1,
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|notify': null,
    dm_list_local_conversations: emptyList,
    dm_merge_server_bootstrap: emptyList,
    dm_list_pending_outbox: [],
    dm_store_incoming_message: emptyList,
    dm_apply_status_updates: emptyList,
    dm_mark_local_read: emptyList,
    dm_apply_server_send_result: {},
    dm_increment_outbox_retry: 1,
    ...store,
  });
  const bus = events();
  const badge: number[] = [];
  const sounds: number[] = [];
  const hub = new DmMainWindowHub({
    getCurrentUserId: () => '2',
    getCurrentUserDigest: () => ({ user_id: '2', username: 'admin', game_nickname: 'Ветролом', real_name: '', role: 'admin' }),
    getToken: () => options.token ?? adminToken,
    getApiUrl: () => service.url,
    getOnlineUsers: () => options.online ?? [],
    sendWsPayload: () => {},
    setUnreadCount: (n) => badge.push(n),
    playReceiveSound: () => sounds.push(1),
    events: bus.bus,
  });
  const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { hub, bus, badge, sounds, calls };
}

let n = 0;
const row = (body: string, retry = 0): DmOutboxItem => ({
  local_temp_id: `temp-${++n}-${Date.now()}`,
  message_uuid: `uuid-${n}-${Date.now()}`,
  peer_user_id: '5',
  body,
  created_at: new Date().toISOString(),
  retry_count: retry,
});

beforeEach(() => {
  installStorage();
  resetToastStateForTests();
  resetLocalStoreBridgeForTests();
});

describe('outbox', () => {
  it('sends every row; a failing row raises its retry and the rest go on; one "send" after the loop', async () => {
    const rows = [row('один'), { ...row('два'), peer_user_id: '999' }, row('три')];
    const { hub, bus, calls } = harness({ dm_list_pending_outbox: rows });
    await hub.flushPendingOutbox('bootstrap');
    expect(calls('dm_apply_server_send_result').map((a) => a.localTempId)).toEqual([rows[0].local_temp_id, rows[2].local_temp_id]);
    expect(calls('dm_apply_server_send_result')[0].serverMessageId).toEqual(expect.any(Number));
    expect(calls('dm_increment_outbox_retry')).toEqual([{ ownerUserId: '2', localTempId: rows[1].local_temp_id }]);
    expect(bus.emitted.filter((e) => e.event === 'cv:dm:sync-updated')).toEqual([
      { event: 'cv:dm:sync-updated', payload: { ownerUserId: '2', reason: 'send' } },
    ]);
  });

  it('an empty outbox emits nothing', async () => {
    const { hub, bus } = harness();
    await hub.flushPendingOutbox('bootstrap');
    expect(bus.emitted).toEqual([]);
  });

  it('a socket open during a timer bootstrap posts no row twice', async () => {
    const rows = [row('однажды')];
    const { hub } = harness({ dm_list_pending_outbox: rows });
    await Promise.all([hub.bootstrapState(), hub.bootstrapState(), hub.bootstrapState()]);
    const sent = (await serviceMessages()).find((m) => m.message_uuid === rows[0].message_uuid);
    expect(sent?.sends).toBe(1);
  });

  it('a send request and a flush of the same row post it once', async () => {
    const r = row('вместе');
    const { hub, bus } = harness({ dm_list_pending_outbox: [r] });
    await hub.initBridge();
    bus.fire('cv:dm:send-request', {
      ownerUserId: '2',
      peer: { user_id: '5', username: 'novice', game_nickname: '', real_name: '', role: 'novice' },
      body: r.body,
      localTempId: r.local_temp_id,
      messageUuid: r.message_uuid,
      createdAt: r.created_at,
    });
    await hub.flushPendingOutbox('bootstrap');
    const sends = async () => (await serviceMessages()).find((m) => m.message_uuid === r.message_uuid)?.sends ?? 0;
    await vi.waitFor(async () => expect(await sends()).toBeGreaterThan(0), { timeout: 15000 });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(await sends()).toBe(1);
  });
});

describe('send flow', () => {
  const request = (r: DmOutboxItem, owner = '2') => ({
    ownerUserId: owner,
    peer: { user_id: r.peer_user_id, username: 'novice', game_nickname: '', real_name: '', role: 'novice' },
    body: r.body,
    localTempId: r.local_temp_id,
    messageUuid: r.message_uuid,
    createdAt: r.created_at,
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

  it('with the service down the row stays with retry 1, "error" is reported and no direct copy is tried', async () => {
    await control('/__dev/faults', { method: 'POST', path: '/api/dm/send', status: 503 });
    try {
      const r = row('в пустоту');
      const { hub, bus, calls } = harness({}, { online: ['5'] });
      await hub.initBridge();
      bus.fire('cv:dm:send-request', request(r));
      // The flow ends with its report; a loaded machine may take longer than any fixed pause.
      await vi.waitFor(() => expect(bus.emitted.length).toBeGreaterThan(0), { timeout: 15000 });
      await settle();
      expect(calls('dm_increment_outbox_retry')).toEqual([{ ownerUserId: '2', localTempId: r.local_temp_id }]);
      expect(calls('dm_apply_server_send_result')).toEqual([]);
      expect(bus.emitted.map((e) => [e.event, e.payload.reason])).toEqual([['cv:dm:sync-updated', 'error']]);
      expect(host.calls.some((c) => c.cmd.startsWith('plugin:event|emit'))).toBe(false);
    } finally {
      await control('/__dev/faults/clear', {});
    }
  });

  it('ignores a request of another owner', async () => {
    const r = row('чужое');
    const { hub, bus, calls } = harness();
    await hub.initBridge();
    bus.fire('cv:dm:send-request', request(r, '3'));
    await settle();
    expect(calls('dm_apply_server_send_result')).toEqual([]);
    expect((await serviceMessages()).some((m) => m.message_uuid === r.message_uuid)).toBe(false);
  });
});

describe('frames', () => {
  const message = (fields: Record<string, unknown> = {}) => ({
    message_uuid: `in-${++n}`,
    server_message_id: 900 + n,
    local_temp_id: null,
    peer_user_id: '5',
    direction: 'incoming',
    body: 'привет',
    transport_kind: 'server',
    delivery_state: 'server_received',
    created_at: new Date().toISOString(),
    delivered_at: null,
    read_at: null,
    ...fields,
  });
  const peer = { user_id: 5, username: 'novice', game_nickname: 'Новичок', real_name: '', role: 'novice' };

  it.each([
    [{ target_user_id: 2 }, true],
    [{ target_user_id: ' 2 ' }, true],
    [{}, true],
    [{ target_user_id: '3' }, false],
  ])('dm_message %o is stored: %s (and always finished)', async (target, stored) => {
    const { hub, calls, sounds } = harness();
    expect(await hub.handleWsPayload({ type: 'dm_message', ...target, peer, message: message() })).toBe(true);
    expect(calls('dm_store_incoming_message')).toHaveLength(stored ? 1 : 0);
    expect(sounds).toHaveLength(stored ? 1 : 0);
    if (stored) expect((calls('dm_store_incoming_message')[0].peer as { user_id: unknown }).user_id).toBe('5');
  });

  it('answers false for frames that are not its own', async () => {
    const { hub } = harness();
    for (const frame of [null, 'x', [], {}, { type: 'chat_message' }, { type: 'dm_other' }]) expect(await hub.handleWsPayload(frame)).toBe(false);
  });

  it('a failed acknowledgement still refreshes, reports and toasts', async () => {
    const { hub, bus, sounds } = harness({}, { token: 'unknown-token' });
    await hub.handleWsPayload({ type: 'dm_message', peer, message: message() });
    expect(sounds).toEqual([1]);
    expect(bus.emitted.map((e) => e.event)).toEqual(['cv:dm:peer-state', 'cv:dm:sync-updated']);
    await new Promise((r) => setTimeout(r, 20));
    expect(host.calls.filter((c) => c.cmd === 'plugin:notification|notify')).toHaveLength(1);
  });

  it('a failed store skips the rest', async () => {
    const { hub, bus, sounds } = harness({ dm_store_incoming_message: () => Promise.reject('Не удалось записать') });
    expect(await hub.handleWsPayload({ type: 'dm_message', peer, message: message() })).toBe(true);
    expect(sounds).toEqual([]);
    expect(bus.emitted).toEqual([]);
  });

  it('the same uuid over two paths toasts once', async () => {
    const { hub } = harness();
    const m = message();
    await hub.handleWsPayload({ type: 'dm_message', peer, message: m });
    await hub.handleWsPayload({ type: 'dm_message', peer, message: { ...m, transport_kind: 'hybrid' } });
    await new Promise((r) => setTimeout(r, 20));
    expect(host.calls.filter((c) => c.cmd === 'plugin:notification|notify')).toHaveLength(1);
  });

  it('a status frame reports the first update\'s channel; a summary without total recounts from the store', async () => {
    const { hub, bus, calls } = harness({ dm_list_local_conversations: { conversations: [], unread_total: 4 } });
    await hub.handleWsPayload({ type: 'dm_message_status', updates: [{ message_uuid: 'u', peer_user_id: '5', delivery_state: 'delivered', transport_kind: 'hybrid' }] });
    expect(bus.emitted[0]).toEqual({ event: 'cv:dm:peer-state', payload: { ownerUserId: '2', peerUserId: '5', state: 'direct', label: 'прямое соединение' } });
    expect(calls('dm_apply_status_updates')).toHaveLength(1);
    await hub.handleWsPayload({ type: 'dm_summary_changed', target_user_id: '2' });
    expect(calls('dm_list_local_conversations')).toHaveLength(1);
    await hub.handleWsPayload({ type: 'dm_summary_changed', target_user_id: '3', unread_total: 9 });
    expect(calls('dm_list_local_conversations')).toHaveLength(1);
  });
});

describe('badge', () => {
  it.each([
    [-3, 0],
    [2.7, 2],
    [Number.NaN, 0],
    ['5', 0],
    [7, 7],
  ])('%o → %o', (value, count) => expect(badgeCount(value)).toBe(count));

  it('passes an unchanged count on again', async () => {
    const { hub, badge } = harness();
    await hub.handleWsPayload({ type: 'dm_summary_changed', unread_total: 2 });
    await hub.handleWsPayload({ type: 'dm_summary_changed', unread_total: 2.9 });
    expect(badge).toEqual([2, 2]);
  });

  it('a mark-read of any window moves the badge; another owner\'s does not', async () => {
    const { hub, bus, badge } = harness();
    await hub.initBridge();
    bus.fire('cv:dm:local-store-debug', { action: 'mark-read', ownerUserId: 3, unreadTotal: 1 });
    bus.fire('cv:dm:local-store-debug', { action: 'mark-read', ownerUserId: 2, unreadTotal: 1 });
    await new Promise((r) => setTimeout(r, 10));
    expect(badge).toEqual([1]);
  });
});

describe('read flow', () => {
  it('marks locally again, tells the service and reports "read"', async () => {
    await control('/__dev/dm/say', { from: 'novice', to: 'admin', body: 'прочти меня' });
    const { hub, bus, calls } = harness();
    await hub.initBridge();
    bus.fire('cv:dm:read-request', { ownerUserId: '2', peerUserId: '5', messageUuids: [] });
    await new Promise((r) => setTimeout(r, 150));
    expect(calls('dm_mark_local_read')).toEqual([{ ownerUserId: '2', peerUserId: '5', messageUuids: [] }]);
    expect(bus.emitted.at(-1)).toEqual({ event: 'cv:dm:sync-updated', payload: { ownerUserId: '2', reason: 'read', peerUserId: '5' } });
    const fromNovice = (await serviceMessages()).filter((m) => m.from === '5' && m.to === '2');
    expect(fromNovice.every((m) => m.delivery_state === 'read')).toBe(true);
  });
});

describe('bootstrap', () => {
  it('merges the snapshot, acknowledges pending ids with "server" and reports "bootstrap"', async () => {
    await control('/__dev/dm/say', { from: 'moderator', to: 'admin', body: 'ждёт' });
    const { hub, bus, calls, badge } = harness({ dm_merge_server_bootstrap: { conversations: [], unread_total: 3 } });
    await hub.bootstrapState();
    const payload = calls('dm_merge_server_bootstrap')[0].payload as { pending_incoming: unknown[] };
    expect(payload.pending_incoming.length).toBeGreaterThan(0);
    expect(badge).toContain(3);
    expect(bus.emitted.map((e) => e.payload.reason)).toEqual(['bootstrap']);
    const acked = (await serviceMessages()).filter((m) => m.to === '2' && m.from === '3');
    expect(acked.every((m) => (m.acks as string[]).includes('server'))).toBe(true);
  });
});
