import { describe, expect, it } from 'vitest';
import { elementMenuSize, MEMBER_MENU_SIZE, placeMenu } from './roomMenus';
import type { RoomElement } from './rooms';

const win = { width: 1280, height: 720 };
const element = (element_type: string) => ({ element_type }) as RoomElement;

describe('placeMenu', () => {
  it.each([
    ['member menu at the bottom-right corner', 1279, 719, MEMBER_MENU_SIZE, { x: 1012, y: 430 }],
    ['bridge element menu at the corner', 1279, 719, elementMenuSize(element('external_bridge')), { x: 992, y: 482 }],
    ['text chat element menu at the corner', 1279, 719, elementMenuSize(element('text_chat')), { x: 992, y: 552 }],
    ['a menu in the middle stays at the pointer', 300, 200, MEMBER_MENU_SIZE, { x: 300, y: 200 }],
    ['the top-left corner keeps 8 px', 2, 3, MEMBER_MENU_SIZE, { x: 8, y: 8 }],
  ])('%s', (_what, x, y, size, at) => {
    expect(placeMenu(x, y, size.width, size.height, win)).toEqual(at);
  });

  it('a window smaller than the menu keeps its left and top edges 8 px in', () => {
    expect(placeMenu(100, 100, 260, 282, { width: 200, height: 200 })).toEqual({ x: 8, y: 8 });
  });
});
