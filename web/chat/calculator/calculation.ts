// From the member's notation (decimal commas, spaced thousands, percent, × ÷ : and the Unicode
// minus) to a checked, formatted result, with a Russian reason for every refusal.
import { roundDecimals } from './exactRound';
import { createEngine, MathFlowError, solve, tokenize, type Token } from './expressionEngine';
import { clampDigits, type SmartCalculatorSettings } from './settings';

export type CalculationResult =
  | {
      ok: true;
      expression: string;
      normalizedExpression: string;
      displayExpression: string;
      value: number;
      formattedResult: string;
      displayText: string;
    }
  | { ok: false; expression: string; reason: string; detail: string };

export const MAX_EXPRESSION_LENGTH = 180;

const CONSTANTS = new Set(['pi', 'e']);

/** The value at D decimals, half away from zero; no grouping, "." as the separator. */
export function formatResult(value: number, fractionDigits: number): string {
  if (Object.is(value, -0)) return '0';
  const digits = clampDigits(fractionDigits);
  const rounded = roundDecimals(value, digits);
  if (rounded === 0) return '0';
  if (Number.isInteger(rounded)) return String(rounded);
  return rounded.toFixed(digits).replace(/0+$/, '').replace(/\.$/, '');
}

function replaceSigns(text: string): string {
  return text
    .replace(/\u2212/g, '-')
    .replace(/[×хХ]/g, '*')
    .replace(/[÷:]/g, '/')
    .replace(/\r?\n|\r/g, ' ')
    .trim();
}

const THOUSANDS = /(?<![\p{L}\p{N}_])\d{1,3}(?:[ \u00A0]\d{3})+(?:[.,]\d+)?(?![\p{L}\p{N}_])/gu;

function normalizeNotation(text: string): string {
  return text
    .replace(THOUSANDS, (n) => n.replace(/[ \u00A0]/g, ''))
    .replace(/(\d),(?=\d)/g, '$1.')
    .replace(/\s+/g, ' ')
    .trim();
}

const BASE_PERCENT = /^(.+?)\s*([+\-*/])\s*(-?\d+(?:\.\d+)?)\s*%$/;

function rewritePercent(text: string): string {
  const whole = BASE_PERCENT.exec(text);
  if (whole) {
    const [, base, op, n] = whole;
    const b = `(${base.trim()})`;
    const share = `(${n}/100)`;
    if (op === '+' || op === '-') return `${b}${op}${b}*${share}`;
    return `${b}${op}${share}`;
  }
  return text.replace(/(\d+(?:\.\d+)?)\s*%/g, '($1/100)');
}

/** A number, name, call or "(" directly after an operand, where no multiplication was inserted. */
function twoOperandsInARow(tokens: Token[]): boolean {
  let previous: Token | null = null;
  for (const t of tokens) {
    if (t.kind === 'line' || t.kind === 'end') continue;
    const starts = t.kind === 'number' || t.kind === 'name' || t.kind === 'function' || t.kind === 'open';
    const ends = previous && (previous.kind === 'number' || previous.kind === 'name' || previous.kind === 'close');
    if (starts && ends) return true;
    previous = t;
  }
  return false;
}

const detailOf = (e: unknown) => (e instanceof MathFlowError ? String(e) : String((e as Error)?.message ?? e));

export function evaluateCalculation(text: string, settings: SmartCalculatorSettings): CalculationResult {
  const expression = replaceSigns(String(text ?? ''));
  const fail = (reason: string, detail = ''): CalculationResult => ({ ok: false, expression, reason, detail });

  const bare = expression.replace(/(\s*=)+\s*$/, '').trim();
  if (bare === '') return fail('Пустое выражение');
  const displayExpression = bare.replace(/\s+/g, ' ');

  const normalized = normalizeNotation(bare);
  if (normalized.length > MAX_EXPRESSION_LENGTH) return fail('Выражение слишком длинное');
  if (!/[+\-*/:^%()×÷]/.test(normalized)) return fail('Нет явных математических знаков');
  if (/\d[ \u00A0]+\d/.test(normalized)) return fail('Пробелы в числе должны быть только строгими тысячами');
  const normalizedExpression = rewritePercent(normalized);

  const engine = createEngine({ angles: settings.angleMode, fractionDigits: settings.fractionDigits, precision: 12 });
  let tokens: Token[];
  try {
    tokens = tokenize(engine, normalizedExpression);
  } catch (e) {
    return fail('Не удалось разобрать выражение', detailOf(e));
  }
  if (tokens.some((t) => t.kind === 'name' && !CONSTANTS.has(t.value))) {
    return fail('Есть неизвестные слова или переменные');
  }
  if (twoOperandsInARow(tokens)) return fail('Похоже на два числа подряд без операции');

  let value: number;
  try {
    value = solve(engine, normalizedExpression);
  } catch (e) {
    return fail('Не удалось посчитать выражение', detailOf(e));
  }
  if (!Number.isFinite(value)) return fail('Результат не является конечным числом');

  const formattedResult = formatResult(value, settings.fractionDigits);
  const separator = settings.insertFormat === 'arrow' ? ' → ' : ' = ';
  return {
    ok: true,
    expression,
    normalizedExpression,
    displayExpression,
    value,
    formattedResult,
    displayText: `${displayExpression}${separator}${formattedResult}`,
  };
}
