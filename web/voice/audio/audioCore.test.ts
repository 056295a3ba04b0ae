import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, installStorage, removeInternals, type MemoryStorage } from '$shell/testing/memoryStorage';
import {
  AUDIO_CORE_KEY,
  getAudioRoutingView,
  loadAudioCoreSettings,
  saveAudioCoreSettings,
  updateAudioRoutingView,
} from './audioSettings';
import {
  buildRegistry,
  deviceIdentityKey,
  nativeSlugIdentity,
  normalizeDeviceLabel,
  refreshAudioDeviceRegistry,
  resolveAudioScenarioPlan,
  setRegistrySourcesForTest,
  type AudioDeviceList,
} from './audioRegistry';
import { measureInputLevel } from './capture';
import { applyMediaOutput, playScenarioSound, rerouteMediaOutputs, tokenForSoundUrl, type ScenarioSoundRequest } from './output';

const env = { setSinkId: true, selectAudioOutput: false, worklet: true, constraints: {} };
const dev = (kind: MediaDeviceKind, deviceId: string, label: string, groupId = '') => ({ kind, deviceId, label, groupId }) as MediaDeviceInfo;

let local: MemoryStorage;
beforeEach(() => {
  ({ local } = installStorage());
});
afterEach(() => {
  setRegistrySourcesForTest(null);
  removeInternals();
});

describe('labels and identities', () => {
  it.each([
    ['По умолчанию - Наушники (USB Audio) (по умолчанию)', 'наушники (usb audio)', 'usb'],
    ['Microphone (Logitech USB) (046d:0a44)', 'microphone (logitech usb)', 'logitech usb'],
    ['Communications -  Speakers   (Realtek)', 'speakers (realtek)', 'realtek'],
    [42, '', ''],
  ])('%s', (label, normalized, key) => {
    expect(normalizeDeviceLabel(label)).toBe(normalized);
    expect(deviceIdentityKey(label)).toBe(key);
  });

  it('reads the slug of a native id', () => {
    expect(nativeSlugIdentity('audiooutput:default')).toBe('');
    expect(nativeSlugIdentity('audioinput:logitech-usb_cam:2')).toBe('logitech usb cam');
    expect(nativeSlugIdentity('default')).toBe('');
  });
});

describe('settings record', () => {
  it.each([
    ['70', 70, true],
    ['abc', 100, false],
    ['150', 100, false],
    ['-5', 0, true],
  ])('migrates the legacy master volume %s', (legacy, volume, migrated) => {
    local.setItem('audio.routing.master_volume', legacy);
    const record = loadAudioCoreSettings();
    expect(record.masterVolume).toBe(volume);
    expect(record.migratedFromLegacyRouting).toBe(migrated);
    expect(record.profiles).toEqual([expect.objectContaining({ id: 'default', name: 'Основной профиль', defaultOutputDeviceId: '' })]);
    expect(JSON.parse(local.getItem(AUDIO_CORE_KEY)!).masterVolume).toBe(volume);
    expect(local.getItem('audio.routing.master_volume')).toBe(legacy);
  });

  it('repairs a stored record and keeps extra binding members', () => {
    local.setItem(
      AUDIO_CORE_KEY,
      JSON.stringify({
        activeProfileId: 'gone',
        profiles: [],
        masterVolume: 55.6,
        inputGainPercent: -3,
        scenarioBindings: {
          voice_room_capture: { inputDeviceId: '   ', custom: 7 },
          unknown_scenario: { profileId: 'x' },
        },
      }),
    );
    const r = loadAudioCoreSettings();
    expect(r.activeProfileId).toBe('default');
    expect(r.masterVolume).toBe(56);
    expect(r.inputGainPercent).toBe(0);
    expect(r.scenarioBindings.voice_room_capture.inputDeviceId).toBeNull();
    expect(r.scenarioBindings.voice_room_capture.custom).toBe(7);
    expect(r.scenarioBindings.voice_room_capture.effects).toEqual({ echoCancellation: true, noiseSuppression: true, autoGainControl: false, workletChain: [] });
    expect(Object.keys(r.scenarioBindings)).not.toContain('unknown_scenario');
    expect(Object.keys(r.scenarioBindings)).toHaveLength(8);
  });

  it('replaces a record that is not JSON and round-trips the flat view', () => {
    local.setItem(AUDIO_CORE_KEY, '{broken');
    expect(loadAudioCoreSettings().masterVolume).toBe(100);
    updateAudioRoutingView({ outputDeviceId: ' out ', masterVolume: 12.4, inputGainPercent: 'x' as never });
    expect(getAudioRoutingView()).toEqual({
      outputDeviceId: 'out',
      outputDeviceLabel: '',
      inputDeviceId: '',
      inputDeviceLabel: '',
      masterVolume: 12,
      inputGainPercent: 100,
    });
  });

  it('the flat view of a text read before is not parsed again; a changed text, another store and a caller\'s edit are seen', () => {
    updateAudioRoutingView({ masterVolume: 40 });
    const parse = vi.spyOn(JSON, 'parse');
    const first = getAudioRoutingView();
    const parsesOfFirst = parse.mock.calls.length;
    first.masterVolume = 99;
    const again = getAudioRoutingView();
    expect(parse.mock.calls.length).toBe(parsesOfFirst);
    expect(again.masterVolume).toBe(40);
    again.inputGainPercent = 1;
    expect(getAudioRoutingView().inputGainPercent).toBe(100);
    // Another window's change is in the shared text: read and parsed anew.
    const stored = JSON.parse(local.getItem(AUDIO_CORE_KEY) ?? '{}');
    local.setItem(AUDIO_CORE_KEY, JSON.stringify({ ...stored, masterVolume: 55 }));
    expect(getAudioRoutingView().masterVolume).toBe(55);
    const other = installStorage().local;
    other.setItem(AUDIO_CORE_KEY, JSON.stringify({ ...stored, masterVolume: 70 }));
    expect(getAudioRoutingView(other).masterVolume).toBe(70);
    parse.mockRestore();
  });
});

const nativeList: AudioDeviceList = {
  outputs: [
    { id: 'audiooutput:default', label: 'По умолчанию - Наушники (USB Audio) (по умолчанию)', kind: 'audiooutput', isDefault: true },
    { id: 'audiooutput:usb-audio:1', label: 'Наушники (USB Audio)', kind: 'audiooutput', isDefault: false },
    { id: 'audiooutput:hdmi:1', label: 'HDMI Output', kind: 'audiooutput', isDefault: false },
  ],
  inputs: [],
};

describe('registry', () => {
  it('joins the native default with the web view default', () => {
    const r = buildRegistry(nativeList, [dev('audiooutput', 'default', 'Default - USB Audio')], true, env, 1);
    const d = r.outputs[0];
    expect(d).toMatchObject({
      id: 'audiooutput:default',
      label: 'По умолчанию - Наушники (USB Audio) (по умолчанию)',
      browserDeviceId: 'default',
      browserSinkId: 'default',
      isDefault: true,
      aliases: ['audiooutput:default', 'default'],
    });
  });

  it('caches for 5000 ms unless forced', async () => {
    let now = 1000;
    const listNative = vi.fn(async () => nativeList);
    setRegistrySourcesForTest(() => ({ listNative, enumerate: async () => [], env, now: () => now }));
    const a = await refreshAudioDeviceRegistry();
    now += 4999;
    expect(await refreshAudioDeviceRegistry()).toBe(a);
    expect(await refreshAudioDeviceRegistry(true)).not.toBe(a);
    now += 5000;
    await refreshAudioDeviceRegistry();
    expect(listNative).toHaveBeenCalledTimes(3);
  });

  it('treats a failing native list as none', async () => {
    setRegistrySourcesForTest(() => ({ listNative: async () => Promise.reject('no'), enumerate: async () => [dev('audiooutput', 'x1', 'Speakers X')], env, now: () => 0 }));
    const r = await refreshAudioDeviceRegistry(true);
    expect(r.outputs.map((d) => d.id)).toEqual(['x1']);
  });
});

describe('plans', () => {
  const useDevices = (browser: MediaDeviceInfo[] = []) =>
    setRegistrySourcesForTest(() => ({ listNative: async () => nativeList, enumerate: async () => browser, env, now: () => 0 }));

  it.each([
    ['a vanished id with a present label', 'audiooutput:old-id:1', 'HDMI Output', 'audiooutput:hdmi:1', 'label-match', []],
    ['an id and label matching nothing', 'audiooutput:gone:1', 'Gone', 'audiooutput:default', 'fallback-system-default', ['Output for voice_room_playback fell back to system default.']],
  ])('%s', async (_name, id, label, device, strategy, notes) => {
    useDevices();
    updateAudioRoutingView({ outputDeviceId: id, outputDeviceLabel: label });
    const plan = await resolveAudioScenarioPlan('voice_room_playback');
    expect(plan.output?.deviceId).toBe(device);
    expect(plan.output?.matchStrategy).toBe(strategy);
    expect(plan.notes).toEqual(notes);
  });

  it('chooses the runtime from the hint and what the web view knows', async () => {
    useDevices([dev('audiooutput', 'default', '')]);
    updateAudioRoutingView({ outputDeviceId: 'audiooutput:hdmi:1', outputDeviceLabel: 'HDMI Output' });
    expect((await resolveAudioScenarioPlan('voice_room_playback')).output?.runtime).toBe('native');
    updateAudioRoutingView({ outputDeviceId: '', outputDeviceLabel: '' });
    expect((await resolveAudioScenarioPlan('message_notification')).output?.runtime).toBe('native');
    expect((await resolveAudioScenarioPlan('voice_room_playback')).output?.runtime).toBe('browser');
  });

  it('resolves capture scenarios to an input only', async () => {
    useDevices([dev('audioinput', 'default', '')]);
    const plan = await resolveAudioScenarioPlan('voice_room_capture', { reason: 'voice-room-ui-meter' });
    expect(plan.output).toBeNull();
    expect(plan.input?.matchStrategy).toBe('system-default');
    expect(plan.contextHint).toEqual({ reason: 'voice-room-ui-meter' });
  });
});

describe('output routing of media elements', () => {
  const fakeElement = () => {
    const el = { isConnected: true, sinkId: '', setSinkId: vi.fn(async (id: string) => void (el.sinkId = id)) };
    return el;
  };
  afterEach(() => vi.unstubAllGlobals());

  it('routes an element again once the web view names its devices, and not after it left the document', async () => {
    // The web view lists its outputs without names until the microphone is allowed.
    let named = false;
    const listed = () => [dev('audiooutput', 'default', named ? 'Default' : ''), dev('audiooutput', 'b-hdmi', named ? 'HDMI Output' : '')];
    vi.stubGlobal('navigator', { mediaDevices: { enumerateDevices: async () => listed(), addEventListener: () => {} } });
    setRegistrySourcesForTest(() => ({ listNative: async () => nativeList, enumerate: async () => listed(), env, now: () => 0 }));
    updateAudioRoutingView({ outputDeviceId: 'audiooutput:hdmi:1', outputDeviceLabel: 'HDMI Output' });
    const [kept, removed] = [fakeElement(), fakeElement()];
    for (const el of [kept, removed]) await applyMediaOutput('voice_room_playback', el as unknown as HTMLMediaElement);
    expect(kept.setSinkId).not.toHaveBeenCalled();
    named = true;
    removed.isConnected = false;
    await rerouteMediaOutputs('capture-ready');
    expect(kept.sinkId).toBe('b-hdmi');
    expect(removed.setSinkId).not.toHaveBeenCalled();
  });
});

describe('measureInputLevel', () => {
  // A square wave of amplitude a has an RMS of a.
  const analyser = (amplitude: number) => ({
    fftSize: 512,
    getByteTimeDomainData(bytes: Uint8Array) {
      for (let i = 0; i < bytes.length; i++) bytes[i] = 128 + (i % 2 ? 1 : -1) * Math.round(amplitude * 128);
    },
  });
  it('maps silence to 0 and an RMS of 0.068 to 0.5 / about 0.24', () => {
    expect(measureInputLevel(analyser(0), 'settings')).toBe(0);
    expect(measureInputLevel(analyser(0))).toBe(0);
    // 0.068 × 128 = 8.7; the nearest byte step gives an RMS of 9/128 = 0.0703.
    expect(measureInputLevel(analyser(0.068), 'settings')).toBeCloseTo((9 / 128 - 0.008) / 0.12, 5);
    expect((0.068 - 0.008) / 0.12).toBeCloseTo(0.5, 5);
    expect(measureInputLevel(analyser(0.068), 'recording')).toBeCloseTo(0.25, 1);
    expect(measureInputLevel(analyser(1), 'settings')).toBe(1);
  });
});

describe('playScenarioSound', () => {
  const sound = (over: Partial<ScenarioSoundRequest> = {}): ScenarioSoundRequest => ({
    localPath: null,
    remoteUrl: null,
    fileName: null,
    mimeType: null,
    sourceLabel: 'test',
    isExperimental: false,
    ...over,
  });
  const setup = (outputs: AudioDeviceList['outputs'], browser: MediaDeviceInfo[] = []) => {
    setRegistrySourcesForTest(() => ({ listNative: async () => ({ outputs, inputs: [] }), enumerate: async () => browser, env, now: () => 0 }));
    return installInternals({
      ensure_native_audio_output_session: null,
      play_native_audio_output_file: null,
      sync_sound_file_to_library: (a: Record<string, unknown>) => `/lib/${a.fileName}`,
    });
  };
  const defaultOut = [nativeList.outputs[0]];
  const hdmiOnly = () => updateAudioRoutingView({ outputDeviceId: 'audiooutput:hdmi:1', outputDeviceLabel: 'HDMI Output' });

  it.each([
    {
      name: 'fallback with the default output plays only in the web view',
      fallback: 'ok',
      sound: sound({ localPath: '/a.wav' }),
      hdmi: false,
      result: 'browser',
      commands: [],
    },
    {
      name: 'no fallback on the default notification output plays natively',
      fallback: null,
      sound: sound({ localPath: ' /a.wav ' }),
      hdmi: false,
      result: 'native',
      commands: ['ensure_native_audio_output_session', 'play_native_audio_output_file'],
    },
    {
      name: 'a failing web view player falls to the native output',
      fallback: 'fail',
      sound: sound({ localPath: '/a.wav' }),
      hdmi: false,
      result: 'native',
      commands: ['ensure_native_audio_output_session', 'play_native_audio_output_file'],
    },
    {
      name: 'an experimental sound on a native-only device ends in the fallback',
      fallback: 'ok',
      sound: sound({ isExperimental: true }),
      hdmi: true,
      result: 'browser',
      commands: [],
    },
    {
      name: 'a sound without path or URL ends in the fallback',
      fallback: 'ok',
      sound: sound({ remoteUrl: 'http://s/a.wav' }),
      hdmi: true,
      result: 'browser',
      commands: [],
    },
    {
      name: 'a remote sound is copied into the library first',
      fallback: null,
      sound: sound({ remoteUrl: '/sounds/a.wav', fileName: '7-a.wav' }),
      hdmi: true,
      result: 'native',
      commands: ['sync_sound_file_to_library', 'ensure_native_audio_output_session', 'play_native_audio_output_file'],
    },
  ])('$name', async ({ fallback, sound: s, hdmi, result, commands }) => {
    const fake = setup([...defaultOut, nativeList.outputs[2]], [dev('audiooutput', 'default', '')]);
    if (hdmi) hdmiOnly();
    const player = fallback === null ? undefined : vi.fn(async () => (fallback === 'fail' ? Promise.reject(new Error('blocked')) : undefined));
    const out = await playScenarioSound('message_notification', s, { browserFallback: player });
    expect(out.result).toBe(result);
    expect(fake.calls.map((c) => c.cmd)).toEqual(commands);
  });

  it('passes an abort on at once and reports the web view failure last', async () => {
    const fake = setup(defaultOut, [dev('audiooutput', 'default', '')]);
    const abort = Object.assign(new Error('Playback aborted'), { name: 'AbortError' });
    await expect(playScenarioSound('message_notification', sound({ localPath: '/a' }), { browserFallback: () => Promise.reject(abort) })).rejects.toBe(abort);
    expect(fake.calls).toEqual([]);
    const blocked = new Error('blocked');
    await expect(playScenarioSound('message_notification', sound(), { browserFallback: () => Promise.reject(blocked) })).rejects.toBe(blocked);
  });

  it('clamps gain and volume', async () => {
    const fake = setup(defaultOut);
    saveAudioCoreSettings({ ...loadAudioCoreSettings(), masterVolume: 100.4 });
    await playScenarioSound('system_alert', sound({ localPath: '/a' }), { playbackGainFactor: 1.7 });
    await playScenarioSound('system_alert', sound({ localPath: '/a' }), { playbackGainFactor: 'x' as never });
    const plays = fake.calls.filter((c) => c.cmd === 'play_native_audio_output_file').map((c) => c.args);
    expect(plays).toEqual([
      { deviceId: 'audiooutput:default', volumePercent: 100, filePath: '/a', playbackGainFactor: 1 },
      { deviceId: 'audiooutput:default', volumePercent: 100, filePath: '/a', playbackGainFactor: 0 },
    ]);
  });

  it('gives the token only to addresses of the service', () => {
    expect(tokenForSoundUrl('/sounds/a.wav', 'http://127.0.0.1:3000', 'tok')).toBe('tok');
    expect(tokenForSoundUrl('http://127.0.0.1:3000/x', 'http://127.0.0.1:3000', 'tok')).toBe('tok');
    expect(tokenForSoundUrl('http://elsewhere.test/x', 'http://127.0.0.1:3000', 'tok')).toBeNull();
    expect(tokenForSoundUrl('/x', 'http://127.0.0.1:3000', '')).toBeNull();
  });
});
