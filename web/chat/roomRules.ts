// Room rules. Until the rules themselves are read here, every tool is allowed and every gate
// opens; callers already go through these names.

/** Whether the rules of an element of this type allow the tool. */
export function isRoomToolAllowed(_rules: unknown, _elementType: string, _tool: string): boolean {
  return true;
}

/** Runs the action when the tool is allowed (or the owner confirms a breach); answers whether it ran. */
export async function ruleGate(
  rules: unknown,
  elementType: string,
  _role: string,
  tool: string,
  _label: string,
  action: () => void | Promise<void>,
): Promise<boolean> {
  if (!isRoomToolAllowed(rules, elementType, tool)) return false;
  await action();
  return true;
}
