// System toasts through the shell's notification plugin: switches, permission, de-duplication
// by a persistent key list, markup turned into plain text.
import { hasNativeBridge } from '$lib/native/internals';
import { isPermissionGranted, requestPermission, sendNotification } from '$lib/native/plugins/notification';
import { readKey, writeKey, localStore } from './storage';

export interface WindowsNotificationSettings {
  enabled: boolean;
  directMessages: boolean;
  manualSystemLevel1: boolean;
  birthdayGreetings: boolean;
  communityPoint: boolean;
}

export type ToastKind = 'direct_message' | 'birthday_greeting' | 'community_point' | 'manual_system_level1';
export type ToastResult = 'sent' | 'unsupported' | 'permission-denied' | 'duplicate' | 'disabled' | 'empty';
export type ToastPermissionState = 'granted' | 'not-granted' | 'unsupported' | 'unknown';

export interface ToastRequest {
  type: string;
  dedupeKey: string;
  title: unknown;
  body: unknown;
  largeBody?: unknown;
  extra?: Record<string, unknown>;
}

const SETTING_KEYS: Record<keyof WindowsNotificationSettings, string> = {
  enabled: 'cv.windowsNotifications.enabled',
  directMessages: 'cv.windowsNotifications.directMessages',
  manualSystemLevel1: 'cv.windowsNotifications.manualSystemLevel1',
  birthdayGreetings: 'cv.windowsNotifications.birthdayGreetings',
  communityPoint: 'cv.windowsNotifications.communityPoint',
};

const KIND_SWITCH: Record<ToastKind, keyof WindowsNotificationSettings> = {
  direct_message: 'directMessages',
  birthday_greeting: 'birthdayGreetings',
  community_point: 'communityPoint',
  manual_system_level1: 'manualSystemLevel1',
};

export const DEDUPE_STORAGE_KEY = 'cv.windowsNotifications.dedupeKeys.v1';
export const DEDUPE_LIMIT = 240;
export const SETTINGS_CHANNEL = 'cv:windows-notification-settings';

const DEFAULTS: WindowsNotificationSettings = {
  enabled: true,
  directMessages: true,
  manualSystemLevel1: true,
  birthdayGreetings: true,
  communityPoint: true,
};

// ---- settings ----

export function readToastSettings(): WindowsNotificationSettings {
  const out = { ...DEFAULTS };
  if (!localStore()) return out;
  for (const member of Object.keys(SETTING_KEYS) as Array<keyof WindowsNotificationSettings>) {
    const raw = readKey(SETTING_KEYS[member]);
    out[member] = raw === null ? DEFAULTS[member] : raw === '1' || raw === 'true';
  }
  return out;
}

type Listener = (settings: WindowsNotificationSettings) => void;
const listeners = new Set<Listener>();
let channel: BroadcastChannel | null = null;

function openChannel(): BroadcastChannel | null {
  if (channel || typeof BroadcastChannel === 'undefined') return channel;
  channel = new BroadcastChannel(SETTINGS_CHANNEL);
  channel.onmessage = () => notifyLocal();
  return channel;
}

function notifyLocal(): void {
  for (const listener of listeners) listener(readToastSettings());
}

export function saveToastSettings(patch: Partial<WindowsNotificationSettings>): WindowsNotificationSettings {
  const merged = { ...readToastSettings(), ...patch };
  if (localStore()) {
    for (const member of Object.keys(SETTING_KEYS) as Array<keyof WindowsNotificationSettings>) {
      writeKey(SETTING_KEYS[member], merged[member] ? '1' : '0');
    }
  }
  openChannel()?.postMessage({ type: 'settings-updated', updatedAt: Date.now() });
  notifyLocal();
  return merged;
}

export function resetToastSettings(): WindowsNotificationSettings {
  return saveToastSettings({ ...DEFAULTS });
}

export function subscribeToastSettings(listener: Listener): () => void {
  listeners.add(listener);
  listener(readToastSettings());
  openChannel();
  return () => listeners.delete(listener);
}

// ---- the notification plugin ----

let pluginState: 'unloaded' | 'loaded' | 'missing' = 'unloaded';

function pluginAvailable(): boolean {
  if (pluginState === 'unloaded') {
    if (typeof window === 'undefined') return false;
    if (hasNativeBridge()) pluginState = 'loaded';
    else {
      pluginState = 'missing';
      console.warn('Windows-уведомления недоступны в текущем runtime:', new Error('native bridge missing'));
    }
  }
  return pluginState === 'loaded';
}

export async function getToastPermissionState(): Promise<ToastPermissionState> {
  if (!pluginAvailable()) return 'unsupported';
  try {
    return (await isPermissionGranted()) ? 'granted' : 'not-granted';
  } catch (error) {
    console.warn('Не удалось проверить разрешение Windows-уведомлений:', error);
    return 'unknown';
  }
}

export async function ensureToastPermission(): Promise<boolean> {
  if (!pluginAvailable()) return false;
  try {
    if (await isPermissionGranted()) return true;
  } catch (error) {
    console.warn('Не удалось проверить разрешение Windows-уведомлений:', error);
    return false;
  }
  try {
    return (await requestPermission()) === 'granted';
  } catch (error) {
    console.warn('Не удалось запросить разрешение Windows-уведомлений:', error);
    return false;
  }
}

/**
 * Sends the notification and answers whether the desktop took it: a delivery the service waits
 * for is confirmed only once something was shown.
 */
export async function sendSystemNotification(options: Record<string, unknown>): Promise<boolean> {
  if (!pluginAvailable()) return false;
  try {
    await sendNotification(options as { title: string });
    return true;
  } catch (error) {
    console.warn('Не удалось отправить Windows-уведомление:', error);
    return false;
  }
}

// ---- plain text and de-duplication ----

const HAS_TAG = /<[A-Za-z][\s\S]*>/;

/**
 * Text of a value that may be markup. Parsed by DOMParser into an inert document: nothing
 * loads or runs, unlike markup put into a live node.
 */
export function plainText(value: unknown): string {
  const text = value === null || value === undefined ? '' : String(value).trim();
  if (!HAS_TAG.test(text) || typeof DOMParser === 'undefined') return text;
  const parsed = new DOMParser().parseFromString(text, 'text/html');
  const content = (parsed.body?.textContent ?? '').trim();
  return content === '' ? text : content;
}

let dedupeKeys: Set<string> | null = null;

function loadDedupeKeys(): Set<string> {
  if (dedupeKeys) return dedupeKeys;
  dedupeKeys = new Set();
  try {
    const raw = readKey(DEDUPE_STORAGE_KEY);
    if (raw) {
      const list = JSON.parse(raw);
      if (Array.isArray(list)) {
        for (const entry of list) if (typeof entry === 'string' && entry.trim() !== '') dedupeKeys.add(entry);
      }
    }
  } catch (error) {
    console.warn('Не удалось прочитать cache Windows-уведомлений:', error);
  }
  return dedupeKeys;
}

/** Records a key; answers true when it had been recorded before (an empty key counts so). */
export function recordDedupeKey(key: string): boolean {
  const trimmed = key.trim();
  if (trimmed === '') return true;
  const set = loadDedupeKeys();
  if (set.has(trimmed)) return true;
  set.add(trimmed);
  while (set.size > DEDUPE_LIMIT) set.delete(set.values().next().value as string);
  try {
    if (!writeKey(DEDUPE_STORAGE_KEY, JSON.stringify([...set].slice(-DEDUPE_LIMIT))) && localStore()) {
      throw new Error('write refused');
    }
  } catch (error) {
    console.warn('Не удалось сохранить cache Windows-уведомлений:', error);
  }
  return false;
}

// ---- toasts ----

export async function dispatchToast(request: ToastRequest): Promise<ToastResult> {
  const settings = readToastSettings();
  if (!settings.enabled) return 'disabled';
  const switchName = KIND_SWITCH[request.type as ToastKind];
  if (!switchName || !settings[switchName]) return 'disabled';
  const title = plainText(request.title);
  const body = plainText(request.body);
  const large = request.largeBody === undefined || request.largeBody === null || request.largeBody === ''
    ? body
    : plainText(request.largeBody);
  if (title === '' || body === '') return 'empty';
  // Each member's repeats are their own: one shown to the member before is still new to the next.
  const member = readKey('user_id') ?? '';
  const key = `${request.type}:${request.dedupeKey ?? ''}`;
  if (recordDedupeKey(member === '' ? key : `${member}:${key}`)) return 'duplicate';
  if (!(await ensureToastPermission())) return 'permission-denied';
  const sent = await sendSystemNotification({
    title,
    body,
    largeBody: large,
    extra: request.extra,
    autoCancel: true,
    group: 'corvane',
  });
  return sent ? 'sent' : 'unsupported';
}

const handledBirthdayIds = new Set<number>();

export function notifyBirthdayGreeting(delivery: Record<string, unknown>): Promise<ToastResult> {
  const id = Number(delivery?.id);
  if (typeof delivery?.id === 'boolean' || !Number.isFinite(id) || id <= 0 || handledBirthdayIds.has(id)) {
    return Promise.resolve('duplicate');
  }
  handledBirthdayIds.add(id);
  const messageId = Number(delivery.message_id);
  const title = typeof delivery.title === 'string' && delivery.title.trim() !== '' ? delivery.title : 'С днём рождения!';
  const body = delivery.body ?? '';
  return dispatchToast({
    type: 'birthday_greeting',
    dedupeKey: `delivery:${id}`,
    title,
    body,
    largeBody: body,
    extra: {
      kind: 'birthday_greeting',
      messageId: delivery.message_id !== null && Number.isFinite(messageId) ? messageId : null,
      deliveryId: id,
    },
  });
}

function payloadObject(value: unknown): Record<string, unknown> | null {
  if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>;
  if (typeof value === 'string') {
    try {
      const parsed = JSON.parse(value);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed;
    } catch {
      /* not JSON */
    }
  }
  return null;
}

const trimText = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export function isImportantSystemMessage(message: Record<string, unknown>): boolean {
  const kind = typeof message.message_kind === 'string' ? message.message_kind : 'user';
  if (kind !== 'system') return false;
  const event = trimText(message.system_event_type);
  if (event === 'super_admin_announcement') return true;
  if (event !== 'admin_notice' || trimText(message.message_scope) !== 'system_chat') return false;
  return trimText(payloadObject(message.system_payload_json)?.sound_key) === 'system_super_admin_announcement';
}

export function notifyImportantSystemMessage(message: Record<string, unknown>): Promise<ToastResult> {
  if (!isImportantSystemMessage(message)) return Promise.resolve('disabled');
  let key = '';
  if (typeof message.id === 'number' && Number.isFinite(message.id)) key = `message:${message.id}`;
  else if (typeof message.id === 'string' && message.id.trim() !== '') key = `message:${message.id.trim()}`;
  else {
    const at = trimText(message.created_at);
    const content = trimText(message.content);
    if (at !== '' || content !== '') key = `fallback:${at}:${content}`;
  }
  if (key === '') return Promise.resolve('empty');
  const body = message.content ?? '';
  return dispatchToast({ type: 'manual_system_level1', dedupeKey: key, title: 'Важное системное уведомление', body, largeBody: body });
}

export async function notifyPlainToast(title: string, body: string): Promise<boolean> {
  if (!readToastSettings().enabled) return false;
  if (!(await ensureToastPermission())) return false;
  return await sendSystemNotification({ title, body });
}

export function formatWaitDuration(seconds: unknown): string {
  const n = Math.max(0, Math.floor(Number(seconds ?? 0) || 0));
  if (n === 0) return '';
  const minutes = Math.floor(n / 60);
  const rest = n % 60;
  if (minutes >= 60) {
    const hours = Math.floor(minutes / 60);
    const m = minutes % 60;
    return m === 0 ? `${hours} ч` : `${hours} ч ${m} мин`;
  }
  return minutes > 0 ? `${minutes} мин ${rest} сек` : `${rest} сек`;
}

/** For tests: a fresh page life (the stored key list stays). */
export function resetToastStateForTests(): void {
  dedupeKeys = null;
  pluginState = 'unloaded';
  handledBirthdayIds.clear();
}
