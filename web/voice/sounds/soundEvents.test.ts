import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage, type MemoryStorage } from '$shell/testing/memoryStorage';
import { mapSoundEventKey, SOUND_EVENT_CATALOGUE } from './catalogue';
import type { UserSoundChoice } from './customization';
import {
  broadcastNoticeAsset,
  eventGain,
  eventKeyOf,
  libraryFileNameOf,
  mayPreempt,
  PROFILE_VERSION_KEY,
  resolveSoundEvent,
  SoundRuntime,
  soundUrl,
  type SoundAsset,
  type SoundRuntimeDeps,
  type SoundRuntimeProfile,
} from './soundEvents';

const ORIGIN = 'http://127.0.0.1:8800';
const asset = (id: string, extra: Partial<SoundAsset> = {}): SoundAsset => ({
  id,
  file_name: `${id}.wav`,
  original_name: id,
  file_url: `/api/sounds/files/${id}.wav`,
  mime_type: 'audio/wav',
  file_size_bytes: 10,
  created_at: '2026-01-01T00:00:00Z',
  created_by: null,
  ...extra,
});

const profile: SoundRuntimeProfile = {
  default_preset_id: 'srv-a',
  sound_assets: [asset('a1'), asset('fixed')],
  bindings: [
    { event_key: 'message_receive', sound: asset('recv') },
    { event_key: 'user_entered_room', sound: asset('enter') },
    { event_key: 'boss_sees_you', sound: asset('boss') },
    { event_key: 'odd_custom_event', sound: asset('odd') },
  ],
  presets: [
    { id: 'srv-a', name: 'A', is_default: true, bindings: [{ event_key: 'message_receive', sound: asset('preset-a-recv') }] },
    { id: 'srv-b', name: 'B', bindings: [{ event_key: 'message_receive', sound: asset('preset-b-recv', { id: 'in-preset-only' }) }] },
  ],
};

const choice = (c: Partial<UserSoundChoice>): UserSoundChoice => ({
  mode: 'system',
  presetScope: 'local',
  systemPresetId: null,
  systemSoundId: null,
  localSound: null,
  volumePercent: 100,
  ...c,
});

describe('catalogue and mapping', () => {
  it('holds the 17 rows with unique keys in the presets\' order', () => {
    expect(SOUND_EVENT_CATALOGUE).toHaveLength(17);
    expect(new Set(SOUND_EVENT_CATALOGUE.map((r) => r.eventKey)).size).toBe(17);
    expect(SOUND_EVENT_CATALOGUE[0].eventKey).toBe('message_send');
    expect(SOUND_EVENT_CATALOGUE[16].eventKey).toBe('voice_isolation_applied_to_me');
  });

  it.each([
    [' user_entered_room ', 'room_enter'],
    ['room_element_deleted', 'room_delete'],
    ['wake_alarm_message', 'wake_alarm'],
    ['something_new', 'something_new'],
    ['   ', null],
    [undefined, null],
  ])('%j maps to %j', (input, key) => expect(mapSoundEventKey(input)).toBe(key));

  it.each([
    [{ direction: 'send' as const }, 'message_send'],
    [{ direction: 'receive' as const }, 'message_receive'],
    [{ direction: 'receive' as const, messageKind: 'system', systemEventType: '' }, null],
    [{ direction: 'receive' as const, messageKind: 'system', systemEventType: 'user_role_changed' }, 'role_change'],
    [{ direction: 'receive' as const, systemEventType: 'wake_alarm' }, 'wake_alarm'],
  ])('request %j gives the key %j', (request, key) => expect(eventKeyOf(request)).toBe(key));
});

describe('gain, priorities and addresses', () => {
  it.each([
    [80, 20, 0.96],
    [100, 50, 1],
    [50, -40, 0.5],
    [null, 0, 1],
  ])('volume %j with boost %j gives %j', (volume, boost, gain) => {
    expect(eventGain(volume === null ? null : choice({ volumePercent: volume }), boost)).toBeCloseTo(gain, 10);
  });

  it.each([
    [10, 0, 30, false],
    [30, 0, 30, false],
    [31, 0, 30, true],
    [100, 100, 30, true],
    [99, 80, 30, false],
  ])('priority %j over %j with threshold %j preempts: %j', (q, p, t, yes) => expect(mayPreempt(q, p, t)).toBe(yes));

  it.each([
    ['/api/sounds/files/a.wav', `${ORIGIN}/api/sounds/files/a.wav`],
    ['sounds//a.wav', `${ORIGIN}/sounds//a.wav`],
    ['//cdn/a.wav', `${ORIGIN}//cdn/a.wav`],
    ['HTTPS://cdn.example/a.wav', 'HTTPS://cdn.example/a.wav'],
    ['  ', ''],
  ])('file_url %j plays from %j', (url, full) => expect(soundUrl(url, `${ORIGIN}/`)).toBe(full));

  it('names a library copy after the asset id, and the file name alone without one', () => {
    expect(libraryFileNameOf(asset('7', { file_name: 'ding.wav' }))).toBe('7-ding.wav');
    expect(libraryFileNameOf(asset('', { file_name: 'ding.wav' }))).toBe('ding.wav');
  });

  it('takes a broadcast notice\'s asset only when id, file name and address are given', () => {
    expect(broadcastNoticeAsset(JSON.stringify({ sound_asset: { id: 5, file_name: 'b.wav', file_url: '/b.wav' } }))).toMatchObject({ id: '5', original_name: 'b.wav', mime_type: null, file_size_bytes: 0 });
    expect(broadcastNoticeAsset({ sound_asset: { id: 5, file_name: '', file_url: '/b.wav' } })).toBeNull();
    expect(broadcastNoticeAsset('{not json')).toBeNull();
  });
});

describe('resolution across scopes', () => {
  const local = { id: 'l1', name: 'Мой', fileName: 'my.wav', localPath: '/snd/my.wav', mimeType: 'audio/wav', sizeBytes: 3, createdAt: 'x' };
  it.each([
    ['no choice: the default binding', 'message_receive', {}, null, 'recv', 'default-binding'],
    ['mute scope is silent', 'message_receive', {}, choice({ presetScope: 'mute', mode: 'mute' }), null, 'mute-scope'],
    ['mute scope still plays an override', 'message_receive', { overrideSound: asset('ovr') }, choice({ presetScope: 'mute', mode: 'mute' }), 'ovr', 'override'],
    ['a muted binding', 'message_receive', {}, choice({ mode: 'mute' }), null, 'local-mute'],
    ['server scope, the default preset', 'message_receive', {}, choice({ presetScope: 'server' }), 'preset-a-recv', 'server-preset'],
    ['server scope, a chosen preset', 'message_receive', {}, choice({ presetScope: 'server', systemPresetId: 'srv-b' }), 'in-preset-only', 'server-preset'],
    ['server scope, nothing bound', 'room_leave', {}, choice({ presetScope: 'server' }), null, 'server-preset-missing-binding'],
    ['a local sound', 'message_receive', {}, choice({ mode: 'local', localSound: local }), 'l1', 'local-local'],
    ['a fixed sound found in a preset only', 'message_receive', {}, choice({ systemSoundId: ' in-preset-only ' }), 'in-preset-only', 'local-system-fixed'],
    ['a fixed sound the service dropped', 'message_receive', {}, choice({ systemSoundId: 'gone' }), null, 'local-system-fixed-missing'],
    ['an unlisted system type plays its own binding', 'odd_custom_event', {}, choice({}), 'odd', 'local-system-legacy'],
    ['boss_sees_you by its own binding', 'boss_sees_you', {}, choice({}), 'boss', 'local-system-legacy'],
  ])('%s', (_name, key, extra, userChoice, soundId, source) => {
    const r = resolveSoundEvent(key, profile, { direction: 'receive', ...extra }, userChoice as UserSoundChoice | null);
    expect(r.source).toBe(source);
    expect(r.sound?.id ?? null).toBe(soundId);
  });

  it('a local binding without its sound names it unavailable', () => {
    const r = resolveSoundEvent('message_receive', profile, { direction: 'receive' }, choice({ mode: 'local' }));
    expect(r).toMatchObject({ sound: null, source: 'local-local-missing', localUnavailableSoundName: 'Локальный звук' });
  });
});

// ---- the runtime over fakes of its edges ----------------------------------------------------

interface Harness {
  runtime: SoundRuntime;
  fetches: Array<{ url: string; auth: string | null }>;
  played: Array<{ key: string; url: string | null; gain: number }>;
  notices: string[];
  errors: unknown[];
  release: Map<string, () => void>;
  clock: { now: number };
  store: MemoryStorage;
  setProfile(p: SoundRuntimeProfile): void;
}

function harness(overrides: Partial<SoundRuntimeDeps> = {}, userChoice: UserSoundChoice | null = choice({})): Harness {
  const { local: store } = installStorage();
  let current: SoundRuntimeProfile = profile;
  const h: Harness = {
    runtime: null as unknown as SoundRuntime,
    fetches: [],
    played: [],
    notices: [],
    errors: [],
    release: new Map(),
    clock: { now: 1_000_000 },
    store,
    setProfile: (p) => (current = p),
  };
  h.runtime = new SoundRuntime({
    origin: () => ORIGIN,
    token: () => 'tok',
    now: () => h.clock.now,
    storage: () => store,
    fetch: (async (input: RequestInfo | URL, init?: RequestInit) => {
      const headers = (init?.headers ?? {}) as Record<string, string>;
      h.fetches.push({ url: String(input), auth: headers.Authorization ?? null });
      if (String(input).endsWith('/api/sounds/runtime-profile')) return new Response(JSON.stringify(current), { status: 200 });
      return new Response(new Uint8Array([1, 2, 3]), { status: 200 });
    }) as typeof fetch,
    userChoice: async () => userChoice,
    // The web view is the reachable output here: every sound goes through the page's player.
    playScenario: async (_purpose, _sound, options) => {
      await options?.browserFallback?.();
      return { plan: {} as never, result: 'browser', nativeOutcome: null };
    },
    syncLibrary: async () => {
      throw new Error('no host');
    },
    readLocalFile: async () => {
      throw new Error('no host');
    },
    playBlob: (_blob, gain, _purpose, signal) =>
      new Promise<void>((resolve, reject) => {
        const key = h.runtime.playing()?.eventKey ?? '?';
        h.played.push({ key, url: null, gain });
        h.release.set(key, resolve);
        signal.addEventListener('abort', () => reject(Object.assign(new Error('Playback aborted'), { name: 'AbortError' })));
      }),
    notify: async (_title, body) => {
      h.notices.push(body);
    },
    log: { info: () => {}, warn: () => {}, error: (...args: unknown[]) => h.errors.push(args) },
    ...overrides,
  });
  return h;
}

const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(check()).toBe(true);
};

describe('one sound at a time', () => {
  const withPriorities = (priorities: Record<string, number>, threshold?: number): SoundRuntimeProfile => ({
    ...profile,
    bindings: [
      { event_key: 'message_send', sound: asset('s') },
      { event_key: 'message_receive', sound: asset('r') },
      { event_key: 'wake_alarm', sound: asset('w') },
      { event_key: 'admin_notice', sound: asset('n') },
    ],
    event_priorities: Object.entries(priorities).map(([event_key, priority]) => ({ event_key, priority })),
    interrupt_threshold: threshold,
  });

  it.each([
    ['no priorities, default threshold: the second is dropped', {}, undefined, 'message_receive', false],
    ['priority 100 always preempts', { wake_alarm: 100, message_send: 100 }, undefined, 'wake_alarm', true],
    ['exactly p + threshold does not', { message_send: 10, admin_notice: 40 }, undefined, 'admin_notice', false],
    ['one above p + threshold does', { message_send: 10, admin_notice: 41 }, undefined, 'admin_notice', true],
    ['threshold 0 lets any higher priority in', { message_send: 10, admin_notice: 11 }, 0, 'admin_notice', true],
  ])('%s', async (_name, priorities, threshold, second, preempts) => {
    const h = harness();
    h.setProfile(withPriorities(priorities, threshold));
    const first = h.runtime.playSoundEvent({ direction: 'send' });
    await until(() => h.played.length === 1);
    const systemType = second === 'message_receive' ? undefined : second;
    const next = h.runtime.playSoundEvent({ direction: 'receive', systemEventType: systemType });
    if (preempts) {
      await until(() => h.played.length === 2);
      await first; // aborted silently
      expect(h.runtime.playing()?.eventKey).toBe(second);
      h.release.get(second)?.();
    } else {
      await next;
      expect(h.played).toHaveLength(1);
      h.release.get('message_send')?.();
      await first;
    }
    await next;
    expect(h.errors).toEqual([]);
    expect(h.runtime.playing()).toBeNull();
  });

  it.each([
    ['a burst of one event below priority 100 resolves and plays it once', {}, 1, 1],
    ['a burst of an event at priority 100 restarts it each time it resolves', { message_receive: 100 }, 2, 2],
  ])('%s', async (_name, priorities, resolutions, plays) => {
    let choices = 0;
    const h = harness({
      userChoice: async () => {
        choices += 1;
        return null;
      },
    });
    h.setProfile(withPriorities(priorities));
    // Ten frames in one moment, ten more while the first sound plays.
    const burst = () => Array.from({ length: 10 }, () => h.runtime.playSoundEvent({ direction: 'receive' }));
    const first = burst();
    await until(() => h.played.length === 1);
    const second = burst();
    await until(() => h.played.length === plays);
    h.release.get('message_receive')?.();
    await Promise.all([...first, ...second]);
    expect(choices).toBe(resolutions);
    expect(h.played).toHaveLength(plays);
    expect(h.errors).toEqual([]);
  });

  it('a preempted event is not played again on another output', async () => {
    let nativeTries = 0;
    const h = harness({
      playScenario: async (_p, _s, options) => {
        try {
          await options?.browserFallback?.();
        } catch (error) {
          if ((error as Error).name === 'AbortError') throw error;
          nativeTries += 1;
        }
        return { plan: {} as never, result: 'browser', nativeOutcome: null };
      },
    });
    h.setProfile(withPriorities({ message_send: 0, wake_alarm: 100 }));
    const first = h.runtime.playSoundEvent({ direction: 'send' });
    await until(() => h.played.length === 1);
    const second = h.runtime.playSoundEvent({ direction: 'receive', systemEventType: 'wake_alarm' });
    await first;
    await until(() => h.played.length === 2);
    h.release.get('wake_alarm')?.();
    await second;
    expect(nativeTries).toBe(0);
  });
});

describe('profile cache and version key', () => {
  it('fetches once per 15 s, again after the window, and again when another window bumps the version', async () => {
    const h = harness();
    await h.runtime.fetchSoundRuntimeProfile();
    await Promise.all([h.runtime.fetchSoundRuntimeProfile(), h.runtime.fetchSoundRuntimeProfile()]);
    expect(h.fetches).toHaveLength(1);
    expect(h.fetches[0]).toEqual({ url: `${ORIGIN}/api/sounds/runtime-profile`, auth: 'Bearer tok' });
    h.clock.now += 15_000;
    await h.runtime.fetchSoundRuntimeProfile();
    expect(h.fetches).toHaveLength(2);
    h.store.setItem(PROFILE_VERSION_KEY, 'from-the-admin-window');
    await h.runtime.fetchSoundRuntimeProfile();
    expect(h.fetches).toHaveLength(3);
    await h.runtime.fetchSoundRuntimeProfile();
    expect(h.fetches).toHaveLength(3);
    h.runtime.bumpSoundRuntimeProfileVersion();
    expect(h.store.getItem(PROFILE_VERSION_KEY)).not.toBe('from-the-admin-window');
    await h.runtime.fetchSoundRuntimeProfile();
    expect(h.fetches).toHaveLength(4);
  });

  it('a failed fetch is logged by the event, and the next event tries again', async () => {
    let fail = true;
    const h = harness({
      fetch: (async () => (fail ? new Response('no', { status: 503 }) : new Response(JSON.stringify(profile)))) as typeof fetch,
    });
    await h.runtime.playSoundEvent({ direction: 'receive' });
    expect(String((h.errors[0] as unknown[])[1])).toContain('Не удалось получить runtime профиль звуков (503).');
    fail = false;
    const next = h.runtime.playSoundEvent({ direction: 'receive' });
    await until(() => h.played.length === 1);
    h.release.get('message_receive')?.();
    await next;
  });
});

describe('addresses and tokens of downloads', () => {
  it.each([
    ['a service path carries the token', '/api/sounds/files/x.wav', `${ORIGIN}/api/sounds/files/x.wav`, 'Bearer tok'],
    ['an absolute address on the service carries it', `${ORIGIN}/x.wav`, `${ORIGIN}/x.wav`, 'Bearer tok'],
    ['another host never gets it', 'https://cdn.example/x.wav', 'https://cdn.example/x.wav', null],
  ])('%s', async (_name, fileUrl, url, auth) => {
    const h = harness();
    const event = h.runtime.playSoundEvent({ direction: 'receive', overrideSound: asset('x', { file_url: fileUrl }) });
    await until(() => h.played.length === 1);
    h.release.get('message_receive')?.();
    await event;
    expect(h.fetches.at(-1)).toEqual({ url, auth });
  });

  it('a library copy is synced under "id-file_name" and read from the cached path next time', async () => {
    const synced: Array<[string, string, string | null]> = [];
    const reads: string[] = [];
    const h = harness({
      syncLibrary: async (url, name, token) => {
        synced.push([url, name, token]);
        return `/lib/${name}`;
      },
      readLocalFile: async (p) => {
        reads.push(p);
        return new Uint8Array([1]);
      },
    });
    for (let i = 0; i < 2; i++) {
      const event = h.runtime.playSoundEvent({ direction: 'receive', overrideSound: asset('9', { file_name: 'bell.wav', file_url: 'https://cdn.example/bell.wav' }) });
      await until(() => h.played.length === i + 1);
      h.release.get('message_receive')?.();
      await event;
    }
    expect(synced).toEqual([['https://cdn.example/bell.wav', '9-bell.wav', null]]);
    expect(reads).toEqual(['/lib/9-bell.wav', '/lib/9-bell.wav']);
    expect(h.fetches.filter((f) => !f.url.endsWith('runtime-profile'))).toEqual([]);
  });
});

describe('unavailable local sounds', () => {
  it('shows one notice per event key in 15 s and plays nothing', async () => {
    const missing = { id: 'l1', name: 'Гонг', fileName: 'g.wav', localPath: '/gone/g.wav', mimeType: 'audio/wav', sizeBytes: 1, createdAt: 'x' };
    const h = harness({}, choice({ mode: 'local', localSound: missing }));
    await h.runtime.playSoundEvent({ direction: 'receive' });
    await h.runtime.playSoundEvent({ direction: 'receive' });
    await h.runtime.playSoundEvent({ direction: 'send' });
    expect(h.notices).toEqual([
      'Файл локального звука "Гонг" недоступен. Проверь путь или выбери другой звук.',
      'Файл локального звука "Гонг" недоступен. Проверь путь или выбери другой звук.',
    ]);
    h.clock.now += 15_000;
    await h.runtime.playSoundEvent({ direction: 'receive' });
    expect(h.notices).toHaveLength(3);
    expect(h.played).toEqual([]);
    expect(h.errors).toEqual([]);
  });
});
