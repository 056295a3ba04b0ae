import { describe, expect, it } from 'vitest';
import { roundDecimals, roundSignificant } from './exactRound';
import { createEngine, MathFlowError, solve, tokenize, type EnginePreferences } from './expressionEngine';

const CALC: EnginePreferences = { fractionDigits: 6, precision: 12, angles: 'deg' };
const run = (text: string, prefs: EnginePreferences = CALC) => solve(createEngine(prefs), text);

function failure(text: string, prefs: EnginePreferences = CALC): MathFlowError {
  try {
    run(text, prefs);
  } catch (e) {
    if (e instanceof MathFlowError) return e;
    throw e;
  }
  throw new Error(`no failure for ${text}`);
}

describe('rounding on the exact double', () => {
  it.each([
    // stored just below the half: rounds down although the text reads ...5
    [0.145, 2, 0.14],
    [1.005, 2, 1],
    [2.675, 2, 2.67],
    [2.5, 0, 3],
    [-2.5, 0, -3],
    [-0.125, 2, -0.13],
    [5e-7, 6, 0],
    [1.5e-6, 6, 0.000002],
    [123.456, -1, 120],
  ])('%s at %s decimals is %s', (v, places, expected) => {
    expect(roundDecimals(v, places)).toBe(expected);
  });

  it.each([
    [1.5e-7, 1, 1e-7],
    [2.5e21, 1, 3e21],
    [1.2345678901234569e23, 12, 1.23456789012e23],
    [2 ** 70, 4, 1.181e21],
    [999.94, 4, 999.9],
    [999.96, 4, 1000],
    [-0.000123456789, 3, -0.000123],
    [123456, 12, 123456],
  ])('%s at %s significant digits is %s', (v, digits, expected) => {
    expect(roundSignificant(v, digits)).toBe(expected);
  });

  it('leaves zero, infinities and not-a-number alone', () => {
    expect(Object.is(roundDecimals(-0, 2), -0)).toBe(true);
    expect(roundDecimals(Infinity, 2)).toBe(Infinity);
    expect(roundSignificant(NaN, 3)).toBeNaN();
  });
});

describe('evaluation', () => {
  it.each([
    ['1/3', 0.333333],
    ['1/3*3', 0.999999],
    ['deg(pi)', 180.00002],
    ['pi', 3.141593],
    ['2(3)', 6],
    ['(1+2)(3+4)', 21],
    ['2pi', 6.283186],
    ['2 sqrt(4)', 4],
    ['pi 2', 3.141593],
    ['1e3', 1000],
    ['2E3', 2000],
    ['1.5e2+0.25', 150.25],
    ['-2^2', 4],
    ['2^-1', 0.5],
    ['--2', 2],
    ['7-2-1', 4],
    ['8/2/2', 2],
    ['2+3*4', 14],
    ['2*3^2', 18],
    ['x', 0],
    ['x = 3\nx*2', 3],
    ['', 0],
    ['2+3 # a note', 5],
    ['# only a note\n4', 4],
    ['10/0', Infinity],
  ])('%j is %s', (text, expected) => {
    expect(run(text)).toBe(expected);
  });

  it('runs every statement in order and keeps assigned variables', () => {
    const engine = createEngine(CALC);
    expect(solve(engine, 'a = 2\nb = a*5\nb+1')).toBe(2);
    expect(engine.variables).toEqual({ a: 2, b: 10 });
  });

  it('keeps the default of a falsy preference: fractionDigits 0 means 15 places', () => {
    expect(run('1/3', { fractionDigits: 0, precision: 0, angles: 'rad' })).toBe(0.333333333333333);
    expect(run('1/3', { precision: 12 })).toBe(0.333333333333);
  });

  it('lets given constants, variables and functions in, built-ins winning on a clash', () => {
    const engine = createEngine(CALC, { g: 9.81 }, { v: 2 }, { twice: (x) => 2 * x, sqrt: () => 42 });
    expect(solve(engine, 'twice(g)+v+sqrt(9)')).toBe(24.62);
  });
});

describe('functions', () => {
  it.each([
    ['add(1, 2, 3)', 6],
    ['mul(2, 3, 4)', 24],
    ['sub(5, 7)', -2],
    ['div(1, 4)', 0.25],
    ['mod(-7, 3)', -1],
    ['mod(7, -3)', 1],
    ['abs(-2.5)', 2.5],
    ['ceil(1.2)', 2],
    ['floor(-1.2)', -2],
    ['trunc(-1.7)', -1],
    ['sqrt(16)', 4],
    ['pow(2, 10)', 1024],
    ['cbrt(-8)', -2],
    ['root(27, 3)', 3],
    ['exp(1)', 2.718282],
    ['ln(e)', 1],
    ['log(100, 10)', 2],
    ['log10(1000)', 3],
    ['log2(8)', 3],
    ['rad(180)', 3.141593],
    ['hypot(3, 4)', 5],
    ['sin(90)', 1],
    ['sin(30)', 0.5],
    ['cos(90)', 0],
    ['tan(45)', 1],
    ['csc(30)', 2],
    ['sec(60)', 2],
    ['cot(45)', 1],
    ['asin(1)', 90],
    ['acos(0.5)', 60],
    ['atan(1)', 45],
    ['versin(90)', 1],
    ['coversin(90)', 0],
    ['sinh(0)', 0],
    ['cosh(0)', 1],
    ['tanh(0)', 0],
    ['asinh(0)', 0],
    ['acosh(1)', 0],
    ['atanh(0)', 0],
  ])('in degrees %s is %s', (text, expected) => {
    expect(run(text)).toBe(expected);
  });

  it.each([
    ['asin(1)', 1.570796],
    ['sin(pi/2)', 1],
    ['atan(1)', 0.785398],
    ['deg(pi)', 180.00002],
    ['sinh(1)', 1.175201],
    ['asinh(1)', 0.881374],
  ])('in radians %s is %s', (text, expected) => {
    expect(run(text, { ...CALC, angles: 'rad' })).toBe(expected);
  });

  it.each(['log(100)', 'sqrt(-1)', 'pow(2.3)', 'sub(1)', 'hypot(3)', '0/0'])('%s is not a number', (text) => {
    expect(run(text)).toBeNaN();
  });
});

describe('failures', () => {
  it.each([
    ['1e-3', 'LexicalError', "unexpected token '-' at 1:3", null],
    ['.5', 'LexicalError', "unexpected token '.' at 1:1", null],
    ['1.2.3', 'LexicalError', "unexpected token '.' at 1:4", null],
    ['2+3.', 'LexicalError', "unexpected token '\n' at 1:5", null],
    ['(1+2', 'LexicalError', 'unexpected token at 1:5', "expecting ')'"],
    ['1\n(2', 'LexicalError', 'unexpected token at 2:3', "expecting ')'"],
    [')', 'LexicalError', "unexpected token ')' at 1:1", null],
    ['1, 2', 'LexicalError', "unexpected token ',' at 1:2", null],
    ['2 = 3', 'LexicalError', "unexpected token '=' at 1:3", null],
    ['f(x = 1)', 'LexicalError', "unexpected token '=' at 1:5", null],
    ['2$', 'LexicalError', "unexpected token '$' at 1:2", null],
    ['2^3^2', 'SyntaxError', "unexpected token near '^' at 1:4", null],
    ['sqrt 4', 'SyntaxError', "unexpected token near 'sqrt' at 1:1", null],
    ['sqrt()', 'SyntaxError', "unexpected token near ')' at 1:6", null],
    ['2+', 'SyntaxError', "unexpected token near '\n' at 1:3", null],
    ['(2 3)', 'SyntaxError', "unexpected token near '3' at 1:4", null],
    ['2x = 3', 'SyntaxError', 'invalid assignment at 1:4', null],
    ['a = b = 1', 'SyntaxError', "unexpected token near '=' at 1:7", null],
    ['pi = 3', 'RuntimeError', "invalid operation: 'pi' is a constant", null],
    ['x = 1\ne = 2', 'RuntimeError', "invalid operation: 'e' is a constant", null],
  ])('%j fails: %s %s', (text, type, message, suggestion) => {
    const error = failure(text);
    expect(error.name).toBe('MathFlowError');
    expect({ type: error.type, message: error.message, suggestion: error.suggestion }).toEqual({
      type,
      message,
      suggestion,
    });
  });

  it('writes the type, the message and the suggestion in parentheses', () => {
    expect(String(failure('(1'))).toBe("LexicalError: unexpected token at 1:3 (expecting ')')");
    expect(String(failure('pi = 1'))).toBe("RuntimeError: invalid operation: 'pi' is a constant");
  });
});

describe('tokens', () => {
  it('marks inserted multiplications, and joins no name or function followed by a number', () => {
    const engine = createEngine(CALC);
    const kinds = (text: string) =>
      tokenize(engine, text)
        .map((t) => (t.implicit ? '*i' : t.kind === 'operator' ? t.value : t.kind))
        .join(' ');
    expect(kinds('2(3)x(1)')).toBe('number *i open number close *i name *i open number close line end');
    expect(kinds('x 2 sin 3')).toBe('name number *i function number line end');
    expect(kinds('2 3')).toBe('number number line end');
    expect(kinds('(1)(2)sin(0)')).toBe(
      'open number close *i open number close *i function open number close line end',
    );
  });

  it('counts lines and columns', () => {
    const tokens = tokenize(createEngine(CALC), '1\n  22');
    expect(tokens.map((t) => [t.value, t.position, t.line, t.column])).toEqual([
      ['1', 0, 1, 1],
      ['\n', 1, 1, 2],
      ['22', 4, 2, 3],
      ['\n', 6, 2, 5],
      ['', 7, 3, 1],
    ]);
  });
});
