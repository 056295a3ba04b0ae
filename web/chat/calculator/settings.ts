// The calculator's settings as kept in web storage, read back leniently: one bad field falls back
// to its default instead of losing the rest.

export type CalculatorMode = 'off' | 'quiet' | 'normal' | 'attentive';
export type ActiveMode = Exclude<CalculatorMode, 'off'>;
export type InsertFormat = 'equals' | 'arrow';
export type AngleMode = 'deg' | 'rad';

export interface SmartCalculatorSettings {
  mode: CalculatorMode;
  lastActiveMode: ActiveMode;
  insertFormat: InsertFormat;
  angleMode: AngleMode;
  fractionDigits: number;
}

export const SETTINGS_KEY = 'cv:smart-calculator:v1';

export const MODES: CalculatorMode[] = ['off', 'quiet', 'normal', 'attentive'];

export const DEFAULT_SETTINGS: SmartCalculatorSettings = {
  mode: 'normal',
  lastActiveMode: 'normal',
  insertFormat: 'equals',
  angleMode: 'deg',
  fractionDigits: 6,
};

export const MODE_LABELS: Record<CalculatorMode, string> = {
  off: 'Выключен',
  quiet: 'Тихий',
  normal: 'Обычный',
  attentive: 'Внимательный',
};

export const MODE_HINTS: Record<CalculatorMode, string> = {
  off: 'Калькулятор молчит в чате. ПКМ-меню остаётся доступным, чтобы вернуть режим обратно.',
  quiet: 'Только явные случаи: кнопка калькулятора, выделение или выражение со знаком =.',
  normal: 'Обычный режим: предлагает расчёт только там, где выражение выглядит математическим.',
  attentive: 'Более внимательный режим: замечает больше расчётов, но всё равно ничего не вставляет сам.',
};

export const FORMAT_LABELS: Record<InsertFormat, string> = { equals: '=', arrow: '→' };
export const ANGLE_LABELS: Record<AngleMode, string> = { deg: 'DEG', rad: 'RAD' };

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

export function clampDigits(value: unknown): number {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n)) return DEFAULT_SETTINGS.fractionDigits;
  return Math.min(12, Math.max(0, Math.trunc(n)));
}

export function normalizeSettings(raw: unknown): SmartCalculatorSettings {
  const s = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return {
    mode: oneOf(s.mode, MODES, DEFAULT_SETTINGS.mode),
    lastActiveMode: oneOf(s.lastActiveMode, ['quiet', 'normal', 'attentive'] as const, DEFAULT_SETTINGS.lastActiveMode),
    insertFormat: oneOf(s.insertFormat, ['equals', 'arrow'] as const, DEFAULT_SETTINGS.insertFormat),
    angleMode: oneOf(s.angleMode, ['deg', 'rad'] as const, DEFAULT_SETTINGS.angleMode),
    fractionDigits: clampDigits(s.fractionDigits),
  };
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadSettings(store: Storage | null = storage()): SmartCalculatorSettings {
  try {
    const text = store?.getItem(SETTINGS_KEY);
    if (text == null) return { ...DEFAULT_SETTINGS };
    return normalizeSettings(JSON.parse(text));
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

export function saveSettings(
  settings: SmartCalculatorSettings,
  store: Storage | null = storage(),
): SmartCalculatorSettings {
  const normalized = normalizeSettings(settings);
  try {
    store?.setItem(SETTINGS_KEY, JSON.stringify(normalized));
  } catch {
    /* a full or blocked storage keeps the settings for this page only */
  }
  return normalized;
}

export function withMode(settings: SmartCalculatorSettings, mode: CalculatorMode): SmartCalculatorSettings {
  return mode === 'off' ? { ...settings, mode } : { ...settings, mode, lastActiveMode: mode };
}

export function toggleMode(settings: SmartCalculatorSettings): SmartCalculatorSettings {
  if (settings.mode !== 'off') return { ...settings, mode: 'off' };
  return withMode(settings, settings.lastActiveMode || 'normal');
}
