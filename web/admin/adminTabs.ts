// The panel's ten tabs, the tab kept in the address and in storage, the shared selected user
// and the top bar's subtitle.
import { writable } from 'svelte/store';
import { readKey, writeKey } from '$shell/storage';

export const adminTabs = Object.freeze([
  { id: 'users', title: 'Управление пользователями', icon: '👥' },
  { id: 'callsigns', title: 'Управление позывными и ролями', icon: '🎛️' },
  { id: 'emojis', title: 'Управление смайликами', icon: '😀' },
  { id: 'sounds', title: 'Управление звуками', icon: '🔊' },
  { id: 'ui-assets', title: 'Картинки интерфейса', icon: '🖼️' },
  { id: 'branding', title: 'Брендинг', icon: '🏷️' },
  { id: 'chat-data', title: 'Управление данными в чатах', icon: '🗂️' },
  { id: 'mail', title: 'Почта и регистрация', icon: '✉️' },
  { id: 'storage', title: 'Хранилище S3', icon: '🗄️' },
  { id: 'stats', title: 'Статистика', icon: '📈' },
] as const);

export type AdminTabId = (typeof adminTabs)[number]['id'];
export const DEFAULT_ADMIN_TAB: AdminTabId = 'users';
export const ADMIN_TAB_KEY = 'cv:settings-v2:admin:tab';
export const SELECTED_USER_KEY = 'cv:settings-v2:admin:selected-user';
export const ADMIN_ROUTE = '/settings-v2/admin';

/** A known tab id after trimming, else null. */
export function knownTab(value: unknown): AdminTabId | null {
  if (typeof value !== 'string') return null;
  const id = value.trim();
  return adminTabs.some((t) => t.id === id) ? (id as AdminTabId) : null;
}

/** The address's tab, else the stored one, else "users". */
export function initialTab(fromQuery: string | null, stored: string | null): AdminTabId {
  return knownTab(fromQuery) ?? knownTab(stored) ?? DEFAULT_ADMIN_TAB;
}

export function tabTarget(tab: AdminTabId): string {
  return `${ADMIN_ROUTE}?tab=${encodeURIComponent(tab)}`;
}

function selectedUserStore() {
  const store = writable(readKey(SELECTED_USER_KEY) ?? '');
  return {
    subscribe: store.subscribe,
    set(id: string) {
      writeKey(SELECTED_USER_KEY, id);
      store.set(id);
    },
  };
}

/** The user chosen in the users tab, shared with the callsigns tab and kept across restarts. */
export const selectedAdminUserIdState = selectedUserStore();

export type AccessState = 'checking' | 'ready' | 'denied';

export function panelSubtitle(state: AccessState, accessError: string, role: string): string {
  if (state === 'checking') return 'Сверяем права доступа и состояние панели…';
  if (state === 'denied') return accessError || 'Доступ к панели отсутствует.';
  if (role === 'super-admin') return 'Полный доступ владельца.';
  if (role === 'admin') return 'Режим администратора: просмотр + управление пользователями ниже админа.';
  return 'Доступ к панели отсутствует.';
}
