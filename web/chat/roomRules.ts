// Room rules of the composer's tools. Until the rules are read from the elements, every tool is
// allowed; the names and shapes below are those the rules module answers.

export type RoomToolKey =
  | 'emoji'
  | 'image'
  | 'file'
  | 'html_embed'
  | 'underline'
  | 'strike'
  | 'bold'
  | 'italic'
  | 'internal_link'
  | 'external_link'
  | 'quote'
  | 'calculator'
  | 'mention'
  | 'voice_message'
  | 'system_presence_messages';

export const RULE_REFUSAL = 'Отключено правилами комнаты';

export function isRoomToolAllowed(_rules: unknown, _elementType: string, _tool: RoomToolKey): boolean {
  return true;
}

export function roomToolButton(
  _rules: unknown,
  _elementType: string,
  _role: unknown,
  _tool: RoomToolKey,
  normalTooltip: string,
): { blocked: boolean; className: string; disabled: boolean; title: string } {
  return { blocked: false, className: '', disabled: false, title: normalTooltip };
}

export async function ruleGate(
  _rules: unknown,
  _elementType: string,
  _role: unknown,
  _tool: RoomToolKey,
  _label: string,
): Promise<boolean> {
  return true;
}
