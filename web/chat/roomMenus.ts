// The two context menus of the room tree: what they list, when an item is enabled and what it does.
import { promoteNovice } from '$admin/moderation';
import { roleRank } from '$shell/roles';
import { openProfile } from '$shell/profile/profileWindow';
import { bridgeMenuItems } from '$transfer/frames';
import { isolationVoteAction } from '$voice/frames';
import { openWakeAlarm } from './contacts/openers';
import type { ChatDialogs } from './dialogs';
import { openRoomAccessSettings } from './management/openers';
import { menuTitle } from './memberNames';
import { mayManageElementAccess } from './roomPermissions';
import type { ElementMember, RoomElement, RoomsController } from './rooms';

export interface MenuItem {
  label: string;
  enabled: boolean;
  title?: string;
  run(): void | Promise<void>;
}

export interface MenuContext {
  rooms: RoomsController;
  dialogs: ChatDialogs;
  origin(): string;
  token(): string;
  ownUserId(): string;
  role(): string;
  window(): { width: number; height: number };
}

export const MENU_MARGIN = 8;

/** A menu of the given size at the pointer, kept 8 px inside the window. */
export function placeMenu(x: number, y: number, width: number, height: number, win: { width: number; height: number }): { x: number; y: number } {
  return {
    x: Math.max(MENU_MARGIN, Math.min(x, win.width - width - MENU_MARGIN)),
    y: Math.max(MENU_MARGIN, Math.min(y, win.height - height - MENU_MARGIN)),
  };
}

export const MEMBER_MENU_SIZE = { width: 260, height: 282 };
export const elementMenuSize = (e: RoomElement) => ({ width: 280, height: e.element_type === 'external_bridge' ? 230 : 160 });

export function memberMenuTitle(member: ElementMember): string {
  return menuTitle(member);
}

export function memberMenuItems(ctx: MenuContext, member: ElementMember, elementId: number, menuAt: { x: number; y: number }): MenuItem[] {
  const own = member.user_id === ctx.ownUserId();
  const level = roleRank(ctx.role());
  const items: MenuItem[] = [
    {
      label: 'Открыть публичный профиль',
      enabled: true,
      run: () => {
        const win = ctx.window();
        openProfile(member.username, { x: Math.min(menuAt.x + 16, win.width - 340), y: Math.min(menuAt.y + 16, win.height - 420) }, member.user_id);
      },
    },
    {
      label: own ? 'Создать будильник' : 'Разбудить',
      enabled: own || roleRank(member.role) >= 2,
      run: () => openWakeAlarm(member, own),
    },
  ];
  if (!own && member.role === 'novice' && level >= 3) {
    items.push({
      label: 'Сделать участником',
      enabled: true,
      run: async () => {
        if (!ctx.token()) {
          await ctx.dialogs.confirm('Нужно войти в систему заново.', { kind: 'error' });
          return;
        }
        try {
          await promoteNovice(ctx.origin(), ctx.token(), member.user_id);
          await ctx.rooms.refreshElementMembers();
        } catch (error) {
          await ctx.dialogs.confirm((error instanceof Error && error.message) || 'Не удалось сделать пользователя участником.', { kind: 'error' });
        }
      },
    });
  }
  const vote = isolationVoteAction(member as unknown as Record<string, unknown>, elementId);
  items.push({ label: 'Временно изолировать', enabled: vote.enabled, title: vote.tooltip, run: () => vote.run() });
  const current = ctx.rooms.current;
  items.push({
    label: 'Переместить в текущую комнату',
    enabled: ctx.rooms.mayMoveHere(member, elementId),
    run: () => (current ? ctx.rooms.moveMember(current.id, elementId, member) : undefined),
  });
  return items;
}

export function elementMenuItems(ctx: MenuContext, element: RoomElement): MenuItem[] {
  const items: MenuItem[] = [
    { label: 'Настройки комнаты', enabled: mayManageElementAccess(element, ctx.role()), run: () => openRoomAccessSettings(element, 'edit') },
  ];
  if (element.element_type === 'external_bridge') items.push(...bridgeMenuItems(element, ctx.role()));
  return items;
}
