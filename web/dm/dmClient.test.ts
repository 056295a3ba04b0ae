import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '$shell/testing/memoryStorage';
import {
  buildDisplayName,
  compareDmUsers,
  fetchDmRtcConfig,
  formatConversationTime,
  formatMessageTime,
  getDeliveryLabel,
  getMessageTransportLabel,
  idText,
  newDmMessageUuid,
  peerStateLabel,
  postDmAckIngested,
  postDmSend,
  resolveDmApiOrigin,
  serviceFrameIsForMember,
  signalFrameIsForMember,
  signalSender,
} from './dmClient';

const digest = (fields: Record<string, string>) => ({ user_id: '1', username: '', game_nickname: '', real_name: '', role: 'member', ...fields });

describe('display names and their order', () => {
  it.each([
    [{ real_name: 'Иван', game_nickname: 'Волк', username: 'ivan' }, 'Иван [Волк]'],
    [{ real_name: ' Иван ', username: 'ivan' }, 'Иван [ivan]'],
    [{ real_name: 'Иван' }, 'Иван'],
    [{ username: 'ivan' }, 'ivan'],
    [{ game_nickname: 'Волк' }, 'Волк'],
    [{ username: '   ' }, 'Пользователь'],
    [{}, 'Пользователь'],
  ])('%o → %s', (fields, name) => {
    expect(buildDisplayName(digest(fields as Record<string, string>))).toBe(name);
  });

  it('sorts in Russian order, ignoring case and accents', () => {
    const names = ['ёжик', 'Борис', 'анна', 'Éva', 'Яна', 'eva'];
    const sorted = names.map((n) => digest({ username: n })).sort(compareDmUsers).map((d) => d.username);
    // Cyrillic before Latin; "eva" and "Éva" compare equal, so their order is the input's.
    expect(sorted).toEqual(['анна', 'Борис', 'ёжик', 'Яна', 'Éva', 'eva']);
  });
});

describe('labels', () => {
  it.each([
    ['queued', 'Отправляется'],
    ['server_received', 'Отправлено'],
    [' delivered ', 'Получено'],
    ['read', 'Прочитано'],
    ['READ', 'Отправляется'],
    [undefined, 'Отправляется'],
  ])('delivery %s → %s', (state, label) => expect(getDeliveryLabel({ delivery_state: state })).toBe(label));

  it.each([
    ['DIRECT', 'P2P'],
    ['hybrid', 'Гибрид'],
    ['server', 'Сервер'],
    [null, 'Сервер'],
  ])('transport %s → %s', (kind, label) => expect(getMessageTransportLabel({ transport_kind: kind })).toBe(label));

  it.each([
    ['direct', 'прямое соединение'],
    ['connecting', 'ожидание прямого канала'],
    ['server', 'через сервер'],
    ['other', 'через сервер'],
  ])('channel %s → %s', (state, label) => expect(peerStateLabel(state)).toBe(label));
});

describe('times in the local zone', () => {
  const zone = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'Europe/Moscow';
  });
  afterEach(() => {
    process.env.TZ = zone;
  });
  const now = new Date('2026-12-15T20:00:00+03:00');

  it.each([
    ['2026-12-15T09:07:00+03:00', '09:07'],
    ['2026-12-14T23:59:00+03:00', '14.12'],
    ['2025-12-03T10:00:00+03:00', '03.12'],
    ['2026-12-15T06:30:00Z', '09:30'],
    ['not a time', ''],
    ['', ''],
    [undefined, ''],
  ])('conversation time %s → %s', (value, text) => expect(formatConversationTime(value, now)).toBe(text));

  it('message time is always hours and minutes', () => {
    expect(formatMessageTime('2025-01-02T03:04:00+03:00')).toBe('03:04');
    expect(formatMessageTime('x')).toBe('');
  });
});

describe('message uuids', () => {
  it('puts the time first, version 7 and the variant in their places, random bits elsewhere', () => {
    const ones = (b: Uint8Array) => b.fill(0xff);
    const zeros = (b: Uint8Array) => b.fill(0);
    const t = 0x0123456789ab;
    expect(newDmMessageUuid(t, ones)).toBe('01234567-89ab-7fff-bfff-ffffffffffff');
    expect(newDmMessageUuid(t, zeros)).toBe('01234567-89ab-7000-8000-000000000000');
  });

  it('orders by creation: a millisecond later sorts later in its first 12 digits', () => {
    const a = newDmMessageUuid(1_700_000_000_000);
    const b = newDmMessageUuid(1_700_000_000_001);
    expect(a.replace(/-/g, '').slice(0, 12) < b.replace(/-/g, '').slice(0, 12)).toBe(true);
    for (const u of [a, b]) {
      expect(u).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
  });
});

describe('service origin of the window', () => {
  it.each([
    [{ server_base_url: 'https://example.test/' }, {}, 'https://example.test'],
    [{ server_base_url: '', server_ip: '10.0.0.5', server_port: '8080' }, {}, 'http://10.0.0.5:8080'],
    [{ server_base_url: 'ftp://x' }, { server_ip: 'stored.test', server_port: '4000' }, 'http://stored.test:4000'],
    [{}, {}, 'http://localhost:3000'],
  ])('%o with storage %o → %s', (session, stored, origin) => {
    const { local } = installStorage();
    for (const [k, v] of Object.entries(stored)) local.setItem(k, v as string);
    expect(resolveDmApiOrigin(session)).toBe(origin);
  });
});

describe('REST calls', () => {
  const recorder = (status: number, body: unknown = {}) => {
    const calls: Array<{ url: string; init: RequestInit }> = [];
    const f = vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(status === 204 ? null : JSON.stringify(body), { status });
    });
    return { calls, api: { apiUrl: 'http://svc.test/', token: 'tok', fetch: f as unknown as typeof fetch } };
  };

  it('acknowledges only positive finite ids and non-blank uuids, and nothing at all when none is left', async () => {
    const r = recorder(200);
    expect(await postDmAckIngested(r.api, { message_ids: [0, -3], message_uuids: ['  '], transport_kind: 'server' })).toBe(false);
    expect(r.calls).toHaveLength(0);
    await postDmAckIngested(r.api, { message_ids: [12, 0, Number.NaN, '7'], message_uuids: [] });
    expect(r.calls[0].url).toBe('http://svc.test/api/dm/ack-ingested');
    expect(JSON.parse(String(r.calls[0].init.body))).toEqual({ message_ids: [12], message_uuids: [], transport_kind: null });
    expect(r.calls[0].init.headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json' });
  });

  it('reads 204 as no configuration and names the call and status on failure', async () => {
    expect(await fetchDmRtcConfig(recorder(204).api)).toBeNull();
    await expect(fetchDmRtcConfig(recorder(500).api)).rejects.toThrow('DM RTC config failed with status 500');
    await expect(postDmSend(recorder(422).api, { recipient_user_id: '2', body: 'x', local_temp_id: 't', message_uuid: 'u' })).rejects.toThrow(
      'DM send failed with status 422',
    );
  });

  it('keeps a server id only when it is a number', async () => {
    const answer = await postDmSend(recorder(200, { message: { message_uuid: 'u', server_message_id: '5', delivery_state: 'server_received', created_at: 't', transport_kind: 'server' } }).api, {
      recipient_user_id: '2',
      body: 'x',
      local_temp_id: 't',
      message_uuid: 'u',
    });
    expect(answer.server_message_id).toBeNull();
  });
});

describe('ids and frame targets', () => {
  it.each([
    [' 4 ', '4'],
    [4, '4'],
    [Number.NaN, ''],
    [null, ''],
    [{}, ''],
  ])('idText(%o) = %o', (v, t) => expect(idText(v)).toBe(t));

  it.each([
    [{}, true, false],
    [{ target_user_id: '' }, true, false],
    [{ target_user_id: '4' }, true, true],
    [{ target_user_id: 4 }, true, true],
    [{ target_user_id: ' 4 ' }, true, true],
    [{ target_user_id: '5' }, false, false],
  ])('%o: service frame %s, signal frame %s', (frame, service, signal) => {
    expect(serviceFrameIsForMember(frame, '4')).toBe(service);
    expect(signalFrameIsForMember(frame, '4')).toBe(signal);
  });

  it('names the signal sender by sender_user_id, else peer_user_id', () => {
    expect(signalSender({ sender_user_id: 7, peer_user_id: '8' })).toBe('7');
    expect(signalSender({ sender_user_id: ' ', peer_user_id: '8' })).toBe('8');
    expect(signalSender({})).toBe('');
  });
});
