import { describe, expect, it } from 'vitest';
import { evaluateCalculation, formatResult } from './calculation';
import {
  DEFAULT_SETTINGS,
  loadSettings,
  saveSettings,
  SETTINGS_KEY,
  toggleMode,
  withMode,
  type SmartCalculatorSettings,
} from './settings';

const S = (over: Partial<SmartCalculatorSettings> = {}): SmartCalculatorSettings => ({ ...DEFAULT_SETTINGS, ...over });

function ok(text: string, settings = S()) {
  const result = evaluateCalculation(text, settings);
  if (!result.ok) throw new Error(`${text}: ${result.reason} ${result.detail}`);
  return result;
}

describe('evaluateCalculation', () => {
  it.each([
    ['2+3=', '5'],
    ['2+3 = ', '5'],
    ['1/3*3', '0.999999'],
    ['200+10%', '220'],
    ['200-10%', '180'],
    ['200/10%', '2000'],
    ['200×10%', '20'],
    ['200*-10%', '-20'],
    ['(100+100)+10%', '220'],
    ['50%', '0.5'],
    ['(2)3+1', '7'],
    ['12 345,67+1', '12346.67'],
    ['1 000 000/4', '250000'],
    ['1\u00A0000+1', '1001'],
    ['2,5*2', '5'],
    ['pow(2, 3)', '8'],
    ['2(3)', '6'],
    ['2pi+1', '7.283186'],
    ['-2^2', '4'],
    ['1e3+1', '1001'],
    ['2х3', '6'],
    ['2Х3', '6'],
    ['10\u22123', '7'],
    ['7:2', '3.5'],
    ['9÷3', '3'],
    ['2+3 # note', '5'],
    ['sin(30)', '0.5'],
    ['asin(1)', '90'],
    ['cos(90)', '0'],
    ['2+\n3', '5'],
  ])('%j gives %s', (text, formatted) => {
    expect(ok(text).formattedResult).toBe(formatted);
  });

  it.each([
    ['', 'Пустое выражение'],
    [' = =', 'Пустое выражение'],
    [`1+${'1'.repeat(179)}`, 'Выражение слишком длинное'],
    ['2 3', 'Нет явных математических знаков'],
    ['12', 'Нет явных математических знаков'],
    ['1 23+1', 'Пробелы в числе должны быть только строгими тысячами'],
    ['1e-3', 'Не удалось разобрать выражение'],
    ['2+$', 'Не удалось разобрать выражение'],
    ['x+1', 'Есть неизвестные слова или переменные'],
    ['total 2+3', 'Есть неизвестные слова или переменные'],
    ['pi 2+1', 'Похоже на два числа подряд без операции'],
    ['2^3^2', 'Не удалось посчитать выражение'],
    ['sqrt 4+1', 'Не удалось посчитать выражение'],
    ['10/0', 'Результат не является конечным числом'],
    ['sqrt(-1)', 'Результат не является конечным числом'],
    ['pow(2,3)', 'Результат не является конечным числом'],
  ])('%j fails with %s', (text, reason) => {
    const result = evaluateCalculation(text, S());
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.reason).toBe(reason);
  });

  it('keeps the engine message as detail only', () => {
    const result = evaluateCalculation('2^3^2', S());
    expect(result).toMatchObject({ ok: false, detail: "SyntaxError: unexpected token near '^' at 1:4" });
  });

  it('accepts 180 characters after normalising, and counts after spaces are collapsed', () => {
    expect(ok(`1+${'1'.repeat(178)}`).ok).toBe(true);
    expect(ok(`1   +${'1'.repeat(177)}`).ok).toBe(true);
    expect(evaluateCalculation(`1   +${'1'.repeat(178)}`, S())).toMatchObject({ reason: 'Выражение слишком длинное' });
  });

  it('shows the member text, the evaluated text and the separator of the insert format', () => {
    const r = ok('  2х3   +  10%  =  ', S({ insertFormat: 'arrow' }));
    expect(r).toMatchObject({
      expression: '2*3   +  10%  =',
      displayExpression: '2*3 + 10%',
      normalizedExpression: '(2*3)+(2*3)*(10/100)',
      formattedResult: '6.6',
      displayText: '2*3 + 10% → 6.6',
    });
    expect(ok('2+3=').displayText).toBe('2+3 = 5');
  });

  it.each([
    [0, '1'],
    [6, '0.999999'],
    [12, '0.999999999999'],
  ])('1/3*3 at %s decimals is %s', (digits, formatted) => {
    expect(ok('1/3*3', S({ fractionDigits: digits })).formattedResult).toBe(formatted);
  });

  it('follows the angle mode', () => {
    expect(ok('asin(1)', S({ angleMode: 'rad' })).formattedResult).toBe('1.570796');
  });
});

describe('formatResult', () => {
  it.each([
    [1e24, 6, '1e+24'],
    [1e21, 6, '1e+21'],
    [123456789012345680000, 6, '123456789012345680000'],
    [-0, 6, '0'],
    [-0.0000001, 6, '0'],
    [0.1 + 0.2, 6, '0.3'],
    [2.5, 0, '3'],
    [-2.5, 0, '-3'],
    [0.145, 2, '0.14'],
    [1e-7, 12, '0.0000001'],
    [-1.5, 6, '-1.5'],
    [1.23456789, 99, '1.23456789'],
  ])('%s at %s decimals reads %s', (value, digits, text) => {
    expect(formatResult(value, digits)).toBe(text);
  });
});

describe('settings', () => {
  function memory(initial: Record<string, string> = {}): Storage {
    const data = new Map(Object.entries(initial));
    return {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
      clear: () => data.clear(),
      key: () => null,
      get length() {
        return data.size;
      },
    };
  }

  it.each([
    ['{"fractionDigits":99}', { fractionDigits: 12 }],
    ['{"fractionDigits":-3}', { fractionDigits: 0 }],
    ['{"fractionDigits":4.9}', { fractionDigits: 4 }],
    ['{"fractionDigits":"3"}', { fractionDigits: 6 }],
    ['{"mode":"loud"}', { mode: 'normal' }],
    ['{"mode":"off","lastActiveMode":"off"}', { mode: 'off', lastActiveMode: 'normal' }],
    ['{"insertFormat":"arrow","angleMode":"rad"}', { insertFormat: 'arrow', angleMode: 'rad' }],
    ['{"angleMode":"grad"}', { angleMode: 'deg' }],
    ['not json', {}],
    ['null', {}],
    ['[1,2]', {}],
  ])('%s loads as the defaults with %j', (stored, fields) => {
    expect(loadSettings(memory({ [SETTINGS_KEY]: stored }))).toEqual({ ...DEFAULT_SETTINGS, ...fields });
  });

  it('loads the defaults without storage or a stored value', () => {
    expect(loadSettings(null)).toEqual(DEFAULT_SETTINGS);
    expect(loadSettings(memory())).toEqual(DEFAULT_SETTINGS);
  });

  it('saves normalised, and a failing write keeps the settings in use', () => {
    const store = memory();
    const saved = saveSettings({ ...DEFAULT_SETTINGS, fractionDigits: 40 }, store);
    expect(saved.fractionDigits).toBe(12);
    expect(JSON.parse(store.getItem(SETTINGS_KEY) ?? '')).toEqual(saved);
    const broken = { ...memory(), setItem: () => { throw new Error('quota'); } } as Storage;
    expect(saveSettings(S({ mode: 'quiet' }), broken).mode).toBe('quiet');
  });

  it('switches off and back to the last active mode', () => {
    const attentive = withMode(S(), 'attentive');
    expect(attentive).toMatchObject({ mode: 'attentive', lastActiveMode: 'attentive' });
    const off = withMode(attentive, 'off');
    expect(off).toMatchObject({ mode: 'off', lastActiveMode: 'attentive' });
    expect(toggleMode(off)).toMatchObject({ mode: 'attentive' });
    expect(toggleMode(toggleMode(off))).toMatchObject({ mode: 'off', lastActiveMode: 'attentive' });
  });
});
