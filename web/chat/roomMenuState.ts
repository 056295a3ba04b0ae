// The room tree's two context menus (a member's and an element's): which one is open and where.
import type { ElementMember, RoomElement } from './rooms';
import { MEMBER_MENU_SIZE, elementMenuSize, placeMenu, type MenuContext } from './roomMenus';
import type { ChatPage } from './chatPage';

export type MemberMenuState = { member: ElementMember; elementId: number; x: number; y: number } | null;
export type ElementMenuState = { element: RoomElement; x: number; y: number } | null;

export function windowSize(): { width: number; height: number } {
  return typeof window === 'undefined' ? { width: 1200, height: 800 } : { width: window.innerWidth, height: window.innerHeight };
}

export class RoomMenuState {
  /** The member menu of the room tree, drawn by the sidebar. */
  memberMenu: MemberMenuState = null;
  elementMenu: ElementMenuState = null;

  constructor(private readonly page: ChatPage) {}

  closeMemberMenu(): void {
    if (this.memberMenu === null) return;
    this.memberMenu = null;
    this.page.deps.changed();
  }

  closeElementMenu(): void {
    if (this.elementMenu === null) return;
    this.elementMenu = null;
    this.page.deps.changed();
  }

  openMemberMenu(member: ElementMember, elementId: number, x: number, y: number): void {
    this.elementMenu = null;
    const at = placeMenu(x, y, MEMBER_MENU_SIZE.width, MEMBER_MENU_SIZE.height, windowSize());
    this.memberMenu = { member, elementId, ...at };
    this.page.deps.changed();
  }

  openElementMenu(element: RoomElement, x: number, y: number): void {
    this.memberMenu = null;
    const size = elementMenuSize(element);
    this.elementMenu = { element, ...placeMenu(x, y, size.width, size.height, windowSize()) };
    this.page.deps.changed();
  }

  menuContext(): MenuContext {
    const page = this.page;
    return {
      rooms: page.workspace,
      dialogs: page.dialogs,
      origin: () => page.origin,
      token: () => page.token,
      ownUserId: () => page.userId,
      role: () => page.role,
      window: windowSize,
    };
  }
}
