// The signed-in member's side of the chat page: the profile, the polls and deferred tasks of the
// start, the runtime profile report and the application's update checks.
import { checkForUpdate, fetchOnlineStats, ONLINE_USERS_FAILED } from '$shell/serverSearch';
import { onlineMembers } from '$shell/onlineMembers';
import { readText, writeKey } from '$shell/storage';
import { invoke } from '$lib/native';
import { transferBootstrap } from '$transfer/frames';
import { presenceLoads } from '$admin/frames';
import { loadEmojiCatalogue, loadPersonalNotifications } from './featureFrames';
import { apiGet, apiPost } from './api';
import {
  KeyedApply,
  RepeatingPoll,
  browserSystemInfo,
  onlineStatsKey,
  onlineUsersKey,
  probeNetwork,
  runtimeProfileReport,
  scheduleDeferredTasks,
  type ClientSystemInfo,
} from './startup';
import type { ChatPage } from './chatPage';

export async function refreshProfile(page: ChatPage): Promise<void> {
  try {
    const res = await apiGet(page.api, '/api/auth/profile');
    if (!res.ok || !res.body || typeof res.body !== 'object') return;
    const p = res.body as Record<string, unknown>;
    const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
    page.username = text(p.username) || page.username;
    page.realName = text(p.real_name);
    page.gameNickname = text(p.game_nickname);
    page.role = text(p.role) || 'novice';
    page.userId = text(p.id);
    writeKey('username', page.username);
    writeKey('realName', page.realName);
    writeKey('gameNickname', page.gameNickname);
    writeKey('role', page.role);
    if (page.userId) writeKey('user_id', page.userId);
    if (p.custom_title !== undefined && p.custom_title !== null) writeKey('custom_title', text(p.custom_title));
    page.customTitle = text(p.custom_title) || readText('custom_title');
  } catch (error) {
    page.log.error('Ошибка загрузки профиля:', error);
  }
}

export function scheduleStartupTasks(page: ChatPage): void {
  const warnStats = (e: unknown) => page.log.warn('⚠️ Не удалось загрузить статистику:', e);
  const warnUsers = (e: unknown) => page.log.warn('⚠️ Не удалось загрузить список онлайн:', e);
  const stats = new RepeatingPoll<Record<string, unknown>>(
    () => fetchOnlineStats(page.origin),
    onlineStatsKey,
    (v) => {
      const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
      page.onlineStats = { online: n(v.online), total: n(v.total) };
      page.deps.changed();
    },
    3000,
    warnStats,
  );
  const users = watchedOnlineUsers(page, warnUsers);
  page.polls.push(stats as RepeatingPoll<unknown>, users);
  let runtimeProfileRunning = false;
  const syncRuntimeProfile = async () => {
    if (runtimeProfileRunning || !page.token) return;
    runtimeProfileRunning = true;
    try {
      await reportRuntimeProfile(page);
    } finally {
      runtimeProfileRunning = false;
    }
  };
  const presence = presenceLoads({ token: () => page.token, origin: () => page.origin });
  page.polls.push(presence.bdo as RepeatingPoll<unknown>, presence.games as RepeatingPoll<unknown>);
  scheduleDeferredTasks((cancel) => page.cancels.push(cancel), [
    { name: 'transfer-bootstrap', delayMs: 0, run: () => transferBootstrap() },
    { name: 'online-stats', delayMs: 50, run: () => stats.firstRun() },
    { name: 'online-users', delayMs: 100, run: () => users.firstRun() },
    { name: 'bdo-presence', delayMs: 180, run: () => presence.bdo.firstRun() },
    { name: 'game-presence', delayMs: 220, run: () => presence.games.firstRun() },
    { name: 'runtime-profile-sync', delayMs: 250, run: () => syncRuntimeProfile() },
    { name: 'notifications', delayMs: 150, run: () => loadPersonalNotifications() },
    { name: 'emoji-catalog', delayMs: 200, run: () => loadEmojiCatalogue() },
  ], page.log);
}

/**
 * The online members from the window's one request every 3 s, which the passport card of the same
 * window shares; the first at once when the start-up task runs.
 */
function watchedOnlineUsers(page: ChatPage, warn: (e: unknown) => void) {
  const keyed = new KeyedApply<Array<string | number>>(
    onlineUsersKey,
    (ids) => {
      page.onlineUserIds = ids.map(String);
      page.deps.changed();
    },
    warn,
  );
  let unwatch: (() => void) | null = null;
  let stopped = false;
  return {
    firstRun(): void {
      if (stopped || unwatch) return;
      unwatch = onlineMembers.watch(
        () => page.origin,
        (ids, error) => {
          if (error !== undefined) console.error(ONLINE_USERS_FAILED, error);
          keyed.take(ids);
        },
      );
    },
    stop(): void {
      stopped = true;
      unwatch?.();
      unwatch = null;
    },
  };
}

async function reportRuntimeProfile(page: ChatPage): Promise<void> {
  try {
    let info: ClientSystemInfo | null = null;
    try {
      const answer = await invoke<unknown>('get_client_system_info');
      if (answer && typeof answer === 'object') info = answer as ClientSystemInfo;
    } catch (error) {
      page.log.warn('⚠️ Не удалось прочитать системную информацию из нативной части:', error);
    }
    const probe = await probeNetwork(page.origin);
    const res = await apiPost(page.api, '/api/auth/profile/runtime', runtimeProfileReport(info ?? browserSystemInfo(), probe, { version: page.version, build: page.build }));
    if (!res.ok) page.log.warn(`⚠️ Не удалось обновить runtime-профиль: ${res.status}`);
  } catch (error) {
    page.log.warn('⚠️ Ошибка отправки runtime-профиля:', error);
  }
}

/** The update menu's state: a background check now and then, and the menu's check button. */
export class UpdateChecks {
  available = false;
  manualCheck = false;
  offeredVersion = '';
  offeredBuild = 0;

  constructor(private readonly page: ChatPage) {}

  async background(): Promise<void> {
    if (this.manualCheck) return;
    const page = this.page;
    page.log.log('🔄 Фоновая проверка обновлений...');
    const result = await checkForUpdate({ baseUrl: page.origin });
    if (result?.available) {
      page.log.log(`🎉 Найдено обновление: v${result.serverVersion}`);
      this.offeredVersion = result.serverVersion;
      this.offeredBuild = result.serverBuild;
      this.available = true;
      page.deps.changed();
    }
  }

  /** The check button of the update menu. */
  async checkNow(): Promise<void> {
    const page = this.page;
    if (!page.origin) {
      page.log.error('❌ Сервер не найден');
      return;
    }
    this.manualCheck = true;
    page.deps.changed();
    page.log.log('🔄 Проверка обновлений...');
    try {
      const result = await checkForUpdate({ baseUrl: page.origin });
      if (result) {
        page.version = result.currentVersion;
        page.build = result.currentBuild;
        this.offeredVersion = result.serverVersion;
        this.offeredBuild = result.serverBuild;
        this.available = result.available;
        if (result.available) page.log.log(`🎉 Доступно обновление: v${result.serverVersion} (build ${result.serverBuild})`);
        else page.log.log('✅ Версия актуальна');
      }
    } catch (error) {
      page.log.error('❌ Ошибка проверки:', error);
    } finally {
      this.manualCheck = false;
      page.deps.changed();
    }
  }
}
