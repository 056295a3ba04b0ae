// The branding tab's reading of answers and its name rule.
export function normalizeGuildName(text: string): string {
  return String(text ?? '').trim().replace(/\s+/g, ' ');
}

export function readBrandingAnswer(answer: Record<string, unknown> | null | undefined): { guildName: string; productName: string } {
  const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  const pick = (a: unknown, b: unknown) => (a !== undefined && a !== null ? a : b);
  const productName = text(pick(answer?.productName, answer?.product_name));
  return { guildName: text(pick(answer?.guildName, answer?.guild_name)), productName: productName || 'Corvane' };
}

/** Saving needs the owner, a held name that differs and at least two characters. */
export function canSaveGuildName(owner: boolean, held: { guildName: string } | null, typed: string, saving: boolean): boolean {
  const name = normalizeGuildName(typed);
  return owner && !saving && held !== null && name !== held.guildName && Array.from(name).length >= 2;
}
