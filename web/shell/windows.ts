// The main window's openers of the secondary windows, and sign-out.
import { goto } from '$app/navigation';
import { createWebviewWindow, getWindow } from '$lib/native/window';
import { confirm } from '$lib/native/plugins/dialog';
import { endSession } from './sessionEnd';
import { readText } from './storage';
import { isAboveNovice } from './roles';

interface WindowSpec {
  label: string;
  url: string;
  name: string;
  logName: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

const SPECS = {
  settings: { label: 'settings-v2-window', url: '/settings-v2', name: 'Новые настройки', logName: 'новых настроек', dialog: 'новые настройки', width: 1220, height: 860, minWidth: 980, minHeight: 660 },
  dm: { label: 'dm-window', url: '/dm', name: 'ЛС', logName: 'ЛС', dialog: 'окно ЛС', width: 980, height: 720, minWidth: 440, minHeight: 580 },
  guildGames: { label: 'guild-games-window', url: '/guild-games', name: 'Игры гильдии', logName: 'игр гильдии', dialog: 'окно игр гильдии', width: 1120, height: 760, minWidth: 760, minHeight: 560 },
  communityPoint: { label: 'community-point-window', url: '/community-point', name: 'Общественная точка', logName: 'Общественная точка', dialog: 'окно Общественная точка', width: 1120, height: 760, minWidth: 760, minHeight: 560 },
  infrastructure: { label: 'infrastructure-window', url: '/infrastructure', name: 'Сердце Корвейна', logName: 'Сердце Корвейна', dialog: 'окно Сердце Корвейна', width: 1220, height: 820, minWidth: 860, minHeight: 620 },
} satisfies Record<string, WindowSpec & { dialog: string }>;

/** The version text the chat page shows; the window titles carry it. */
let versionText = '...';
export function setWindowTitleVersion(version: string): void {
  versionText = version;
}

async function openWindow(spec: (typeof SPECS)[keyof typeof SPECS]): Promise<void> {
  try {
    const existing = await getWindow(spec.label);
    if (existing) {
      await existing.show();
      await existing.setFocus();
      return;
    }
    try {
      await createWebviewWindow(spec.label, {
        url: spec.url,
        title: `Corvane v${versionText} — ${spec.name}`,
        width: spec.width,
        height: spec.height,
        minWidth: spec.minWidth,
        minHeight: spec.minHeight,
        center: true,
        resizable: true,
        focus: true,
      });
    } catch (error) {
      console.error(`❌ Не удалось открыть окно ${spec.logName}:`, error);
    }
  } catch (error) {
    console.error(`❌ Ошибка открытия окна ${spec.logName}:`, error);
    const text = `Не удалось открыть ${spec.dialog}. Подробности уже записаны в лог.`;
    void confirm(text, { kind: 'error' }).catch(() => {});
  }
}

export const openSettingsWindow = () => openWindow(SPECS.settings);
export const openDmWindow = () => openWindow(SPECS.dm);
export const openGuildGamesWindow = () => openWindow(SPECS.guildGames);

/** Indicator refreshes of the community pages; their subsystem installs them. */
export const indicatorRefresh = { communityPoint: () => {}, infrastructure: () => {} };

export async function openCommunityPointWindow(): Promise<void> {
  const role = readText('role') || 'novice';
  if (!['member', 'moderator', 'admin', 'super-admin'].includes(role) || !isAboveNovice(role)) return;
  await openWindow(SPECS.communityPoint);
  indicatorRefresh.communityPoint();
}

export async function openInfrastructureWindow(): Promise<void> {
  await openWindow(SPECS.infrastructure);
  indicatorRefresh.infrastructure();
}

/**
 * Ends the session in every window (the token and the user name go) and goes to "/"; the
 * presence disconnect follows.
 */
export async function signOut(): Promise<void> {
  endSession('sign-out');
  await goto('/');
}
