import { describe, expect, it } from 'vitest';
import { VoiceBroadcasts, type BroadcastHost } from './broadcasts';
import type { VoiceBroadcastRuntime } from './runtime';
import { memberLabel, normalizeBroadcastSession, roomLabel, roomOptions, shadowsFor, sourceMarkerFor, transportWarning, type BroadcastPlace, type VoiceBroadcastSession } from './sessions';

const PLACE: BroadcastPlace = {
  rooms: [
    { id: 1, name: 'Война' },
    { id: 2, name: 'Гавань' },
  ],
  elements: [
    { id: 4, name: 'Голосовая', element_type: 'voice_chat', room_id: 2 },
    { id: 5, name: 'Тесная', element_type: 'voice_chat', room_id: 1 },
    { id: 6, name: 'Арена', element_type: 'voice_chat', room_id: 1, metadata_json: '{"voice_transport":"sfu"}' },
    { id: 7, name: 'Старая', element_type: 'voice_chat', room_id: 1, is_active: false },
    { id: 8, name: 'Отдых', element_type: 'isolation_voice', room_id: 1 },
    { id: 9, name: 'Бродяга', element_type: 'voice_chat', room_id: 99 },
  ],
};

const raw = (over: Record<string, unknown> = {}) => ({ session_id: ' s1 ', source: { user_id: ' 2 ', real_name: 'Анна', username: 'anna' }, source_element_id: '4', target_element_ids: [5, '6', 0, -1, 'x', 5.4], state: 'active', ...over });

describe('broadcast records', () => {
  it('normalises a record and drops what fails a required rule', () => {
    const s = normalizeBroadcastSession(raw({ mode: 'ROOM_MIX' }), PLACE, () => 'NOW')!;
    expect(s).toMatchObject({ session_id: 's1', mode: 'solo', controller_user_id: '', source_element_id: 4, target_element_ids: [5, 6, 5], state: 'active', created_at: 'NOW' });
    expect(s.source).toEqual({ user_id: '2', username: 'anna', game_nickname: '', real_name: 'Анна', role: '' });
    expect(s.source_room).toEqual({ element_id: 4, element_name: 'Голосовая', room_id: 2, room_name: 'Гавань', voice_transport: 'p2p' });
    expect(normalizeBroadcastSession(raw({ source_room: { element_id: 6, element_name: 'Арена' } }), PLACE)?.source_room?.voice_transport).toBe('sfu');
    for (const bad of [raw({ state: 'gone' }), raw({ session_id: ' ' }), raw({ source: { user_id: '' } }), raw({ source: 'x' })]) expect(normalizeBroadcastSession(bad, PLACE)).toBeNull();
  });

  it('labels members and rooms', () => {
    expect(memberLabel({ real_name: 'Анна', game_nickname: 'Лиса' })).toBe('Анна [Лиса]');
    expect(memberLabel({ real_name: 'Анна', game_nickname: 'Анна' })).toBe('Анна');
    expect(memberLabel({ username: 'bob' })).toBe('bob');
    expect(memberLabel(null)).toBe('Пользователь');
    expect(roomLabel({ element_name: 'Голосовая', room_name: 'Гавань' })).toBe('Голосовая (Гавань)');
    expect(roomLabel(null)).toBe('Комната');
  });

  it('lists active voice rooms by room then name in Russian order, marking the source and occupied ones', () => {
    const other = normalizeBroadcastSession(raw({ session_id: 'other', target_element_ids: [5], state: 'paused' }), PLACE)!;
    const options = roomOptions(PLACE, [other], 'mine', 4);
    expect(options.map((o) => [o.elementName, o.roomName, o.disabledReason])).toEqual([
      ['Бродяга', 'Без папки', null],
      ['Арена', 'Война', null],
      ['Тесная', 'Война', 'Занята'],
      ['Голосовая', 'Гавань', 'Исходная'],
    ]);
    const source = normalizeBroadcastSession(raw(), PLACE)!.source_room;
    expect(transportWarning(source, options, [6, 9])).toBe('В выбранных получателях есть комнаты типа Server, а источник P2P. Трансляция не запрещена, но в реальных условиях возможен конфликт или неполный микс.');
    expect(transportWarning(source, options, [9])).toBe('');
  });

  it('shadows of a target room and the source marker with two sessions', () => {
    const a = normalizeBroadcastSession(raw({ session_id: 'a', target_element_ids: [5, 6] }), PLACE)!;
    const b = normalizeBroadcastSession(raw({ session_id: 'b', mode: 'room_mix', target_element_ids: [9] }), PLACE)!;
    const store = new Map([a, b].map((s) => [s.session_id, s]));
    expect(shadowsFor(5, store, null).map((s) => [s.id, s.targetCount])).toEqual([['session-a-5', 2]]);
    const win = { sessionId: 'w', mode: 'solo' as const, source: a.source, sourceRoom: null, phase: 'active' as const, targetElementIds: [5] };
    expect(shadowsFor(5, store, win).map((s) => s.id)).toEqual(['visual-w-5', 'session-a-5']);
    expect(sourceMarkerFor(4, store)).toEqual({ id: 'b', mode: 'room_mix', tooltip: 'Идёт трансляция всей комнаты. Ведущий: Анна [anna]. Активных трансляций из этой комнаты: 2.' });
    expect(sourceMarkerFor(5, store)).toBeNull();
  });
});

describe('reconciliation', () => {
  function rig(me = '2') {
    const members = new Map<number, string[]>([
      [5, ['4', '7']],
      [6, ['8']],
    ]);
    let current: number | null = 4;
    let voiceSession: number | null = 4;
    const made: Array<{ role: string; sessionId: string; listeners: string[][]; closed: string[] }> = [];
    const host: BroadcastHost = {
      userId: () => me,
      token: () => 't',
      role: () => 'admin',
      elements: () => PLACE.elements,
      rooms: () => PLACE.rooms,
      currentElementId: () => current,
      voiceSessionElementId: () => voiceSession,
      membersOf: (id) => (members.get(id) ?? []).map((user_id) => ({ user_id })),
      socketOpen: () => true,
      send: () => true,
      fetchRtcConfig: async () => ({ ice_servers: [], ttl_seconds: 0, issued_at: '' }),
      applyRemoteOutput: async () => {},
      masterVolume: () => 100,
      captureStream: () => null,
      startCapture: () => {},
      ensureTransport: () => {},
      remoteStreamsOf: () => [],
      closeOtherWindows: () => {},
      changed: () => {},
      log: { log() {}, warn() {} },
      createRuntime: (o) => {
        const r = { role: o.role, sessionId: o.sessionId, listeners: [] as string[][], closed: [] as string[] };
        made.push(r);
        return {
          closed: false,
          setListeners: (ids: string[]) => void r.listeners.push(ids),
          updateLocalStream() {},
          setPlaybackVolumePercent() {},
          closeAll(reason: string) {
            r.closed.push(reason);
            (this as { closed: boolean }).closed = true;
          },
          handleSignalPayload: async () => true,
        } as unknown as VoiceBroadcastRuntime;
      },
    };
    const b = new VoiceBroadcasts(host);
    return { b, made, members, setCurrent: (id: number | null) => (current = id), setVoiceSession: (id: number | null) => (voiceSession = id) };
  }
  const session = (over: Partial<VoiceBroadcastSession> & Record<string, unknown> = {}) => raw({ session_id: 's1', target_element_ids: [5, 6], ...over });

  it('hands the source its listeners only when the membership changes', () => {
    const t = rig();
    t.b.upsert(session());
    t.b.reconcile();
    t.b.reconcile();
    expect(t.made).toHaveLength(1);
    expect(t.made[0].listeners).toEqual([['4', '7', '8']]);
    t.members.set(6, ['8', '2']);
    t.b.reconcile();
    expect(t.made[0].listeners).toHaveLength(1);
    t.members.set(6, ['9']);
    t.b.reconcile();
    expect(t.made[0].listeners.at(-1)).toEqual(['4', '7', '9']);
  });

  it('a solo source sends only from its voice session in the source room', () => {
    const t = rig();
    t.setVoiceSession(5);
    t.b.upsert(session());
    expect(t.made).toHaveLength(0);
    t.setVoiceSession(4);
    t.b.reconcile();
    expect(t.made.map((m) => m.role)).toEqual(['source']);
    t.setVoiceSession(null);
    t.b.reconcile();
    expect(t.made[0].closed).toEqual(['solo-source-room-mismatch']);
  });

  it('a listener moving between target rooms keeps its runtime; leaving the targets or a pause closes it', () => {
    const t = rig('4');
    t.setCurrent(5);
    t.b.upsert(session());
    t.setCurrent(6);
    t.b.reconcile();
    expect(t.made.map((m) => [m.role, m.closed.length])).toEqual([['listener', 0]]);
    t.setCurrent(2);
    t.b.reconcile();
    expect(t.made[0].closed).toEqual(['session-inactive-or-out-of-target']);
    t.setCurrent(5);
    t.b.reconcile();
    t.b.upsert(session({ state: 'paused' }));
    expect(t.made.map((m) => m.closed)).toEqual([['session-inactive-or-out-of-target'], ['session-inactive-or-out-of-target']]);
  });

  it('an error for the window\'s session removes it and hides the window; leaving the room closes own sessions', () => {
    const t = rig();
    t.b.open({ user_id: '2' }, { clientX: 100, clientY: 100 }, { innerWidth: 1000, innerHeight: 700 });
    expect(t.b.position).toEqual({ x: 112, y: 84 });
    t.b.toggleRoom(4);
    t.b.toggleRoom(5);
    expect(t.b.selection).toEqual([5]);
    t.b.confirm();
    const id = t.b.windowState!.sessionId;
    expect(t.b.sessions.get(id)?.state).toBe('ready');
    t.b.error({ session_id: id, code: 'forbidden' });
    expect([t.b.shown, t.b.sessions.size]).toEqual([false, 0]);
    t.b.upsert(session({ session_id: 'mine', controller_user_id: '2' }));
    t.b.closeBroadcastsOfMember();
    expect(t.b.sessions.size).toBe(0);
  });
});
