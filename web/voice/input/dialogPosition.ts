// Where the voice input dialog may stand: the fixed 500 × 560 allowance, not the panel's size.
export const DIALOG_OPEN_AT = { x: 24, y: 92 };

export function clampDialogPosition(x: number, y: number, win: { innerWidth?: number; innerHeight?: number } | null = null): { x: number; y: number } {
  const w = win?.innerWidth ?? 1280;
  const h = win?.innerHeight ?? 720;
  return { x: Math.max(8, Math.min(x, Math.max(8, w - 500))), y: Math.max(8, Math.min(y, Math.max(8, h - 560))) };
}
