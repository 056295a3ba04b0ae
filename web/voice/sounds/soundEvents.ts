// Event sounds: the service's runtime profile, the member's choice, one sound at a time per window
// with priority preemption, played natively or in the web view.
import { fs } from '$lib/native';
import { isOk } from '$shell/rest';
import { getApiUrl } from '$shell/serverOrigin';
import { readKey, readText, writeKey } from '$shell/storage';
import { masterVolumeFraction } from '$voice/audio/audioSettings';
import { applyMediaOutput, playScenarioSound, soundLibraryFileName, syncSoundFileToLibrary, tokenForSoundUrl } from '$voice/audio/output';
import { mapSoundEventKey } from './catalogue';
import { resolveUserSoundChoice, type LocalSound, type UserSoundChoice } from './customization';
import { experimentalSoundDescription, isAbortError, playbackAbortedError, playSynthSound } from './synth';

export interface SoundAsset {
  id: string;
  file_name: string;
  original_name: string;
  file_url: string;
  mime_type: string | null;
  file_size_bytes: number;
  created_at: string;
  created_by: string | null;
  local_path?: string;
}

export interface SoundEventRequest {
  direction: 'send' | 'receive';
  messageKind?: string;
  systemEventType?: string;
  volumeBoostPercent?: number;
  overrideSound?: SoundAsset | null;
}

export interface SoundBindingEntry {
  event_key: string;
  sound: SoundAsset | null;
}

export interface SoundRuntimeProfile {
  default_preset_id?: string;
  default_preset_name?: string;
  sound_assets?: SoundAsset[];
  bindings?: SoundBindingEntry[];
  presets?: Array<{ id: string; name: string; is_default?: boolean; bindings?: SoundBindingEntry[] }>;
  event_priorities?: Array<{ event_key: string; priority: number }>;
  interrupt_threshold?: number;
}

export type SoundScope = 'override' | 'default' | 'mute' | 'server' | 'local';

export interface SoundResolution {
  sound: SoundAsset | null;
  scope: SoundScope;
  source: string;
  presetId: string | null;
  resolvedSoundId: string | null;
  localUnavailableSoundName: string | null;
}

export const PROFILE_VERSION_KEY = 'cv:sounds:runtime-profile-version';
export const PROFILE_CACHE_MS = 15000;
export const NOTICE_INTERVAL_MS = 15000;
const UNAVAILABLE = 'LOCAL_SOUND_UNAVAILABLE';

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

// ---- assets --------------------------------------------------------------------------------

export function localSoundAsset(sound: LocalSound): SoundAsset {
  return {
    id: sound.id,
    file_name: sound.fileName,
    original_name: sound.name,
    file_url: '',
    mime_type: sound.mimeType,
    file_size_bytes: sound.sizeBytes,
    created_at: sound.createdAt,
    created_by: null,
    local_path: sound.localPath,
  };
}

/** The fanfare of a birthday greeting, carried among the page's own resources. */
export function birthdayFanfareAsset(pageOrigin: string = globalThis.location?.origin ?? ''): SoundAsset {
  return {
    id: 'birthday_fanfare_static',
    file_name: 'birthday_fanfare.wav',
    original_name: 'Birthday fanfare',
    file_url: `${pageOrigin}/sounds/birthday_fanfare.wav`,
    mime_type: 'audio/wav',
    file_size_bytes: 0,
    created_at: new Date().toISOString(),
    created_by: null,
  };
}

/** The sound_asset of a broadcast notice's payload (an object or its JSON text), when complete. */
export function broadcastNoticeAsset(payload: unknown): SoundAsset | null {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  const asset = obj(obj(value)?.sound_asset);
  if (!asset) return null;
  const id = text(asset.id);
  const fileName = text(asset.file_name);
  const url = text(asset.file_url);
  if (!id || !fileName || !url) return null;
  const size = Number(asset.file_size_bytes);
  return {
    id,
    file_name: fileName,
    original_name: text(asset.original_name) || fileName,
    file_url: url,
    mime_type: text(asset.mime_type) || null,
    file_size_bytes: Number.isFinite(size) ? size : 0,
    created_at: text(asset.created_at) || new Date().toISOString(),
    created_by: text(asset.created_by) || null,
  };
}

export const isExperimentalSound = (sound: SoundAsset): boolean => text(sound.file_url).startsWith('experimental://');

/** A sound's address: absolute http(s) as is, anything else under the service origin. */
export function soundUrl(fileUrl: unknown, origin: string = getApiUrl()): string {
  const url = text(fileUrl);
  if (!url) return '';
  if (/^https?:\/\//i.test(url)) return url;
  const base = origin.replace(/\/+$/, '');
  return url.startsWith('/') ? `${base}${url}` : `${base}/${url.replace(/^\/+/, '')}`;
}

/** The name of a service sound's copy in the library: "id-file_name" (file_name without an id). */
export function libraryFileNameOf(sound: SoundAsset): string {
  const name = text(sound.file_name);
  const id = text(sound.id);
  if (!name) return '';
  return id ? soundLibraryFileName(id, name) : name;
}

/** The key of the library path cache: the id, else the file name (or "sound") and the URL. */
export function soundKeyOf(sound: SoundAsset): string {
  return text(sound.id) || `${text(sound.file_name) || 'sound'}::${text(sound.file_url)}`;
}

// ---- resolution ----------------------------------------------------------------------------

export function eventKeyOf(request: SoundEventRequest): string | null {
  const mapped = mapSoundEventKey(request.systemEventType);
  if (request.messageKind === 'system') return mapped;
  if (mapped) return mapped;
  if (request.direction === 'send') return 'message_send';
  if (request.direction === 'receive') return 'message_receive';
  return null;
}

export function purposeOf(request: SoundEventRequest): 'system_alert' | 'message_notification' {
  return request.messageKind === 'system' || text(request.systemEventType) !== '' ? 'system_alert' : 'message_notification';
}

/** min(1, v × b): the event's volume with the request's boost; the master volume comes later. */
export function eventGain(choice: UserSoundChoice | null, boostPercent: unknown): number {
  const v = Math.min(1, Math.max(0, (choice ? choice.volumePercent : 100) / 100));
  const boost = Number(boostPercent);
  const b = 1 + Math.max(0, Number.isFinite(boost) ? boost : 0) / 100;
  return Math.min(1, v * b);
}

const bindingFor = (bindings: SoundBindingEntry[] | undefined, key: string): SoundBindingEntry | null =>
  (Array.isArray(bindings) ? bindings : []).find((b) => mapSoundEventKey(b?.event_key) === key) ?? null;

function assetById(profile: SoundRuntimeProfile | null, id: string): SoundAsset | null {
  if (!profile) return null;
  const match = (s: SoundAsset | null | undefined) => (s && text(s.id) === id ? s : null);
  for (const s of profile.sound_assets ?? []) if (match(s)) return s;
  for (const b of profile.bindings ?? []) if (match(b?.sound)) return b.sound;
  for (const p of profile.presets ?? []) for (const b of p?.bindings ?? []) if (match(b?.sound)) return b.sound;
  return null;
}

export function resolveSoundEvent(key: string, profile: SoundRuntimeProfile | null, request: SoundEventRequest, choice: UserSoundChoice | null): SoundResolution {
  const done = (sound: SoundAsset | null, scope: SoundScope, source: string, presetId: string | null = null, unavailable: string | null = null): SoundResolution => ({
    sound,
    scope,
    source,
    presetId,
    resolvedSoundId: sound ? text(sound.id) || null : null,
    localUnavailableSoundName: unavailable,
  });
  const byDefault = () => bindingFor(profile?.bindings, key)?.sound ?? null;
  if (request.overrideSound) return done(request.overrideSound, 'override', 'override');
  if (!choice) {
    const sound = byDefault();
    return done(sound, 'default', sound ? 'default-binding' : 'default-binding-missing');
  }
  if (choice.presetScope === 'mute') return done(null, 'mute', 'mute-scope');
  if (choice.mode === 'mute') return done(null, 'mute', 'local-mute');
  if (choice.presetScope === 'server') {
    const presetId = text(choice.systemPresetId) || text(profile?.default_preset_id);
    if (!presetId) return done(null, 'server', 'server-no-preset');
    const preset = (profile?.presets ?? []).find((p) => text(p?.id) === presetId);
    const sound = bindingFor(preset?.bindings, key)?.sound ?? null;
    return done(sound, 'server', sound ? 'server-preset' : 'server-preset-missing-binding', presetId);
  }
  if (choice.mode === 'local') {
    if (choice.localSound) return done(localSoundAsset(choice.localSound), 'local', 'local-local');
    return done(null, 'local', 'local-local-missing', null, 'Локальный звук');
  }
  if (choice.mode === 'system' && choice.systemSoundId) {
    const sound = assetById(profile, text(choice.systemSoundId));
    return done(sound, 'local', sound ? 'local-system-fixed' : 'local-system-fixed-missing');
  }
  if (choice.mode === 'system') return done(byDefault(), 'local', 'local-system-legacy');
  return done(byDefault(), 'default', 'default-binding');
}

const clampPercent = (v: unknown, fallback: number): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : Number.NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : fallback;
};

export function eventPriority(profile: SoundRuntimeProfile | null, key: string): number {
  const entry = (profile?.event_priorities ?? []).find((e) => mapSoundEventKey(e?.event_key) === key);
  return entry ? clampPercent(entry.priority, 0) : 0;
}

export function interruptThreshold(profile: SoundRuntimeProfile | null): number {
  return clampPercent(profile?.interrupt_threshold, 30);
}

/** Whether an event of priority q may take the output from a sound of priority p. */
export function mayPreempt(q: number, p: number, threshold: number): boolean {
  return q >= 100 || q > p + threshold;
}

// ---- the runtime ---------------------------------------------------------------------------

export interface SoundRuntimeDeps {
  fetch: typeof fetch;
  origin: () => string;
  token: () => string;
  now: () => number;
  storage: () => Storage | null;
  userChoice: (key: string) => Promise<UserSoundChoice | null>;
  playScenario: typeof playScenarioSound;
  /** Plays a blob in a media element for the purpose until it ends or the signal aborts. */
  playBlob: (blob: Blob, gain: number, purpose: string, signal: AbortSignal) => Promise<void>;
  playSynth: typeof playSynthSound;
  readLocalFile: (path: string) => Promise<Uint8Array>;
  syncLibrary: (url: string, fileName: string, token: string | null) => Promise<string>;
  notify: (title: string, body: string) => Promise<void>;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

/** A blob played in a new media element on the purpose's output, at the master volume. */
export async function playBlobInMediaElement(blob: Blob, gain: number, purpose: string, signal: AbortSignal): Promise<void> {
  const url = URL.createObjectURL(blob);
  const element = new Audio();
  let onAbort = () => {};
  try {
    element.src = url;
    element.volume = Math.min(1, masterVolumeFraction() * Math.min(1, Math.max(0, gain)));
    await applyMediaOutput(purpose, element);
    if (signal.aborted) throw playbackAbortedError();
    await new Promise<void>((resolve, reject) => {
      onAbort = () => reject(playbackAbortedError());
      signal.addEventListener('abort', onAbort, { once: true });
      element.addEventListener('ended', () => resolve(), { once: true });
      element.addEventListener('error', () => resolve(), { once: true });
      element.play().catch(reject);
    });
  } finally {
    signal.removeEventListener('abort', onAbort);
    element.pause();
    element.removeAttribute('src');
    element.load();
    URL.revokeObjectURL(url);
  }
}

/** The web view's notification API; nothing when the page has none. */
async function webNotify(title: string, body: string): Promise<void> {
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  if (!N) return;
  let permission = N.permission;
  if (permission === 'default') permission = await N.requestPermission();
  if (permission === 'granted') new N(title, { body });
}

function defaultDeps(): SoundRuntimeDeps {
  return {
    fetch: (input, init) => fetch(input, init),
    origin: getApiUrl,
    token: () => readText('token').trim(),
    now: () => Date.now(),
    storage: () => (typeof localStorage === 'undefined' ? null : localStorage),
    userChoice: resolveUserSoundChoice,
    playScenario: playScenarioSound,
    playBlob: playBlobInMediaElement,
    playSynth: playSynthSound,
    readLocalFile: (p) => fs.readFile(p),
    syncLibrary: syncSoundFileToLibrary,
    notify: webNotify,
    log: console,
  };
}

const randomVersion = (): string =>
  typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;

export class SoundRuntime {
  readonly deps: SoundRuntimeDeps;
  private profile: SoundRuntimeProfile | null = null;
  private fetchedAt = 0;
  private inFlight: Promise<SoundRuntimeProfile | null> | null = null;
  private seenVersion = '';
  private slot: { eventKey: string; priority: number; abort: AbortController } | null = null;
  /** Event keys whose request is between its start and its slot decision. */
  private readonly resolving = new Set<string>();
  private libraryPaths = new Map<string, string>();
  private noticeTimes = new Map<string, number>();

  constructor(deps: Partial<SoundRuntimeDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  /** The event that holds the output now, if any. */
  playing(): { eventKey: string; priority: number } | null {
    return this.slot ? { eventKey: this.slot.eventKey, priority: this.slot.priority } : null;
  }

  private dropCache(): void {
    this.profile = null;
    this.fetchedAt = 0;
    this.inFlight = null;
  }

  async fetchSoundRuntimeProfile(force = false): Promise<SoundRuntimeProfile | null> {
    const version = (readKey(PROFILE_VERSION_KEY, this.deps.storage()) ?? '').trim();
    if (!version) this.seenVersion = '';
    else if (version !== this.seenVersion) {
      this.seenVersion = version;
      this.dropCache();
    }
    if (!force) {
      if (this.profile && this.deps.now() - this.fetchedAt < PROFILE_CACHE_MS) return this.profile;
      if (this.inFlight) return this.inFlight;
    }
    const token = this.deps.token();
    if (!token) return null;
    let request: Promise<SoundRuntimeProfile | null> | null = null;
    request = (async () => {
      const response = await this.deps.fetch(soundUrl('/api/sounds/runtime-profile', this.deps.origin()), { headers: { Authorization: `Bearer ${token}` } });
      if (!isOk(response.status)) throw new Error(`Не удалось получить runtime профиль звуков (${response.status}).`);
      const body = (await response.json()) as SoundRuntimeProfile;
      if (this.inFlight === request) {
        this.profile = body;
        this.fetchedAt = this.deps.now();
      }
      return body;
    })();
    const running = request;
    this.inFlight = running;
    const forget = () => {
      if (this.inFlight === running) this.inFlight = null;
    };
    running.then(forget, forget);
    return running;
  }

  bumpSoundRuntimeProfileVersion(): void {
    this.dropCache();
    const version = randomVersion();
    writeKey(PROFILE_VERSION_KEY, version, this.deps.storage());
    this.seenVersion = version;
  }

  async showUnavailableNotice(key: string, name: string): Promise<void> {
    const noticeKey = key.trim() || 'unknown-event';
    const now = this.deps.now();
    const last = this.noticeTimes.get(noticeKey);
    if (last !== undefined && now - last < NOTICE_INTERVAL_MS) return;
    this.noticeTimes.set(noticeKey, now);
    try {
      await this.deps.notify('Corvane', `Файл локального звука "${name}" недоступен. Проверь путь или выбери другой звук.`);
    } catch (error) {
      this.deps.log.warn('⚠️ Не удалось показать системное уведомление о недоступном локальном звуке:', error);
    }
  }

  /** Handles one event: plays its sound or nothing; never fails towards the caller. */
  async playSoundEvent(request: SoundEventRequest): Promise<void> {
    const key = eventKeyOf(request);
    if (!key) return;
    // A burst of frames asks for one sound a thousand times: a request of the key being resolved
    // or playing below 100 would not preempt it (equal priority), so it ends here, unresolved.
    if (this.resolving.has(key) || (this.slot?.eventKey === key && this.slot.priority < 100)) return;
    const purpose = purposeOf(request);
    let taken: { eventKey: string; priority: number; abort: AbortController } | null = null;
    let resolved = false;
    this.resolving.add(key);
    const doneResolving = () => {
      if (!resolved) this.resolving.delete(key);
      resolved = true;
    };
    try {
      const profile = await this.fetchSoundRuntimeProfile();
      const choice = await this.deps.userChoice(key);
      const gain = eventGain(choice, request.volumeBoostPercent);
      const resolution = resolveSoundEvent(key, profile, request, choice);
      this.deps.log.info(
        '🔊 [sound-runtime] resolve-json',
        JSON.stringify({
          eventKey: key,
          scope: resolution.scope,
          source: resolution.source,
          presetId: resolution.presetId,
          userPresetScope: choice?.presetScope ?? null,
          userMode: choice?.mode ?? null,
          userSystemPresetId: choice?.systemPresetId ?? null,
          userSystemSoundId: choice?.systemSoundId ?? null,
          resolvedSoundId: resolution.resolvedSoundId,
        }),
      );
      if (resolution.localUnavailableSoundName) {
        await this.showUnavailableNotice(key, resolution.localUnavailableSoundName);
        return;
      }
      const sound = resolution.sound;
      if (!sound) return;
      // The check and the taking of the slot happen in one step, after every await.
      doneResolving();
      const priority = eventPriority(profile, key);
      if (this.slot && !mayPreempt(priority, this.slot.priority, interruptThreshold(profile))) return;
      this.slot?.abort.abort();
      taken = { eventKey: key, priority, abort: new AbortController() };
      this.slot = taken;
      const signal = taken.abort.signal;
      if (sound.local_path && !text(sound.file_name)) throw new Error(`${UNAVAILABLE}:Локальный звук`);
      const experimental = isExperimentalSound(sound);
      const url = sound.local_path ? '' : soundUrl(sound.file_url, this.deps.origin());
      await this.deps.playScenario(
        purpose,
        {
          localPath: sound.local_path ?? null,
          remoteUrl: experimental ? null : url,
          fileName: sound.local_path ? text(sound.file_name) || null : libraryFileNameOf(sound) || null,
          mimeType: sound.mime_type ?? null,
          sourceLabel: text(sound.original_name) || text(sound.file_name) || key,
          isExperimental: experimental,
        },
        { playbackGainFactor: gain, browserFallback: () => this.playInWebView(sound, url, gain, purpose, signal) },
      );
    } catch (error) {
      const message = String((error as Error)?.message ?? '');
      if (message.startsWith(`${UNAVAILABLE}:`)) {
        await this.showUnavailableNotice(key, message.slice(message.indexOf(':') + 1).trim() || 'Локальный звук');
      } else if (!isAbortError(error)) {
        this.deps.log.error(`❌ Ошибка воспроизведения системного события "${key}":`, error);
      }
    } finally {
      doneResolving();
      if (taken && this.slot === taken) this.slot = null;
    }
  }

  private async playInWebView(sound: SoundAsset, url: string, gain: number, purpose: string, signal: AbortSignal): Promise<void> {
    if (isExperimentalSound(sound)) {
      await this.deps.playSynth(experimentalSoundDescription(sound.id, this.deps.storage()), { signal, volumeFactor: gain, scenario: purpose });
      return;
    }
    if (sound.local_path) {
      let bytes: Uint8Array;
      try {
        bytes = await this.deps.readLocalFile(sound.local_path);
      } catch (error) {
        this.deps.log.warn(`⚠️ Не удалось прочитать локальный звук ${sound.file_name}:`, error);
        throw new Error(`${UNAVAILABLE}:${text(sound.original_name) || text(sound.file_name) || 'Локальный звук'}`);
      }
      await this.deps.playBlob(new Blob([bytes as BlobPart], { type: sound.mime_type || 'audio/mpeg' }), gain, purpose, signal);
      return;
    }
    const blob = (await this.libraryCopy(sound, url)) ?? (await this.download(url, signal));
    await this.deps.playBlob(blob, gain, purpose, signal);
  }

  /** The sound's copy in the library, synced once; none outside the desktop host. */
  private async libraryCopy(sound: SoundAsset, url: string): Promise<Blob | null> {
    const name = libraryFileNameOf(sound);
    if (!name || !url) return null;
    const key = soundKeyOf(sound);
    const type = sound.mime_type || 'audio/mpeg';
    const cached = this.libraryPaths.get(key);
    if (cached) {
      try {
        return new Blob([(await this.deps.readLocalFile(cached)) as BlobPart], { type });
      } catch {
        this.libraryPaths.delete(key);
      }
    }
    let path: string;
    try {
      path = String((await this.deps.syncLibrary(url, name, tokenForSoundUrl(url, this.deps.origin(), this.deps.token()))) ?? '').trim();
    } catch (error) {
      this.deps.log.warn(`⚠️ Не удалось синхронизировать локальный звук ${sound.file_name}:`, error);
      return null;
    }
    if (!path) return null;
    this.libraryPaths.set(key, path);
    try {
      return new Blob([(await this.deps.readLocalFile(path)) as BlobPart], { type });
    } catch {
      this.libraryPaths.delete(key);
      return null;
    }
  }

  private async download(url: string, signal: AbortSignal): Promise<Blob> {
    const token = tokenForSoundUrl(url, this.deps.origin(), this.deps.token());
    const response = await this.deps.fetch(url, { headers: token ? { Authorization: `Bearer ${token}` } : {}, signal });
    if (!isOk(response.status)) throw new Error(`Не удалось загрузить звук (${response.status}).`);
    return response.blob();
  }
}

let runtime: SoundRuntime | null = null;

/** This window's runtime (its caches and its one playback slot). */
export function soundRuntime(): SoundRuntime {
  runtime ??= new SoundRuntime();
  return runtime;
}

export function playSoundEvent(request: SoundEventRequest): Promise<void> {
  return soundRuntime().playSoundEvent(request);
}

export function fetchSoundRuntimeProfile(force = false): Promise<SoundRuntimeProfile | null> {
  return soundRuntime().fetchSoundRuntimeProfile(force);
}

export function bumpSoundRuntimeProfileVersion(): void {
  soundRuntime().bumpSoundRuntimeProfileVersion();
}
