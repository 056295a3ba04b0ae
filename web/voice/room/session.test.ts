import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, installStorage, removeInternals } from '$shell/testing/memoryStorage';
import { getAudioRoutingView, updateAudioRoutingView } from '$voice/audio/audioSettings';
import { enterAfkRoom, leaveAfkRoom, restoreAfkAudioSnapshot } from './afk';
import { AFK_SNAPSHOT_KEY, isAfkRoom, readAfkSnapshot, readVoiceMemberState, voiceRoomTransport } from './memberState';
import { VoiceRoomSession, type SfuRuntimeOptions, type VoiceRoomHost } from './session';
import { voiceMemberDisplayNames } from './supervision';
import { FakeStream } from './testing/fakeMedia';

const quiet = { log() {}, info() {}, warn() {}, error() {} };

function fakeMesh(options: { voiceSessionId: string; elementId: number }) {
  return {
    options,
    closed: [] as Array<[string, boolean | undefined]>,
    peers: [] as string[][],
    signals: [] as Record<string, unknown>[],
    listed: new Set<string>(),
    muted: false,
    setPlaybackVolumePercent: vi.fn(),
    setMuted(m: boolean) {
      this.muted = m;
    },
    updateLocalStream: vi.fn(),
    setPeerPlaybackMuted: vi.fn(),
    setPeerPlaybackVolumeOffset: vi.fn(),
    getRemoteStreams: () => [],
    closeAll(reason: string, sendLeave?: boolean) {
      this.closed.push([reason, sendLeave]);
    },
    setPeers(ids: string[]) {
      this.peers.push(ids);
      this.listed = new Set(ids);
    },
    forcePeerResync(ids: string[]) {
      this.setPeers(ids);
    },
    hasPeerForUser(id: string) {
      return this.listed.has(id);
    },
    async handleSignalPayload(f: Record<string, unknown>) {
      if (!this.listed.has(String(f.sender_user_id))) return false;
      this.signals.push(f);
      return true;
    },
  };
}

interface Setup {
  elements?: Array<Record<string, unknown>>;
  members?: Record<number, Array<Record<string, unknown>>>;
  openInput?: () => Promise<unknown>;
}

function setup({ elements, members, openInput }: Setup = {}) {
  const sent: Record<string, unknown>[] = [];
  const dialogs: Array<[string, string, string]> = [];
  const meshes: ReturnType<typeof fakeMesh>[] = [];
  const sfus: Array<SfuRuntimeOptions & { closed: string[] }> = [];
  const calls: string[] = [];
  let open = true;
  let current: number | null = 4;
  const list = elements ?? [
    { id: 1, name: 'Системный чат', element_type: 'text_chat' },
    { id: 4, name: 'Голосовая', element_type: 'voice_chat', voice_transport: 'p2p' },
    { id: 5, name: 'Серверная', element_type: 'voice_chat', voice_transport: 'sfu' },
  ];
  const memberLists: Record<number, Array<Record<string, unknown>>> = members ?? { 4: [{ user_id: '1' }, { user_id: '2', real_name: 'Вера' }] };
  const host: VoiceRoomHost = {
    userId: () => '1',
    token: () => 'tok',
    apiUrl: () => 'http://127.0.0.1:1',
    wsEndpoint: () => 'ws://127.0.0.1:1/api/chat/ws',
    socketOpen: () => open,
    socketState: () => (open ? 1 : 3),
    send: (f) => (open ? (sent.push(f), true) : false),
    elements: () => list as never,
    currentElementId: () => current,
    currentRoomId: () => 2,
    switching: () => false,
    membersOf: (id) => memberLists[id] ?? [],
    refreshMembers: (reason) => void calls.push(`refresh:${reason}`),
    reloadRooms: async () => void calls.push('reload'),
    pickStartElement: async () => {
      calls.push('start');
      current = 1;
    },
    clearCurrent: () => {
      calls.push('clear');
      current = null;
    },
    leaveElement: async (id) => void calls.push(`leave:${id}`),
    rejoinElement: async (id) => void calls.push(`rejoin:${id}`),
    showDialog: async (m, t, k) => void dialogs.push([m, t, k]),
    changed: () => {},
  };
  const track = { id: 'mic', enabled: true, muted: false, readyState: 'live' };
  const capture = {
    processedStream: new FakeStream([track as never]) as unknown as MediaStream,
    gainNode: { gain: { value: 1 } },
    gateNode: { gain: { value: 1 } },
    analyser: { fftSize: 512, getByteTimeDomainData: (b: Uint8Array) => b.fill(128) },
    stop: vi.fn(),
  };
  const session = new VoiceRoomSession(host, {
    log: quiet,
    createMesh: (o) => {
      const m = fakeMesh(o);
      meshes.push(m);
      return m as never;
    },
    createSfu: (o) => {
      const s = { ...o, closed: [] as string[] };
      sfus.push(s);
      return {
        connect() {},
        setPlaybackVolumePercent() {},
        setMuted() {},
        updateLocalStream() {},
        setPeerPlaybackMuted() {},
        setPeerPlaybackVolumeOffset() {},
        getRemoteStreams: () => [],
        closeAll: (r: string) => void s.closed.push(r),
      };
    },
    openInput: (openInput ?? (async () => capture)) as never,
  });
  session.store.serviceKeepsStates = true;
  return {
    session,
    host,
    sent,
    dialogs,
    meshes,
    sfus,
    calls,
    capture,
    setOpen: (v: boolean) => (open = v),
    setCurrent: (v: number | null) => (current = v),
    stateFrames: () => sent.filter((f) => f.type === 'voice_member_state'),
  };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  installStorage();
  installInternals({});
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeInternals();
});

describe('reading states and elements', () => {
  it.each([
    [{ user_id: '7', element_id: '5', is_muted: 'true', input_mode: 'PTT', mic_level_percent: '55.4' }, { is_muted: false, input_mode: 'always', mic_level_percent: 55, mic_activity_percent: 0, element_id: 5 }],
    [{ user_id: '7', mic_level_percent: 140, output_volume_percent: -3, is_transmitting: true }, { element_id: 9, mic_level_percent: 100, output_volume_percent: 0, is_transmitting: true }],
  ])('reads %j', (raw, want) => {
    expect(readVoiceMemberState(raw, 9)).toMatchObject(want);
  });

  it.each([[null], [{ element_id: 5 }], [{ user_id: '7', element_id: 0 }], [{ user_id: ' ', element_id: 5 }]])('drops %j', (raw) => {
    expect(readVoiceMemberState(raw)).toBeNull();
  });

  it.each([
    [{ id: 1, element_type: 'voice_chat', metadata_json: '{"voice_transport":"SFU "}' }, 'sfu'],
    [{ id: 1, element_type: 'isolation_voice', metadata_json: '{"voice_transport":"sfu"}' }, 'p2p'],
    [{ id: 1, element_type: 'voice_chat', voice_transport: '', metadata_json: '{broken' }, 'p2p'],
  ])('transport of %j is %s', (e, t) => {
    expect(voiceRoomTransport(e as never)).toBe(t);
  });

  it('tells AFK rooms by flag or metadata', () => {
    expect(isAfkRoom({ id: 1, element_type: 'text_chat', is_afk_room: true })).toBe(true);
    expect(isAfkRoom({ id: 1, element_type: 'text_chat', metadata_json: '{"afk_room":{"schema":1,"enabled":true}}' })).toBe(true);
    expect(isAfkRoom({ id: 1, element_type: 'text_chat', metadata_json: '{"afk_room":[true]}' })).toBe(false);
    expect(isAfkRoom({ id: 1, element_type: 'voice_chat', is_afk_room: true })).toBe(false);
  });
});

describe('state sends', () => {
  it('the tick sends only changes; the level re-reads force one every 900 ms on the clock', async () => {
    const t = setup();
    // Attached on a multiple of 900 ms of the clock: the re-reads tick on the next ones.
    vi.setSystemTime(Date.UTC(2026, 11, 15, 12));
    t.session.attach();
    t.session.startVoiceRoomSession(4);
    await flush();
    const afterStart = t.stateFrames().length;
    expect(afterStart).toBeGreaterThanOrEqual(2);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.stateFrames().length).toBe(afterStart);
    await vi.advanceTimersByTimeAsync(100);
    expect(t.stateFrames().length).toBe(afterStart + 1);
    updateAudioRoutingView({ inputGainPercent: 40 });
    await vi.advanceTimersByTimeAsync(900);
    expect(t.stateFrames().at(-1)).toMatchObject({ element_id: 4, mic_level_percent: 40, is_transmitting: true });
    expect(t.capture.gainNode.gain.value).toBeCloseTo(0.4);
    t.session.detach();
  });

  it('a muted member reports no activity and no transmission', async () => {
    const t = setup();
    t.session.startVoiceRoomSession(4);
    await flush();
    t.session.toggleOwnMute();
    expect(t.stateFrames().at(-1)).toMatchObject({ is_muted: true, is_transmitting: false, mic_activity_percent: 0 });
    expect(t.meshes[0].muted).toBe(true);
    expect(t.capture.gateNode.gain.value).toBe(0);
  });

  it('keeps the own row locally while the service keeps no states, and drops it on leave', async () => {
    const t = setup();
    t.session.applyMembersSnapshot({ element_members: {} });
    t.session.startVoiceRoomSession(4);
    expect(t.stateFrames()).toEqual([]);
    expect(t.session.states[4]['1']).toMatchObject({ user_id: '1' });
    t.session.stopVoiceRoomSession('select-element-leave-voice-room');
    expect(t.session.states[4]).toBeUndefined();
  });

  it('skips sends while the socket is closed and retries on the next tick', async () => {
    const t = setup();
    t.setOpen(false);
    t.session.startVoiceRoomSession(4);
    await flush();
    expect(t.stateFrames()).toEqual([]);
    t.setOpen(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(t.stateFrames()).toHaveLength(1);
  });
});

describe('socket loss and transports', () => {
  it('closes the mesh without leaves on a socket loss and rebuilds it with a new session id', async () => {
    const t = setup();
    t.session.startVoiceRoomSession(4);
    await flush();
    const first = t.meshes[0].options.voiceSessionId;
    t.setOpen(false);
    t.session.onSocketClosed();
    expect(t.meshes[0].closed).toEqual([['websocket-close', false]]);
    expect(t.session.inSession()).toBe(true);
    t.setOpen(true);
    const before = t.stateFrames().length;
    const sentBeforeRejoin: number[] = [];
    const rejoin = t.host.rejoinElement;
    t.host.rejoinElement = async (id) => {
      sentBeforeRejoin.push(t.stateFrames().length - before);
      return rejoin(id);
    };
    await t.session.onSocketOpened();
    expect(t.calls).toContain('rejoin:4');
    // The state goes out first, then the join again, then the fresh mesh.
    expect(sentBeforeRejoin).toEqual([1]);
    expect(t.meshes).toHaveLength(2);
    expect(t.meshes[1].options.voiceSessionId).not.toBe(first);
    expect(t.stateFrames().length).toBe(before + 1);
    expect(t.meshes[1].peers.at(-1)).toEqual(['2']);
  });

  it('selecting the session element again keeps the runtime', async () => {
    const t = setup();
    t.session.startVoiceRoomSession(4);
    t.session.startVoiceRoomSession(4);
    await flush();
    expect(t.meshes).toHaveLength(1);
    expect(t.meshes[0].closed).toEqual([]);
  });

  it('two SFU errors of one runtime give one exit and one dialog', async () => {
    const t = setup();
    t.setCurrent(5);
    t.session.startVoiceRoomSession(5);
    await flush();
    expect(t.sfus).toHaveLength(1);
    t.sfus[0].onError('Нет токена', new Error('403'));
    t.sfus[0].onError('Нет токена', new Error('again'));
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(t.dialogs).toEqual([['Нет токена\n\nВы переведены в Системный чат, потому что серверная голосовая комната не подключилась.', 'Серверная голосовая связь', 'error']]);
    expect(t.calls).toEqual(['leave:5', 'clear', 'reload', 'start']);
    expect(t.session.inSession()).toBe(false);
  });

  it('a transport change of the current room leaves it with the dialog; of another room only reloads', async () => {
    const t = setup();
    t.session.startVoiceRoomSession(4);
    await t.session.handleVoiceRoomTransportChanged({ type: 'voice_room_transport_changed', element_id: '5' });
    expect(t.calls).toEqual(['reload']);
    expect(t.dialogs).toEqual([]);
    await t.session.handleVoiceRoomTransportChanged({ type: 'voice_room_transport_changed', element_id: 4 });
    expect(t.calls).toEqual(['reload', 'clear', 'reload', 'start']);
    expect(t.dialogs).toEqual([['Режим голосовой комнаты изменён. Вы были выведены из комнаты.', 'Голосовая комната', 'warning']]);
    expect(t.meshes[0].closed[0][0]).toBe('voice-room-transport-changed');
  });
});

describe('a microphone that cannot be opened', () => {
  const domError = (name: string, message: string) => Object.assign(new Error(message), { name });

  it.each([
    [domError('NotReadableError', 'Could not start audio source'), false, 'Не удалось открыть микрофон: Could not start audio source'],
    [domError('NotFoundError', ''), false, 'Не удалось открыть микрофон: NotFoundError'],
    [domError('NotAllowedError', 'Permission denied'), true, 'Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.'],
    [domError('NotAllowedError', 'Permission dismissed'), true, 'Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.'],
  ])('%s: the member joins listening, the links still start, and the notice says why', async (error, permission, text) => {
    const t = setup({ openInput: async () => Promise.reject(error) });
    t.session.startVoiceRoomSession(4);
    await flush();
    expect(t.session.microphoneFailure).toEqual({ permission, text });
    expect(t.meshes).toHaveLength(1);
    expect(t.meshes[0].peers.at(-1)).toEqual(['2']);
    expect(t.meshes[0].updateLocalStream).not.toHaveBeenCalled();
    expect(t.stateFrames().at(-1)).toMatchObject({ element_id: 4, is_transmitting: false });
  });

  it('a retry that opens the microphone hands it to the running links and clears the notice', async () => {
    let fail = true;
    const t = setup({ openInput: async () => (fail ? Promise.reject(domError('NotReadableError', 'Could not start audio source')) : t.capture) });
    t.session.startVoiceRoomSession(4);
    await flush();
    await t.session.retryMicrophone();
    expect(t.session.microphoneFailure?.text).toBe('Не удалось открыть микрофон: Could not start audio source');
    fail = false;
    await t.session.retryMicrophone();
    expect(t.session.microphoneFailure).toBeNull();
    expect(t.meshes).toHaveLength(1);
    expect(t.meshes[0].updateLocalStream).toHaveBeenCalledWith(t.capture.processedStream);
    t.session.stopVoiceRoomSession('test');
    expect(t.session.microphoneFailure).toBeNull();
  });
});

describe('supervision', () => {
  it('queues an unlisted sender while a members sync runs, and hands him over once listed', async () => {
    const members: Record<number, Array<Record<string, unknown>>> = { 4: [{ user_id: '1' }] };
    const t = setup({ members });
    t.session.startVoiceRoomSession(4);
    const offer = { type: 'voice_rtc_offer', element_id: 4, sender_user_id: '3' };
    await t.session.supervision.routeVoiceRtcSignal(offer);
    expect(t.meshes[0].signals).toEqual([]);
    expect(t.session.supervision.queue).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(t.calls.some((c) => c.startsWith('refresh:'))).toBe(true);
    members[4].push({ user_id: '3' });
    t.session.supervision.syncP2pPeers('members-refresh', true);
    await flush();
    expect(t.meshes[0].signals).toEqual([offer]);
  });

  it('keeps the newest 100 early frames and drops those older than 10 s', async () => {
    const t = setup();
    t.setCurrent(1);
    const sup = t.session.supervision;
    for (let i = 0; i < 101; i++) sup.queueVoiceRtcSignal({ type: 'voice_rtc_ice', element_id: 4, sender_user_id: '2', n: i }, 'test');
    expect(sup.queue).toHaveLength(100);
    expect(sup.queue[0].payload.n).toBe(1);
    await vi.advanceTimersByTimeAsync(11_000);
    sup.queueVoiceRtcSignal({ type: 'voice_rtc_ice', element_id: 4, sender_user_id: '2', n: 'late' }, 'test');
    expect(sup.queue.map((q) => q.payload.n)).toEqual(['late']);
  });

  it('names at most two members', () => {
    const members = [{ user_id: '2', real_name: 'Вера' }, { user_id: '3', game_nickname: 'Орк' }, { user_id: '4', username: 'ivan' }];
    expect(voiceMemberDisplayNames(['2', '3', '4'], members)).toBe('Вера, Орк и ещё 1');
    expect(voiceMemberDisplayNames(['9'], members)).toBe('участник');
    expect(voiceMemberDisplayNames([], members)).toBe('участник');
  });

  it('shows the link status of the current P2P room and none once all are connected', async () => {
    const t = setup();
    t.session.startVoiceRoomSession(4);
    const sup = t.session.supervision;
    sup.onPeerState('2', 'connecting');
    expect(sup.deriveVoiceRoomStatus()).toMatchObject({ text: 'голос: подключаем Вера', tone: 'connecting' });
    sup.onPeerState('2', 'connected');
    expect(sup.deriveVoiceRoomStatus()).toMatchObject({ text: 'голос: связь установлена', tone: 'ok' });
    // The join pulses of the new mesh show their own lines; once they are over nothing shows.
    await vi.advanceTimersByTimeAsync(6000);
    expect(sup.deriveVoiceRoomStatus()).toBeNull();
    t.setCurrent(5);
    expect(sup.deriveVoiceRoomStatus()).toBeNull();
  });
});

describe('AFK snapshot', () => {
  const levels = { reread: vi.fn() };
  beforeEach(() => {
    installInternals({ ensure_native_audio_output_session: null, set_native_audio_session_volume: { sessionActive: false } });
  });

  it('keeps the first snapshot over re-entries and restores it on leaving', async () => {
    updateAudioRoutingView({ masterVolume: 70, inputGainPercent: 60 });
    await enterAfkRoom({ id: 9 }, { id: 4 }, levels);
    expect(getAudioRoutingView()).toMatchObject({ masterVolume: 0, inputGainPercent: 0 });
    await enterAfkRoom({ id: 10 }, { id: 9 }, levels);
    expect(readAfkSnapshot()).toMatchObject({ afkRoomElementId: 9, enteredFromElementId: 4, previousMasterVolume: 70 });
    await leaveAfkRoom(levels);
    expect(getAudioRoutingView()).toMatchObject({ masterVolume: 70, inputGainPercent: 60 });
    expect(localStorage.getItem(AFK_SNAPSHOT_KEY)).toBeNull();
  });

  it.each([
    [{ schema: 2, active: true, afkRoomElementId: 9 }],
    [{ schema: 1, active: false, afkRoomElementId: 9 }],
    [{ schema: 1, active: true, afkRoomElementId: 0 }],
  ])('reads %j as no snapshot, so leaving only re-reads', async (stored) => {
    updateAudioRoutingView({ masterVolume: 0, inputGainPercent: 0 });
    localStorage.setItem(AFK_SNAPSHOT_KEY, JSON.stringify(stored));
    await restoreAfkAudioSnapshot(levels);
    await leaveAfkRoom(levels);
    expect(getAudioRoutingView()).toMatchObject({ masterVolume: 0 });
  });
});
