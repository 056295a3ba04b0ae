// Replaceable interface pictures: the fixed slot catalogue, the service's manifest (cached in
// shared storage), temporary previews from the administration panel, and slot resolution.
import { writable, get } from 'svelte/store';
import { readKey, writeKey } from './storage';

export type UiAssetVisual =
  | { type: 'image'; src: string; alt: string; source?: VisualSource }
  | { type: 'text'; text: string; source?: VisualSource };
export type VisualSource = 'preview' | 'server' | 'server-default' | 'fallback';

export interface UiAssetSlot {
  id: string;
  title: string;
  group: string;
  location: string;
  fallback: UiAssetVisual;
}

export interface UiAssetAssignment {
  slot_id: string;
  file_url: string;
  revision?: number;
  asset_id?: unknown;
  resolved_file_url?: string;
  [extra: string]: unknown;
}

export interface UiAssetPreview {
  slot_id: string;
  source: string;
  label: string;
}

export interface UiAssetRuntime {
  apiUrl: string;
  revision: number;
  assets: unknown[];
  assignments: Record<string, UiAssetAssignment>;
  defaultAssignments: Record<string, UiAssetAssignment>;
  previewAssignments: Record<string, UiAssetPreview>;
  syncError: string;
  hydrated: boolean;
}

export const UI_ASSET_CACHE_KEY = 'cv:ui-assets:manifest:v1';

const img = (src: string, alt: string): UiAssetVisual => ({ type: 'image', src, alt });
const txt = (text: string): UiAssetVisual => ({ type: 'text', text });
const slot = (id: string, title: string, group: string, location: string, fallback: UiAssetVisual): UiAssetSlot =>
  Object.freeze({ id, title, group, location, fallback });

export const uiAssetCatalogue: readonly UiAssetSlot[] = Object.freeze([
  slot("guild.logo", "Логотип гильдии", "Гильдия", "Левый верхний блок", img("/guild-logo.jpg", "Логотип гильдии")),
  slot("header.community_point", "Общественная точка", "Верхняя панель", "Кнопка голосований", img("/photo/vote_ballot.png", "Общественная точка")),
  slot("header.guild_games", "Игры гильдии", "Верхняя панель", "Кнопка игр", img("/photo/games.png", "Игры гильдии")),
  slot("header.infrastructure_funding", "Сердце Корвейна", "Верхняя панель", "Кнопка инфраструктуры", txt("💲")),
  slot("header.broadcast_notices", "Широкие уведомления", "Верхняя панель", "Правая верхняя панель", txt("⚔️")),
  slot("header.transfers", "Раздача и загрузки", "Верхняя панель", "Правая верхняя панель", txt("📦")),
  slot("header.refresh", "Обновление", "Верхняя панель", "Правая верхняя панель", txt("🔄")),
  slot("header.logout", "Выход из профиля", "Верхняя панель", "Правая верхняя панель", txt("🚪")),
  slot("sidebar.direct", "Личные сообщения", "Боковая панель", "Нижняя панель быстрых действий", img("/assets/chat-ui/direct-button.png", "Личные сообщения")),
  slot("sidebar.contacts", "Контакты", "Боковая панель", "Нижняя панель быстрых действий", img("/photo/contacts.png", "Контакты")),
  slot("sidebar.notifications", "Уведомления", "Боковая панель", "Нижняя панель быстрых действий", img("/assets/chat-ui/notify-button.png", "Уведомления")),
  slot("sidebar.quick_mic", "Быстрый микрофон", "Боковая панель", "Нижняя панель аудио", img("/assets/chat-ui/sidebar-mic-button.png", "Микрофон")),
  slot("sidebar.quick_output", "Быстрый вывод звука", "Боковая панель", "Нижняя панель аудио", img("/assets/chat-ui/sidebar-output-button.png", "Вывод звука")),
  slot("sidebar.settings", "Настройки", "Боковая панель", "Нижняя панель быстрых действий", img("/assets/chat-ui/settings-button.png", "Настройки")),
  slot("voice_room.member_mic", "Микрофон участника", "Голосовая комната", "Карточка участника", img("/assets/chat-ui/sidebar-mic-button.png", "Микрофон")),
  slot("voice_room.member_output", "Вывод звука участника", "Голосовая комната", "Карточка участника", img("/assets/chat-ui/sidebar-output-button.png", "Вывод звука")),
  slot("voice_room.member_settings", "Настройки участника", "Голосовая комната", "Карточка участника", img("/assets/chat-ui/settings-button.png", "Настройки участника")),
  slot("composer.emoji", "Смайлики", "Композер", "Нижняя панель ввода", img("/emoji-btn-icon.png", "Смайлики")),
  slot("composer.attach_image", "Прикрепить картинку", "Композер", "Нижняя панель ввода", txt("📷")),
  slot("composer.attach_file", "Прикрепить файл", "Композер", "Нижняя панель ввода", txt("📎")),
  slot("composer.html_embed", "HTML+ вставка", "Композер", "Нижняя панель ввода", img("/photo/html_k.png", "HTML+")),
  slot("composer.underline", "Подчёркивание", "Композер", "Форматирование текста", txt("П")),
  slot("composer.strike", "Зачёркивание", "Композер", "Форматирование текста", txt("З")),
  slot("composer.bold", "Жирный текст", "Композер", "Форматирование текста", txt("Ж")),
  slot("composer.italic", "Курсив", "Композер", "Форматирование текста", txt("К")),
  slot("composer.internal_link", "Внутренняя ссылка", "Композер", "Форматирование текста", txt("С*")),
  slot("composer.external_link", "Внешняя ссылка", "Композер", "Форматирование текста", txt("C")),
  slot("composer.quote", "Цитата", "Композер", "Форматирование текста", txt("Ц")),
  slot("composer.calculator", "Калькулятор", "Композер", "Нижняя панель ввода", txt("🧮")),
  slot("composer.mention", "Упоминание", "Композер", "Нижняя панель ввода", txt("@")),
  slot("composer.voice_message", "Голосовое сообщение", "Композер", "Нижняя панель ввода", txt("🎙")),
  slot("composer.send", "Отправка сообщения", "Композер", "Правая кнопка ввода", txt("➤")),
  slot("composer.system_message", "Системное сообщение", "Композер", "Правая кнопка ввода", txt("!")),
  slot("composer.search", "Поиск по чату", "Композер", "Правая панель ввода", txt("🔍")),
  slot("message.reaction.like", "Лайк", "Реакции", "Кнопка под сообщением", img("/photo/Лайк.png", "Лайк")),
  slot("message.reaction.dislike", "Дизлайк", "Реакции", "Кнопка под сообщением", img("/photo/Дизлайк.png", "Дизлайк")),
  slot("editor.html_embed", "HTML+ в редакторе", "Редактор текста", "Rich-text панель", img("/photo/html_k.png", "HTML+")),
  slot("element.icon.text_chat", "Текстовый чат", "Дерево комнат", "Иконка элемента", txt("💬")),
  slot("element.icon.afk_text_chat", "AFK текстовый чат", "Дерево комнат", "Иконка элемента", txt("💤")),
  slot("element.icon.voice_chat", "Голосовая комната", "Дерево комнат", "Иконка элемента", txt("🎤")),
  slot("element.icon.isolation_voice", "Изоляция голоса", "Дерево комнат", "Иконка элемента", txt("🍻")),
  slot("element.icon.external_bridge", "Внешний мост", "Дерево комнат", "Иконка элемента", txt("🌐")),
  slot("element.icon.guide", "Гайд", "Дерево комнат", "Иконка элемента", txt("📖")),
  slot("element.icon.text_element", "Текстовый элемент", "Дерево комнат", "Иконка элемента", txt("📄")),
]);

const catalogueById = new Map(uiAssetCatalogue.map((s) => [s.id, s]));

export function catalogueSlot(slotId: string): UiAssetSlot | undefined {
  return catalogueById.get(slotId);
}

export function slotFallback(slotId: string, given?: UiAssetVisual | null): UiAssetVisual {
  return given ?? catalogueById.get(slotId)?.fallback ?? txt('?');
}

export function emptyUiAssetRuntime(): UiAssetRuntime {
  return { apiUrl: '', revision: 0, assets: [], assignments: {}, defaultAssignments: {}, previewAssignments: {}, syncError: '', hydrated: false };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function readCache(): UiAssetRuntime {
  const raw = readKey(UI_ASSET_CACHE_KEY);
  const empty = emptyUiAssetRuntime();
  if (raw === null) return empty;
  try {
    const c = JSON.parse(raw);
    if (!isObject(c)) return empty;
    return {
      ...empty,
      apiUrl: typeof c.apiUrl === 'string' ? c.apiUrl : '',
      revision: Number(c.revision ?? 0) || 0,
      assets: Array.isArray(c.assets) ? c.assets : [],
      assignments: isObject(c.assignments) ? (c.assignments as UiAssetRuntime['assignments']) : {},
      defaultAssignments: isObject(c.defaultAssignments) ? (c.defaultAssignments as UiAssetRuntime['defaultAssignments']) : {},
      hydrated: c.hydrated === true,
    };
  } catch (error) {
    console.warn('[ui-assets] Failed to read cached manifest:', error);
    return empty;
  }
}

export const uiAssetRuntimeStore = writable<UiAssetRuntime>(readCache());

const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

export function resolveUiAssetUrl(base: string, fileUrl: unknown, revision: unknown): string {
  const value = typeof fileUrl === 'string' ? fileUrl.trim() : '';
  if (value === '') return '';
  if (/^(blob|data):/i.test(value)) return value;
  let address = value;
  if (!HAS_SCHEME.test(value)) {
    const root = String(base ?? '').replace(/\/+$/, '');
    address = value.startsWith('/') ? root + value : `${root}/${value}`;
  }
  if (revision === undefined || revision === null || revision === '' || revision === 0 || revision === '0') return address;
  try {
    const url = new URL(address);
    url.searchParams.set('ui_asset_rev', String(revision));
    return url.toString();
  } catch {
    return `${address}${address.includes('?') ? '&' : '?'}ui_asset_rev=${revision}`;
  }
}

function collect(apiUrl: string, entries: unknown): Record<string, UiAssetAssignment> {
  const out: Record<string, UiAssetAssignment> = {};
  if (!Array.isArray(entries)) return out;
  for (const entry of entries) {
    if (!isObject(entry) || !entry.slot_id || !entry.file_url) continue;
    const slotId = String(entry.slot_id);
    out[slotId] = { ...(entry as UiAssetAssignment), resolved_file_url: resolveUiAssetUrl(apiUrl, entry.file_url, entry.revision) };
  }
  return out;
}

function writeCache(runtime: UiAssetRuntime): void {
  try {
    const cached = { ...runtime, previewAssignments: {}, syncError: '' };
    if (!writeKey(UI_ASSET_CACHE_KEY, JSON.stringify(cached)) && globalThis.localStorage) throw new Error('write refused');
  } catch (error) {
    console.warn('[ui-assets] Failed to cache manifest:', error);
  }
}

export function applyUiAssetManifest(apiUrl: string, manifest: Record<string, unknown>): UiAssetRuntime {
  const current = get(uiAssetRuntimeStore);
  const next: UiAssetRuntime = {
    ...current,
    apiUrl,
    revision: Number(manifest?.revision ?? 0) || 0,
    assets: Array.isArray(manifest?.assets) ? manifest.assets : [],
    assignments: collect(apiUrl, manifest?.assignments),
    defaultAssignments: collect(apiUrl, manifest?.defaults),
    syncError: '',
    hydrated: true,
  };
  uiAssetRuntimeStore.set(next);
  writeCache(next);
  return next;
}

export function setUiAssetSyncError(text: string): void {
  uiAssetRuntimeStore.update((r) => ({ ...r, syncError: text, hydrated: r.hydrated || Object.keys(r.assignments).length > 0 }));
}

export function setUiAssetPreview(slotId: string, source: string, label: string): void {
  const id = String(slotId ?? '').trim();
  if (id === '' || !source) return;
  uiAssetRuntimeStore.update((r) => ({ ...r, previewAssignments: { ...r.previewAssignments, [id]: { slot_id: id, source, label } } }));
}

export function clearUiAssetPreview(slotId?: string): void {
  uiAssetRuntimeStore.update((r) => {
    if (!slotId) return { ...r, previewAssignments: {} };
    const rest = { ...r.previewAssignments };
    delete rest[slotId];
    return { ...r, previewAssignments: rest };
  });
}

export function resolveUiAssetVisual(runtime: UiAssetRuntime, slotId: string, fallback: UiAssetVisual): UiAssetVisual {
  const preview = runtime.previewAssignments[slotId];
  if (preview?.source) return { type: 'image', src: preview.source, alt: preview.label ?? '', source: 'preview' };
  const assigned = runtime.assignments[slotId];
  if (assigned?.resolved_file_url) return { type: 'image', src: assigned.resolved_file_url, alt: String(assigned.asset_id ?? ''), source: 'server' };
  const byDefault = runtime.defaultAssignments[slotId];
  if (byDefault?.resolved_file_url) return { type: 'image', src: byDefault.resolved_file_url, alt: String(byDefault.asset_id ?? ''), source: 'server-default' };
  return { ...fallback, source: 'fallback' };
}

export async function fetchUiAssetManifest(origin: string): Promise<Record<string, unknown>> {
  const res = await fetch(`${origin.replace(/\/+$/, '')}/api/ui-assets/manifest?ts=${Date.now()}`, { headers: { Accept: 'application/json' } });
  if (res.status < 200 || res.status > 299) throw new Error(`Не удалось загрузить картинки интерфейса (${res.status})`);
  return res.json();
}

export async function syncUiAssetManifest(origin: string): Promise<void> {
  if (!origin) return;
  try {
    applyUiAssetManifest(origin, await fetchUiAssetManifest(origin));
  } catch (error) {
    setUiAssetSyncError(error instanceof Error && error.message ? error.message : 'Не удалось обновить картинки интерфейса.');
    console.warn('[ui-assets] Manifest sync failed:', error);
  }
}

/** Listens to the panel's preview events; answers one function that stops both. */
export async function listenUiAssetPreviews(
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>,
): Promise<() => void> {
  const stopPreview = await listen('cv:ui-assets:preview', (payload) => {
    const p = payload as { slotId?: string; source?: string; label?: string } | null;
    if (!p?.slotId || !p.source) return;
    setUiAssetPreview(p.slotId, p.source, p.label ?? '');
  });
  let stopClear: () => void;
  try {
    stopClear = await listen('cv:ui-assets:preview-clear', (payload) => {
      clearUiAssetPreview((payload as { slotId?: string } | null)?.slotId);
    });
  } catch (error) {
    stopPreview();
    throw error;
  }
  return () => {
    stopPreview();
    stopClear();
  };
}
