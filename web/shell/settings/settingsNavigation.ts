// The settings window's sections, the role filter and the window's own back/forward history of
// section routes. The history lives in per-tab storage: it belongs to this window only and
// survives reloads of its page.
import { isAdminRole } from '../roles';
import { readKey, tabStore, writeKey } from '../storage';

export interface SettingsSection {
  id: string;
  title: string;
  subtitle: string;
  icon: string;
  adminOnly?: boolean;
  navGroup: 'status' | 'general';
}

export const settingsSections: readonly SettingsSection[] = Object.freeze([
  { id: 'admin', title: 'Админ-панель', subtitle: '', icon: '🛡️', adminOnly: true, navGroup: 'status' },
  { id: 'profile', title: 'Профиль', subtitle: 'Новый паспортный профиль Корвейна, основные данные пользователя и публичный блок', icon: '👤', navGroup: 'general' },
  { id: 'display', title: 'Отображение', subtitle: 'Локальные параметры интерфейса, масштаба, текста и визуальной плотности приложения', icon: '🎨', navGroup: 'general' },
  { id: 'hotkeys', title: 'Сочетания клавиш', subtitle: 'Локальные горячие клавиши чатового редактора: отправка, новая строка, форматирование и цитата', icon: '⌨️', navGroup: 'general' },
  { id: 'sounds', title: 'Настройки звука', subtitle: 'Выбор устройств и управление звуковыми контурами приложения', icon: '🔊', navGroup: 'general' },
  { id: 'notifications', title: 'Уведомления', subtitle: 'Windows-уведомления для личных сообщений и важных системных сообщений', icon: '🔔', navGroup: 'general' },
  { id: 'game-library', title: 'Библиотека игр', subtitle: 'Локальный скан выбранных папок и публичный статус запущенных игр', icon: '🎮', navGroup: 'general' },
  { id: 'local-data', title: 'Управление локальными данными', subtitle: 'Обслуживание локальной базы ЛС, backup и штатное восстановление DM-контура на этом ПК', icon: '🗃️', navGroup: 'general' },
] satisfies SettingsSection[]);

export const SETTINGS_HOME = '/settings-v2';
export const SETTINGS_HISTORY_KEY = 'cv:settings-v2:navigation';

export interface SettingsHistory {
  stack: string[];
  index: number;
}

export interface SettingsHistoryControls {
  canGoBack: boolean;
  canGoForward: boolean;
  currentRoute: string;
  backRoute: string | null;
  forwardRoute: string | null;
}

export interface SettingsHistoryStep {
  targetRoute: string;
  controls: SettingsHistoryControls;
}

function visible(section: SettingsSection, role: string): boolean {
  return !section.adminOnly || isAdminRole(role);
}

export function statusSections(role: string): SettingsSection[] {
  return settingsSections.filter((s) => s.navGroup === 'status' && visible(s, role));
}

export function generalSections(role: string): SettingsSection[] {
  return settingsSections.filter((s) => s.navGroup === 'general' && visible(s, role));
}

export function findVisibleSection(id: string | null | undefined, role: string): SettingsSection | null {
  return settingsSections.find((s) => s.id === id && visible(s, role)) ?? null;
}

export function sectionRoute(id: string): string {
  return `${SETTINGS_HOME}/${id}`;
}

/** Trimmed, one leading slash, no trailing ones; empty or only slashes is the home route. */
export function normalizeSettingsRoute(route: unknown): string {
  const text = typeof route === 'string' ? route.trim() : '';
  if (text === '') return SETTINGS_HOME;
  const stripped = (text.startsWith('/') ? text : `/${text}`).replace(/\/+$/, '');
  return stripped === '' ? SETTINGS_HOME : stripped;
}

export function isSettingsRoute(route: string): boolean {
  return route === SETTINGS_HOME || route.startsWith(`${SETTINGS_HOME}/`);
}

function fresh(route: string = SETTINGS_HOME): SettingsHistory {
  return { stack: [route], index: 0 };
}

export function loadSettingsHistory(): SettingsHistory {
  const store = tabStore();
  const text = store ? readKey(SETTINGS_HISTORY_KEY, store) : null;
  if (text === null) return fresh();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return fresh();
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return fresh();
  const record = parsed as { stack?: unknown; index?: unknown };
  const stack = (Array.isArray(record.stack) ? record.stack : [])
    .filter((entry): entry is string => typeof entry === 'string')
    .map(normalizeSettingsRoute)
    .filter(isSettingsRoute);
  if (stack.length === 0) return fresh();
  const raw = typeof record.index === 'number' && Number.isFinite(record.index) ? Math.trunc(record.index) : 0;
  return { stack, index: Math.min(Math.max(raw, 0), stack.length - 1) };
}

function save(history: SettingsHistory): void {
  const store = tabStore();
  if (store) writeKey(SETTINGS_HISTORY_KEY, JSON.stringify(history), store);
}

export function reconcileSettingsHistory(route: string): SettingsHistory {
  const target = normalizeSettingsRoute(route);
  const history = loadSettingsHistory();
  if (!isSettingsRoute(target) || history.stack[history.index] === target) return history;
  const last = history.stack.lastIndexOf(target);
  const next = last >= 0 ? { stack: history.stack, index: last } : fresh(target);
  save(next);
  return next;
}

function controlsOf(history: SettingsHistory, route: string): SettingsHistoryControls {
  const { stack, index } = history;
  return {
    canGoBack: index > 0,
    canGoForward: index < stack.length - 1,
    currentRoute: route,
    backRoute: index > 0 ? stack[index - 1] : null,
    forwardRoute: index < stack.length - 1 ? stack[index + 1] : null,
  };
}

export function settingsHistoryControls(route: string): SettingsHistoryControls {
  return controlsOf(reconcileSettingsHistory(route), normalizeSettingsRoute(route));
}

export function pushSettingsRoute(fromRoute: string, toRoute: string): SettingsHistoryControls {
  const from = normalizeSettingsRoute(fromRoute);
  const to = normalizeSettingsRoute(toRoute);
  const history = reconcileSettingsHistory(from);
  if (!isSettingsRoute(to) || to === from) return controlsOf(history, from);
  // Without per-tab storage nothing is kept, so there is no step to offer.
  if (!tabStore()) return controlsOf(fresh(to), to);
  const next = { stack: [...history.stack.slice(0, history.index + 1), to], index: history.index + 1 };
  save(next);
  return controlsOf(next, to);
}

function step(currentRoute: string, delta: -1 | 1): SettingsHistoryStep | null {
  const history = reconcileSettingsHistory(currentRoute);
  const index = history.index + delta;
  if (index < 0 || index >= history.stack.length) return null;
  const next = { stack: history.stack, index };
  save(next);
  const targetRoute = history.stack[index];
  return { targetRoute, controls: controlsOf(next, targetRoute) };
}

export function settingsHistoryBack(currentRoute: string): SettingsHistoryStep | null {
  return step(currentRoute, -1);
}

export function settingsHistoryForward(currentRoute: string): SettingsHistoryStep | null {
  return step(currentRoute, 1);
}

export const settingsNavigation = Object.freeze({
  statusSections,
  generalSections,
  findVisibleSection,
  normalizeSettingsRoute,
  isSettingsRoute,
  loadSettingsHistory,
  reconcileSettingsHistory,
  settingsHistoryControls,
  pushSettingsRoute,
  settingsHistoryBack,
  settingsHistoryForward,
});
