import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage } from '$shell/testing/memoryStorage';
import { getAudioRoutingView, updateAudioRoutingView } from '$voice/audio/audioSettings';
import { freshSoundCustomization, normalizeSoundCustomization, type SoundCustomization } from '../customization';
import type { SoundEventRequest } from '../soundEvents';
import { CustomizationPanel } from './customizationPanel.svelte';
import type { CustomizationDeps } from './customizationDeps';
import { activeRefOf, buildRuntimeView, displayNameOfFile, PRESET_REF_MUTE } from './presetRuntime';
import { DevicesPanel, type DevicesPanelDeps } from './devicesPanel.svelte';
import { formatMicTestClock, MicCheck, type MicSession } from './micCheck.svelte';

const quiet = { log: () => {}, warn: () => {}, error: () => {} };
beforeEach(() => {
  installStorage();
});

// ---- devices ---------------------------------------------------------------------------------

const entry = (kind: 'audiooutput' | 'audioinput', id: string, label: string, isDefault = false) => ({ id, label, kind, isDefault });

function devicesPanel(deps: Partial<DevicesPanelDeps> = {}) {
  const restarts: string[] = [];
  const mixer = { volume: 100, active: true, sets: [] as number[] };
  const clock = { now: 10_000 };
  const panel = new DevicesPanel({
    listNative: async () => ({ outputs: [], inputs: [] }),
    mediaDevices: () => null,
    permissions: () => null,
    prepareNative: async () => {},
    getMixer: async () => ({ volumePercent: mixer.volume, sessionActive: mixer.active }),
    setMixer: async (v) => {
      mixer.sets.push(v);
      mixer.volume = v;
      return { volumePercent: v, sessionActive: mixer.active };
    },
    testTone: async () => {},
    synth: async () => {},
    now: () => clock.now,
    session: () => sessionStorage,
    log: quiet,
    ...deps,
  });
  panel.monitor = { restartMonitor: async (reason) => void restarts.push(reason), discardTest: () => {} };
  return { panel, restarts, mixer, clock };
}

describe('device listings', () => {
  it('a stored device missing from the native list is found again by its label, else falls back to the default', async () => {
    updateAudioRoutingView({ outputDeviceId: 'audiooutput:headphones:1', outputDeviceLabel: 'Headphones', inputDeviceId: 'audioinput:gone:1', inputDeviceLabel: 'Gone mic' });
    const { panel } = devicesPanel({
      listNative: async () => ({
        outputs: [entry('audiooutput', 'audiooutput:default', 'По умолчанию - Speakers (по умолчанию)', true), entry('audiooutput', 'audiooutput:headphones:2', 'Headphones')],
        inputs: [entry('audioinput', 'audioinput:mic:1', 'Microphone')],
      }),
    });
    await panel.refreshAudioDevices();
    expect(panel.backend).toBe('native');
    expect(panel.deviceStatus).toBe('Найдено устройств: вывод — 2, ввод — 1. Нативный аудиоконтур активен.');
    expect(panel.selectedOutput?.id).toBe('audiooutput:headphones:2');
    expect(panel.summaryOutputDeviceMeta).toBe('Отдельное устройство вывода');
    expect(panel.summaryInputDeviceLabel).toBe('Системный микрофон по умолчанию');
    expect(panel.inputPermissionStatus).toBe('не требуется для списка устройств');
    expect(getAudioRoutingView()).toMatchObject({ outputDeviceId: 'audiooutput:headphones:2', outputDeviceLabel: 'Headphones', inputDeviceId: '', inputDeviceLabel: '' });
  });

  it.each([
    ['the native layer answers nothing', async () => ({ outputs: [], inputs: [] }), null, 'Найдено устройств: вывод — 0, ввод — 0. Нативный аудиоконтур активен.', 'Нативный слой не вернул ни одного аудиоустройства.'],
    ['no native layer and no enumeration', async () => Promise.reject('no host'), null, 'Обнаружение устройств недоступно.', 'Текущий движок не умеет перечислять аудиоустройства.'],
    [
      'the web view lists its devices',
      async () => Promise.reject('no host'),
      [
        { kind: 'audiooutput', deviceId: 'default', label: '' },
        { kind: 'audiooutput', deviceId: 'x1', label: '' },
        { kind: 'audioinput', deviceId: 'default', label: 'USB' },
      ],
      'Найдено устройств: вывод — 2, ввод — 1. Используется браузерный fallback.',
      '',
    ],
  ])('%s', async (_name, listNative, browserDevices, status, error) => {
    const { panel } = devicesPanel({
      listNative: listNative as DevicesPanelDeps['listNative'],
      mediaDevices: () => (browserDevices ? { enumerateDevices: async () => browserDevices as MediaDeviceInfo[] } : null),
    });
    await panel.refreshAudioDevices();
    expect(panel.deviceStatus).toBe(status);
    expect(panel.devicesError).toBe(error);
    if (browserDevices) {
      expect(panel.outputDevices.map((r) => r.label)).toEqual(['Системное устройство вывода по умолчанию', 'Устройство вывода 2']);
      expect(panel.inputDevices.map((r) => r.label)).toEqual(['USB (по умолчанию)']);
    }
  });
});

describe('microphone permission', () => {
  const browserOnly = (state: PermissionState, access: () => Promise<MediaStream>) => ({
    listNative: async () => Promise.reject('no host'),
    mediaDevices: () => ({ enumerateDevices: async () => [] as MediaDeviceInfo[], getUserMedia: access }),
    permissions: () => ({ query: async () => ({ state }) as PermissionStatus }),
  });
  const stream = { getTracks: () => [{ stop: () => {} }] } as unknown as MediaStream;

  it('asks once per window session, and a denial reads "отклонён" with the access button', async () => {
    let asked = 0;
    const first = devicesPanel(browserOnly('prompt', async () => (asked++, Promise.reject(new Error('NotAllowedError')))));
    first.panel.readAutoRequestFlag();
    await first.panel.permissionFlow();
    expect(asked).toBe(1);
    expect(first.panel.inputPermissionStatus).toBe('отклонён');
    expect(first.panel.devicesError).toBe('Доступ к микрофону отклонён или недоступен.');
    expect(first.panel.showInputAccessAction).toBe(true);
    // The page opened again in the same window session does not ask by itself.
    const again = devicesPanel(browserOnly('prompt', async () => (asked++, stream)));
    again.panel.readAutoRequestFlag();
    await again.panel.permissionFlow();
    expect(asked).toBe(1);
    expect(again.panel.inputPermissionStatus).toBe('ожидает разрешения');
    // A new window session asks again, and a grant restarts the monitor.
    sessionStorage.clear();
    const fresh = devicesPanel(browserOnly('prompt', async () => (asked++, stream)));
    fresh.panel.readAutoRequestFlag();
    await fresh.panel.permissionFlow();
    expect(asked).toBe(2);
    expect(fresh.panel.inputPermissionStatus).toBe('разрешён');
    expect(fresh.restarts).toEqual(['settings-mic-monitor-access-granted']);
  });

  it('a permission the web view already denied reads "отклонён" without asking', async () => {
    let asked = 0;
    const { panel } = devicesPanel(browserOnly('denied', async () => (asked++, stream)));
    await panel.permissionFlow();
    expect(panel.inputPermissionStatus).toBe('отклонён');
    expect(asked).toBe(0);
  });
});

describe('master volume and the mixer', () => {
  it('the mixer at 35 moves the slider on the next read, except just after the page\'s own write', async () => {
    const { panel, mixer, clock } = devicesPanel({ listNative: async () => ({ outputs: [entry('audiooutput', 'audiooutput:default', 'D', true)], inputs: [] }) });
    await panel.refreshAudioDevices();
    panel.updateMasterVolume(60.4);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(mixer.sets).toEqual([60]);
    mixer.volume = 35;
    await panel.readMixer();
    expect(panel.masterVolume).toBe(60);
    clock.now += 900;
    await panel.readMixer();
    expect(panel.masterVolume).toBe(35);
    expect(getAudioRoutingView().masterVolume).toBe(35);
    mixer.active = false;
    mixer.volume = 5;
    await panel.readMixer(true);
    expect(panel.masterVolume).toBe(35);
  });

  it('a read in flight when the slider moves neither overtakes the write nor undoes it', async () => {
    const calls: string[] = [];
    let hold = false;
    let release: () => void = () => {};
    let level = 100;
    const { panel } = devicesPanel({
      listNative: async () => ({ outputs: [entry('audiooutput', 'audiooutput:default', 'D', true)], inputs: [] }),
      prepareNative: async () => void calls.push(`prepare ${getAudioRoutingView().masterVolume}`),
      getMixer: () => {
        calls.push('get');
        const answer = { volumePercent: level, sessionActive: true };
        return hold ? new Promise((resolve) => (release = () => resolve(answer))) : Promise.resolve(answer);
      },
      setMixer: async (v) => {
        calls.push(`set ${v}`);
        level = v;
        return { volumePercent: v, sessionActive: true };
      },
    });
    await panel.refreshAudioDevices();
    hold = true;
    const read = panel.readMixer(true);
    await new Promise((r) => setTimeout(r, 0));
    panel.updateMasterVolume(35);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.at(-1)).toBe('get');
    release();
    await read;
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.slice(-3)).toEqual(['get', 'prepare 35', 'set 35']);
    expect(panel.masterVolume).toBe(35);
    expect(level).toBe(35);
  });

  it('the browser backend never touches the mixer and tests the output with the synthesizer', async () => {
    const played: unknown[] = [];
    const { panel, mixer } = devicesPanel({ listNative: async () => Promise.reject('no host'), synth: async (d, o) => void played.push([d, o]) });
    await panel.refreshAudioDevices();
    panel.updateMasterVolume(10);
    await panel.readMixer(true);
    await panel.playOutputPreview();
    expect(mixer.sets).toEqual([]);
    expect(played).toEqual([[expect.objectContaining({ type: 'simple', volume: 0.35 }), { scenario: 'test_output' }]]);
    expect(panel.isTestingOutput).toBe(false);
  });
});

// ---- the microphone check --------------------------------------------------------------------

function micCheck(options: { openMs?: number } = {}) {
  const clock = { now: 0 };
  const live = new Set<number>();
  let next = 0;
  class FakeRecorder {
    static isTypeSupported = (t: string) => t === 'audio/webm;codecs=opus';
    state = 'inactive';
    mimeType = 'audio/webm;codecs=opus';
    ondataavailable: ((e: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    onerror: (() => void) | null = null;
    start() {
      this.state = 'recording';
    }
    stop() {
      this.state = 'inactive';
      this.ondataavailable?.({ data: new Blob(['x'.repeat(20)]) });
      this.onstop?.();
    }
  }
  const revoked: string[] = [];
  const mic = new MicCheck({
    open: async () => {
      const id = ++next;
      await new Promise((r) => setTimeout(r, options.openMs ?? 0));
      live.add(id);
      return { processedStream: {} as MediaStream, analyser: {} as AnalyserNode, gainNode: { gain: { value: 1 } } as unknown as GainNode, stop: () => void live.delete(id) } as MicSession;
    },
    level: () => 0.5,
    everyFrame: () => () => {},
    recorder: () => FakeRecorder as unknown as typeof MediaRecorder,
    now: () => clock.now,
    createUrl: () => `blob:test-${next}-${clock.now}`,
    revokeUrl: (u) => void revoked.push(u),
    log: quiet,
  });
  return { mic, clock, live, revoked };
}

describe('microphone check', () => {
  it.each([
    [100, 'idle', false],
    [149, 'idle', false],
    [150, 'ready', true],
  ])('a test held %d ms ends %s', async (ms, state, kept) => {
    const { mic, clock } = micCheck();
    await mic.beginMicrophoneTest();
    clock.now += ms;
    mic.endMicrophoneTest();
    expect(mic.micTestState).toBe(state);
    expect(Boolean(mic.micTestPreviewUrl)).toBe(kept);
  });

  it('a second test revokes the first preview; a release during the start stops at once', async () => {
    const { mic, clock, revoked } = micCheck({ openMs: 5 });
    const first = mic.beginMicrophoneTest();
    await mic.beginMicrophoneTest(); // ignored while the first starts
    clock.now += 400;
    await first;
    mic.endMicrophoneTest();
    const url = mic.micTestPreviewUrl;
    expect(mic.micTestState).toBe('ready');
    const second = mic.beginMicrophoneTest();
    expect(revoked).toEqual([url]);
    clock.now += 200;
    mic.endMicrophoneTest(); // released before the recorder runs
    await second;
    expect(mic.micTestState).toBe('ready');
    expect(mic.micTestPreviewDuration).toBeCloseTo(0.2, 5);
  });

  it('overlapping monitor starts and restarts never keep two captures', async () => {
    const { mic, live } = micCheck({ openMs: 10 });
    const starts = [mic.startMonitor(true, 'settings-mic-monitor-initial'), mic.startMonitor(true, 'settings-mic-monitor-access-granted'), mic.startMonitor(false, 'settings-mic-test')];
    await Promise.all(starts);
    await new Promise((r) => setTimeout(r, 30));
    expect(live.size).toBe(1);
    expect(mic.hasSession()).toBe(true);
    const late = mic.startMonitor(true, 'settings-mic-monitor-select-input');
    await mic.stopMonitor();
    await late;
    await new Promise((r) => setTimeout(r, 30));
    expect(live.size).toBeLessThanOrEqual(1);
    await mic.stopMonitor();
    expect(live.size).toBe(0);
  });

  it('after the tear-down no monitor is left: not one still opening, not one asked for later', async () => {
    const { mic, live } = micCheck({ openMs: 10 });
    const opening = mic.startMonitor(true, 'settings-mic-monitor-initial');
    await mic.teardown();
    await opening;
    expect(await mic.startMonitor(true, 'settings-mic-monitor-access-granted')).toBeNull();
    await new Promise((r) => setTimeout(r, 30));
    expect(live.size).toBe(0);
  });

  it.each([
    [65.7, '1:05'],
    [0, '0:00'],
    [-1, '0:00'],
    [Number.NaN, '0:00'],
    [3600, '60:00'],
  ])('clock %j reads %s', (s, text) => expect(formatMicTestClock(s)).toBe(text));
});

// ---- presets and the library ----------------------------------------------------------------

const sound = (id: string) => ({ id, file_name: `${id}.wav`, original_name: id.toUpperCase(), file_url: `/api/sounds/files/${id}.wav`, mime_type: 'audio/wav', file_size_bytes: 1, created_at: '', created_by: null });
const PROFILE = {
  default_preset_id: 'srv-a',
  default_preset_name: 'Классика',
  sound_assets: [sound('s1'), sound('s2')],
  bindings: [{ event_key: 'message_send', sound: sound('s1') }],
  presets: [
    { id: 'srv-a', name: 'A', is_default: true, bindings: [{ event_key: 'message_receive', sound: sound('s2') }] },
    { id: 'srv-b', name: 'B', is_default: false, bindings: [] },
  ],
};

function customization(record: SoundCustomization, deps: Partial<CustomizationDeps> = {}) {
  let stored = record;
  const saves: SoundCustomization[] = [];
  const played: SoundEventRequest[] = [];
  const state = { failSave: false };
  const panel = new CustomizationPanel({
    fetch: (async () => new Response(JSON.stringify(PROFILE))) as typeof fetch,
    origin: () => 'http://127.0.0.1:1',
    token: () => 'tok',
    load: async () => stored,
    save: async (r) => {
      if (state.failSave) throw new Error('disk full');
      stored = normalizeSoundCustomization(r);
      saves.push(stored);
      return stored;
    },
    play: async (r) => void played.push(r),
    fileMetadata: async () => ({ file_name: 'x', size_bytes: 1 }),
    confirm: async () => true,
    log: quiet,
    ...deps,
  });
  return { panel, saves, played, state };
}

describe('preset references', () => {
  it.each([
    ['server scope with a preset the service dropped falls back to the default', { activePresetScope: 'server', activeServerPresetId: 'gone' }, PROFILE, 'server:srv-a'],
    ['server scope without any service preset is silence', { activePresetScope: 'server' }, { presets: [] }, PRESET_REF_MUTE],
    ['the default id missing from the presets takes the first', { activePresetScope: 'server' }, { ...PROFILE, default_preset_id: 'nope' }, 'server:srv-a'],
    ['mute scope', { activePresetScope: 'mute' }, PROFILE, PRESET_REF_MUTE],
    ['local scope with a stale id takes the first preset', { activePresetScope: 'local', activePresetId: 'gone', presets: [{ id: 'p1' }] }, PROFILE, 'local:p1'],
  ])('%s', (_name, raw, profile, ref) => {
    expect(activeRefOf(normalizeSoundCustomization(raw), buildRuntimeView(profile))).toBe(ref);
  });

  it('without sound_assets the assets come from the bindings, once each, sorted by label', () => {
    const view = buildRuntimeView({ bindings: [{ event_key: 'a', sound: sound('zz') }], presets: [{ id: 'p', bindings: [{ event_key: 'b', sound: sound('aa') }, { event_key: 'c', sound: sound('zz') }] }] });
    expect(view.assets.map((a) => a.id)).toEqual(['aa', 'zz']);
  });
});

describe('choosing and applying a preset', () => {
  it('selecting only enables the button; applying saves; applying the active one writes nothing', async () => {
    const { panel, saves } = customization(freshSoundCustomization());
    await panel.load();
    expect(panel.activeRef).toBe('server:srv-a');
    expect(panel.applyPresetButtonDisabled).toBe(true);
    panel.selectPresetRef('server:srv-b');
    expect(panel.applyPresetButtonDisabled).toBe(false);
    expect(saves).toEqual([]);
    await panel.applySelectedPreset();
    expect(saves.at(-1)).toMatchObject({ activePresetScope: 'server', activeServerPresetId: 'srv-b' });
    await panel.applyPresetRef('server:srv-b');
    await panel.applyPresetRef('server:unknown');
    expect(saves).toHaveLength(1);
  });

  it('a failed apply shows the stored choice again with the error', async () => {
    const { panel, state } = customization(freshSoundCustomization());
    await panel.load();
    state.failSave = true;
    panel.selectPresetRef(PRESET_REF_MUTE);
    await panel.applySelectedPreset();
    expect(panel.customizationError).toBe('Не удалось сохранить пользовательские звуковые настройки.');
    expect(panel.activeRef).toBe('server:srv-a');
    expect(panel.userSoundState?.activePresetScope).toBe('server');
  });

  it('the volume slider writes the server list in server scope, the preset in local scope', async () => {
    const { panel, saves } = customization(freshSoundCustomization());
    await panel.load();
    await panel.updatePresetEventVolume('message_send', 42.6);
    expect(saves.at(-1)?.serverEventVolumes.message_send).toBe(43);
    expect(saves.at(-1)?.presets[0].eventVolumes.message_send).toBe(100);
    await panel.applyPresetRef('local:preset-default');
    await panel.updatePresetEventVolume('message_send', 7);
    expect(saves.at(-1)?.presets[0].eventVolumes.message_send).toBe(7);
    expect(saves.at(-1)?.serverEventVolumes.message_send).toBe(43);
  });

  it('a load answered after the member chose a preset keeps the choice', async () => {
    const { panel } = customization(freshSoundCustomization());
    await panel.load();
    // The record as read before the choice, answered after it.
    const read = await panel.deps.load();
    let answer: () => void = () => {};
    const answered = new Promise<void>((ok) => (answer = ok));
    panel.deps.load = async () => {
      await answered;
      return read;
    };
    const again = panel.load();
    await panel.applyPresetRef('local:preset-default');
    answer();
    await again;
    expect(panel.activeRef).toBe('local:preset-default');
  });

  it('a dragged slider shows the pointer\'s value while saves finish late, then the saved one', async () => {
    const gates: Array<() => void> = [];
    const { panel, saves } = customization(freshSoundCustomization());
    await panel.load();
    const save = panel.deps.save;
    panel.deps.save = (r) => new Promise((ok) => gates.push(() => ok(save(r))));
    const drags = [51, 52, 53, 54, 55].map((v) => panel.updatePresetEventVolume('message_send', v));
    expect(panel.eventVolume('message_send')).toBe(55);
    gates[0]();
    await drags[0];
    expect(panel.eventVolume('message_send')).toBe(55);
    for (const open of gates.slice(1)) open();
    await Promise.all(drags);
    expect(saves.at(-1)?.serverEventVolumes.message_send).toBe(55);
    expect(panel.pendingEventVolumes).toEqual({});
    expect(panel.eventVolume('message_send')).toBe(55);
  });

  it('writes the "snapshot" record once per change of the preset choice', async () => {
    const lines: string[] = [];
    const { panel } = customization(freshSoundCustomization(), { log: { ...quiet, log: (_tag: string, json: string) => void lines.push(json) } });
    await panel.load();
    const snapshots = () => lines.map((l) => JSON.parse(l)).filter((r) => r.stage === 'snapshot');
    panel.writeSnapshot();
    panel.writeSnapshot();
    panel.selectPresetRef('server:srv-b');
    panel.writeSnapshot();
    expect(snapshots().map((r) => [r.selectedPresetRef, r.activePresetRef, r.hasPending, r.applyButtonDisabled])).toEqual([
      ['server:srv-a', 'server:srv-a', false, true],
      ['server:srv-b', 'server:srv-a', true, false],
    ]);
    expect(Object.keys(snapshots()[0])).toEqual(expect.arrayContaining(['selectedKind', 'activeKind', 'customizationSaving', 'activePresetScope', 'activePresetId', 'activeServerPresetId']));
  });

  it('previews: silence tells its title, a server preset plays its sound, an unbound event is an error', async () => {
    const { panel, played } = customization(normalizeSoundCustomization({ activePresetScope: 'mute' }));
    await panel.load();
    await panel.previewEventSound('message_send');
    expect(panel.customizationSuccess).toBe('Событие "Отправка сообщения" переведено в тишину.');
    await panel.applyPresetRef('server:srv-a');
    await panel.previewEventSound('message_receive');
    expect(played.at(-1)).toMatchObject({ direction: 'receive', messageKind: 'system', systemEventType: 'message_receive', overrideSound: { id: 's2' } });
    await panel.previewEventSound('room_leave');
    expect(panel.customizationError).toBe('Для этого события в выбранном системном пресете звук не назначен.');
  });
});

describe('the preset editor', () => {
  const local = () => normalizeSoundCustomization({ activePresetScope: 'local', activePresetId: 'p1', presets: [{ id: 'p1', name: 'Основной' }, { id: 'p2', name: 'Ночной' }] });

  it.each([
    ['   ', 'Название пресета не может быть пустым.'],
    ['x'.repeat(101), 'Название пресета не может быть длиннее 100 символов.'],
    ['НОЧНОЙ', 'Пресет с таким названием уже существует.'],
  ])('refuses the name %j and stays open with its drafts', async (name, error) => {
    const { panel, saves } = customization(local());
    await panel.load();
    panel.openPresetEditor('create');
    panel.updatePresetEditorBindingFromSelect('message_send', 'mute');
    panel.presetNameDraft = name;
    await panel.savePresetEditor();
    expect(panel.customizationError).toBe(error);
    expect(panel.editorOpen).toBe(true);
    expect(panel.editorBinding('message_send').mode).toBe('mute');
    expect(saves).toEqual([]);
  });

  it('a new preset fixes today\'s service sounds, starts at 100 and becomes active; a failed save keeps the editor', async () => {
    const { panel, saves, state } = customization(local());
    await panel.load();
    panel.openPresetEditor('create');
    state.failSave = true;
    panel.presetNameDraft = 'Третий';
    await panel.savePresetEditor();
    expect(panel.editorOpen).toBe(true);
    expect(panel.presetNameDraft).toBe('Третий');
    state.failSave = false;
    await panel.savePresetEditor();
    expect(panel.editorOpen).toBe(false);
    const saved = saves.at(-1)!;
    const created = saved.presets.at(-1)!;
    expect(created.id).toMatch(/^user-preset-\d+-\d{1,3}$/);
    expect(saved.activePresetId).toBe(created.id);
    expect(created.bindings.find((b) => b.eventKey === 'message_send')).toEqual({ eventKey: 'message_send', mode: 'system', localSoundId: null, systemSoundId: 's1' });
    // no default binding: the fallback server preset's sound
    expect(created.bindings.find((b) => b.eventKey === 'message_receive')?.systemSoundId).toBe('s2');
    expect(Object.values(created.eventVolumes).every((v) => v === 100)).toBe(true);
  });

  it('the delete popup leaves out the active personal preset; deleting asks first', async () => {
    const asked: string[] = [];
    const { panel, saves } = customization(local(), { confirm: async (m) => (asked.push(m), true) });
    await panel.load();
    expect(panel.deletablePresets.map((p) => p.id)).toEqual(['p2']);
    panel.presetToDeleteId = 'p1';
    await panel.deleteSelectedPreset();
    expect(panel.customizationError).toBe('Нельзя удалить активный пресет.');
    panel.presetToDeleteId = 'p2';
    await panel.deleteSelectedPreset();
    expect(asked).toEqual(['Удалить пресет "Ночной"?']);
    expect(saves.at(-1)?.presets.map((p) => p.id)).toEqual(['p1']);
  });
});

describe('the local sound library', () => {
  it.each([
    ['Гонг.wav', 'Гонг'],
    ['.wav', '.wav'],
    ['  ', 'Локальный звук'],
    ['archive.tar.gz', 'archive.tar'],
  ])('the file %j is shown as %j', (file, name) => expect(displayNameOfFile(file)).toBe(name));

  it('an import that fails on one file adds nothing and says so; a deleted sound turns its bindings back to system', async () => {
    const written: string[] = [];
    const record = normalizeSoundCustomization({
      activePresetScope: 'local',
      presets: [
        { id: 'p1', bindings: [{ eventKey: 'message_send', mode: 'local', localSoundId: 'l1' }] },
        { id: 'p2', bindings: [{ eventKey: 'message_receive', mode: 'local', localSoundId: 'l1' }, { eventKey: 'room_enter', mode: 'local', localSoundId: 'l2' }] },
      ],
      localSounds: [
        { id: 'l1', name: 'Гонг', fileName: 'g.wav', localPath: '/s/g.wav' },
        { id: 'l2', name: 'Звон', fileName: 'z.wav', localPath: '/s/z.wav' },
      ],
    });
    const { panel, saves } = customization(record, {
      pickFiles: async () => ['/home/u/a.wav', ' ', '/home/u/huge.flac'],
      soundFolder: async () => '/s',
      readBytes: async (p) => {
        if (p.includes('huge')) throw 'Файл больше 104857600 байт';
        return new Uint8Array([1, 2]);
      },
      saveBytes: async (dir, name) => (written.push(name), `${dir}/${name}`),
    });
    await panel.load();
    await panel.pickAndImportLocalSounds();
    expect(panel.customizationError).toBe('Не удалось импортировать локальные звуки.');
    expect(written).toEqual(['x']);
    expect(saves).toEqual([]);
    await panel.deleteLocalSound('l1');
    const saved = saves.at(-1)!;
    expect(saved.localSounds.map((s) => s.id)).toEqual(['l2']);
    expect(saved.presets[0].bindings[0]).toEqual({ eventKey: 'message_send', mode: 'system', localSoundId: null, systemSoundId: null });
    expect(saved.presets[1].bindings.find((b) => b.eventKey === 'room_enter')).toMatchObject({ mode: 'local', localSoundId: 'l2' });
  });

  it('one preview at a time: a second press while the file is read stops it, another sound replaces it', async () => {
    const playing = new Set<string>();
    const reads: Array<() => void> = [];
    const sounds = [
      { id: 'l1', name: 'Гонг', fileName: 'g.wav', localPath: '/s/g.wav' },
      { id: 'l2', name: 'Звон', fileName: 'z.wav', localPath: '/s/z.wav' },
    ];
    const { panel } = customization(normalizeSoundCustomization({ localSounds: sounds }), {
      readBytes: (p) => new Promise((ok) => reads.push(() => ok(new TextEncoder().encode(p)))),
      playPreview: async (blob) => {
        const name = await blob.text();
        playing.add(name);
        return () => void playing.delete(name);
      },
    });
    await panel.load();
    const [l1, l2] = panel.userSoundState!.localSounds;
    const first = panel.toggleLocalSoundPreview(l1);
    const second = panel.toggleLocalSoundPreview(l1);
    reads[0]();
    await Promise.all([first, second]);
    expect([...playing]).toEqual([]);
    expect(panel.soundPreviewLocalId).toBe('');
    const a = panel.toggleLocalSoundPreview(l1);
    const b = panel.toggleLocalSoundPreview(l2);
    reads[2]();
    reads[1]();
    await Promise.all([a, b]);
    expect([...playing]).toEqual(['/s/z.wav']);
    expect(panel.soundPreviewLocalId).toBe('l2');
    panel.stopLocalSoundPreview();
    expect([...playing]).toEqual([]);
  });

  it('an import appends one entry per file, typed audio/mpeg, and opens the library', async () => {
    const { panel, saves } = customization(freshSoundCustomization(), {
      pickFiles: async () => ['C:\\Music\\Гонг.wav', '/home/u/b.flac'],
      fileMetadata: async (p) => ({ file_name: p.includes('b.flac') ? 'b.flac' : '', size_bytes: 9 }),
      soundFolder: async () => '/s',
      readBytes: async () => new Uint8Array([1]),
      saveBytes: async (dir, name) => `${dir}/${name}`,
    });
    await panel.load();
    await panel.pickAndImportLocalSounds();
    expect(saves.at(-1)?.localSounds.map((s) => [s.name, s.fileName, s.localPath, s.mimeType, s.sizeBytes])).toEqual([
      ['Гонг', 'Гонг.wav', '/s/Гонг.wav', 'audio/mpeg', 9],
      ['b', 'b.flac', '/s/b.flac', 'audio/mpeg', 9],
    ]);
    expect(panel.libraryOpen).toBe(true);
  });
});

