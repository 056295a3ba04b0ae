// What a row of the room tree shows: the kind's picture slot, the name, the tooltip.
import { LIMIT_TYPES, isAfkRoom, mayEnterElement } from './roomPermissions';
import type { RoomElement } from './rooms';

const ICON_TYPES = new Set(['text_chat', 'voice_chat', 'isolation_voice', 'external_bridge', 'guide']);

export function elementIconSlot(e: RoomElement): string {
  if (isAfkRoom(e)) return 'element.icon.afk_text_chat';
  return ICON_TYPES.has(e.element_type) ? `element.icon.${e.element_type}` : 'element.icon.text_element';
}

export function elementDisplayName(e: RoomElement): string {
  return mayEnterElement(e) ? e.name : `🚧 ${e.name}`;
}

/** The block reason and, for the limit kinds, "Лимит: listed из max" (♾️ when unlimited). */
export function elementRowTooltip(e: RoomElement, listed: number): string {
  const lines: string[] = [];
  if (!mayEnterElement(e)) lines.push((typeof e.entry_block_reason === 'string' && e.entry_block_reason) || 'Нет доступа к комнате');
  if (LIMIT_TYPES.has(e.element_type)) {
    const max = typeof e.max_users === 'number' && Number.isFinite(e.max_users) ? String(e.max_users) : '♾️';
    lines.push(`Лимит: ${listed} из ${max}`);
  }
  return lines.join('\n');
}

export const unreadBadgeText = (n: number) => (n > 99 ? '99+' : String(n));
