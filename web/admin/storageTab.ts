// The storage tab's sizes, fill level and choices.
export const LIMIT_CHOICES = Object.freeze([
  ['4 ГБ', 4 * 1024 ** 3],
  ['6 ГБ', 6 * 1024 ** 3],
  ['8 ГБ', 8 * 1024 ** 3],
] as const);
export const THRESHOLD_CHOICES = Object.freeze([80, 90, 95] as const);

export function storageSize(value: unknown): string {
  const n = typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
  if (n >= 1024 ** 3) return `${(n / 1024 ** 3).toFixed(1)} ГБ`;
  if (n >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)} МБ`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} КБ`;
  return `${Math.round(n)} Б`;
}

/** The shown fill level (capped at 999) and the bar's width (at most 100 %, a sliver at 0). */
export function fillLevel(percent: unknown): { text: string; width: string } {
  const p = typeof percent === 'number' && Number.isFinite(percent) && percent > 0 ? Math.min(percent, 999) : 0;
  return { text: `${p.toFixed(1)}%`, width: `${Math.max(Math.min(p, 100), 1)}%` };
}
