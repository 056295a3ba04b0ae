// The calculator's small arithmetic language: a lexer, a recursive-descent parser and a tree
// evaluator that rounds every intermediate value, so a member sees 1/3*3 as 0.999999 at six
// places, the same as on paper.
import { roundDecimals, roundSignificant } from './exactRound';

export type MathFlowErrorType = 'LexicalError' | 'SyntaxError' | 'RuntimeError';

export class MathFlowError extends Error {
  readonly type: MathFlowErrorType;
  readonly suggestion: string | null;

  constructor(type: MathFlowErrorType, message: string, suggestion: string | null = null) {
    super(message);
    this.name = 'MathFlowError';
    this.type = type;
    this.suggestion = suggestion;
  }

  override toString(): string {
    return `${this.type}: ${this.message}${this.suggestion ? ` (${this.suggestion})` : ''}`;
  }
}

export type TokenKind =
  | 'number'
  | 'name'
  | 'operator'
  | 'assignment'
  | 'open'
  | 'close'
  | 'function'
  | 'comma'
  | 'line'
  | 'end';

export interface Token {
  kind: TokenKind;
  value: string;
  position: number;
  line: number;
  column: number;
  implicit?: boolean;
}

interface Where {
  value: string;
  position: number;
  line: number;
  column: number;
}

export type MathNode = Where &
  (
    | { type: 'program'; body: MathNode[] }
    | { type: 'assignment'; name: string; expression: MathNode }
    | { type: 'binary'; operator: string; left: MathNode; right: MathNode }
    | { type: 'unary'; operator: string; operand: MathNode }
    | { type: 'call'; name: string; args: MathNode[] }
    | { type: 'name'; name: string }
    | { type: 'literal' }
  );

export type AngleUnit = 'deg' | 'rad';

export interface EnginePreferences {
  fractionDigits?: number;
  precision?: number;
  angles?: AngleUnit;
}

export type MathFunction = (...args: number[]) => number;

export interface ExpressionEngine {
  readonly preferences: Required<EnginePreferences>;
  readonly constants: Record<string, number>;
  readonly variables: Record<string, number>;
  readonly functions: Record<string, MathFunction>;
}

const at = (t: { line: number; column: number }) => `${t.line}:${t.column}`;

// ---- built-in library --------------------------------------------------------------------

function builtins(angles: AngleUnit): Record<string, MathFunction> {
  const toRad = angles === 'deg' ? (x: number) => (x * Math.PI) / 180 : (x: number) => x;
  const fromRad = angles === 'deg' ? (x: number) => (x * 180) / Math.PI : (x: number) => x;
  const angle = (f: (x: number) => number) => (x: number) => f(toRad(x));
  const inverse = (f: (x: number) => number) => (x: number) => fromRad(f(x));
  return {
    add: (...xs) => xs.reduce((s, x) => s + x, 0),
    sub: (a, b) => a - b,
    mul: (...xs) => xs.reduce((p, x) => p * x, 1),
    div: (a, b) => a / b,
    mod: (a, b) => a % b,
    abs: (x) => Math.abs(x),
    ceil: (x) => Math.ceil(x),
    floor: (x) => Math.floor(x),
    trunc: (x) => Math.trunc(x),
    sqrt: (x) => Math.sqrt(x),
    pow: (a, b) => Math.pow(a, b),
    cbrt: (x) => Math.cbrt(x),
    root: (a, b) => Math.pow(a, 1 / b),
    exp: (x) => Math.exp(x),
    ln: (x) => Math.log(x),
    log: (a, b) => Math.log(a) / Math.log(b),
    log10: (x) => Math.log10(x),
    log2: (x) => Math.log2(x),
    deg: (x) => (x * 180) / Math.PI,
    rad: (x) => (x * Math.PI) / 180,
    sin: angle(Math.sin),
    cos: angle(Math.cos),
    tan: angle(Math.tan),
    csc: angle((x) => 1 / Math.sin(x)),
    sec: angle((x) => 1 / Math.cos(x)),
    cot: angle((x) => 1 / Math.tan(x)),
    asin: inverse(Math.asin),
    acos: inverse(Math.acos),
    atan: inverse(Math.atan),
    sinh: angle(Math.sinh),
    cosh: angle(Math.cosh),
    tanh: angle(Math.tanh),
    asinh: inverse(Math.asinh),
    acosh: inverse(Math.acosh),
    atanh: inverse(Math.atanh),
    hypot: (a, b) => Math.hypot(a, b),
    versin: angle((x) => 1 - Math.cos(x)),
    coversin: angle((x) => 1 - Math.sin(x)),
  };
}

export function createEngine(
  preferences: EnginePreferences = {},
  constants: Record<string, number> = {},
  variables: Record<string, number> = {},
  functions: Record<string, MathFunction> = {},
): ExpressionEngine {
  // A falsy preference keeps the default: fractionDigits 0 means 15, not "no decimals".
  const prefs: Required<EnginePreferences> = {
    fractionDigits: preferences.fractionDigits || 15,
    precision: preferences.precision || 15,
    angles: preferences.angles || 'rad',
  };
  return {
    preferences: prefs,
    constants: { pi: Math.PI, e: Math.E, ...constants },
    variables: { ...variables },
    functions: { ...functions, ...builtins(prefs.angles) },
  };
}

// ---- lexer -------------------------------------------------------------------------------

function stripComments(text: string): string {
  return text
    .split('\n')
    .map((line) => (/^\s*#/.test(line) ? '' : line.replace(/\s*#.*$/, '')))
    .join('\n');
}

const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';
const isLetter = (c: string | undefined) => c !== undefined && /^[A-Za-z]$/.test(c);

function implicitBetween(a: Token, b: Token): boolean {
  switch (a.kind) {
    case 'close':
      return b.kind === 'name' || b.kind === 'function' || b.kind === 'number' || b.kind === 'open';
    case 'number':
      return b.kind === 'open' || b.kind === 'name' || b.kind === 'function';
    case 'name':
      return b.kind === 'open';
    default:
      return false;
  }
}

export function tokenize(engine: ExpressionEngine, text: string): Token[] {
  const input = stripComments(`${text}\n`);
  const tokens: Token[] = [];
  let position = 0;
  let line = 1;
  let column = 1;
  let depth = 0;

  const lexical = (ch: string, l = line, c = column) =>
    new MathFlowError('LexicalError', `unexpected token '${ch}' at ${l}:${c}`);
  const advance = () => {
    if (input[position] === '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
    position++;
  };
  const push = (kind: TokenKind, value: string, where: { position: number; line: number; column: number }) => {
    const token: Token = { kind, value, ...where };
    const previous = tokens[tokens.length - 1];
    if (previous && implicitBetween(previous, token)) {
      tokens.push({ kind: 'operator', value: '*', ...where, implicit: true });
    }
    tokens.push(token);
  };

  while (position < input.length) {
    const ch = input[position];
    const where = { position, line, column };
    if (/\s/.test(ch)) {
      if (ch === '\n') push('line', ch, where);
      advance();
    } else if (ch === '(') {
      depth++;
      push('open', ch, where);
      advance();
    } else if (ch === ')' || ch === ',') {
      if (depth === 0) throw lexical(ch);
      if (ch === ')') depth--;
      push(ch === ')' ? 'close' : 'comma', ch, where);
      advance();
    } else if (ch === '=') {
      if (depth !== 0 || tokens[tokens.length - 1]?.kind !== 'name') throw lexical(ch);
      push('assignment', ch, where);
      advance();
    } else if ('+-*/^'.includes(ch)) {
      push('operator', ch, where);
      advance();
    } else if (isDigit(ch)) {
      let value = '';
      let dot = false;
      let mark = false;
      for (;;) {
        const c = input[position];
        const last = value[value.length - 1];
        if (isDigit(c)) {
          value += c;
        } else if (c === '.' && !dot && !mark && isDigit(last)) {
          dot = true;
          value += c;
        } else if ((c === 'e' || c === 'E') && !mark && isDigit(last)) {
          mark = true;
          value += c;
        } else {
          break;
        }
        advance();
      }
      const last = value[value.length - 1];
      if (last === '.' || last === 'e' || last === 'E') throw lexical(input[position] ?? '');
      push('number', value, where);
    } else if (isLetter(ch)) {
      let value = '';
      while (isLetter(input[position]) || isDigit(input[position])) {
        value += input[position];
        advance();
      }
      push(Object.hasOwn(engine.functions, value) ? 'function' : 'name', value, where);
    } else {
      throw lexical(ch);
    }
  }
  if (depth > 0) {
    // Point at the end of the member's text, where the ")" is missing.
    const end = tokens[tokens.length - 1];
    throw new MathFlowError('LexicalError', `unexpected token at ${at(end)}`, "expecting ')'");
  }
  tokens.push({ kind: 'end', value: '', position, line, column });
  return tokens;
}

// ---- parser ------------------------------------------------------------------------------

function parse(tokens: Token[]): MathNode {
  let index = 0;
  const peek = () => tokens[index];
  const where = (t: Token): Where => ({ value: t.value, position: t.position, line: t.line, column: t.column });
  const unexpected = (): MathFlowError => {
    let t = peek();
    if (t.kind === 'end' && index > 0) t = tokens[index - 1];
    return new MathFlowError('SyntaxError', `unexpected token near '${t.value}' at ${at(t)}`);
  };
  const closing = () => {
    if (peek().kind !== 'close') throw unexpected();
    index++;
  };

  function primary(): MathNode {
    const t = peek();
    if (t.kind === 'number') {
      index++;
      return { type: 'literal', ...where(t) };
    }
    if (t.kind === 'name') {
      index++;
      return { type: 'name', name: t.value, ...where(t) };
    }
    if (t.kind === 'open') {
      index++;
      const inner = additive();
      closing();
      return inner;
    }
    if (t.kind === 'operator' && (t.value === '+' || t.value === '-')) {
      index++;
      return { type: 'unary', operator: t.value, operand: primary(), ...where(t) };
    }
    if (t.kind === 'function' && tokens[index + 1]?.kind === 'open') {
      index += 2;
      const args = [additive()];
      while (peek().kind === 'comma') {
        index++;
        args.push(additive());
      }
      closing();
      return { type: 'call', name: t.value, args, ...where(t) };
    }
    throw unexpected();
  }

  // One exponent per factor: a^b^c stops at the second "^", which no rule takes.
  function power(): MathNode {
    const base = primary();
    const t = peek();
    if (t.kind === 'operator' && t.value === '^') {
      index++;
      return { type: 'binary', operator: '^', left: base, right: primary(), ...where(t) };
    }
    return base;
  }

  function binaryLevel(next: () => MathNode, operators: string): () => MathNode {
    return () => {
      let left = next();
      for (;;) {
        const t = peek();
        if (t.kind !== 'operator' || !operators.includes(t.value)) return left;
        index++;
        left = { type: 'binary', operator: t.value, left, right: next(), ...where(t) };
      }
    };
  }
  const multiplicative = binaryLevel(power, '*/');
  const additive = binaryLevel(multiplicative, '+-');

  function statement(): MathNode {
    const left = additive();
    const t = peek();
    if (t.kind !== 'assignment') return left;
    if (left.type !== 'name') throw new MathFlowError('SyntaxError', `invalid assignment at ${at(t)}`);
    index++;
    return { type: 'assignment', name: left.name, expression: additive(), ...where(t) };
  }

  const body: MathNode[] = [];
  while (peek().kind !== 'end') {
    if (peek().kind === 'line') {
      index++;
      continue;
    }
    body.push(statement());
  }
  return { type: 'program', body, value: '', position: 0, line: 1, column: 1 };
}

// ---- evaluator ---------------------------------------------------------------------------

function rounder(engine: ExpressionEngine): (v: number) => number {
  const { precision, fractionDigits } = engine.preferences;
  return (v) => {
    let out = v;
    if (precision > 0) out = roundSignificant(out, precision);
    if (fractionDigits > 0) out = roundDecimals(out, fractionDigits);
    return out;
  };
}

function evaluate(engine: ExpressionEngine, node: MathNode, r: (v: number) => number): number {
  switch (node.type) {
    case 'literal':
      return r(Number(node.value));
    case 'unary': {
      const operand = evaluate(engine, node.operand, r);
      return r(node.operator === '-' ? 0 - operand : 0 + operand);
    }
    case 'binary': {
      const left = evaluate(engine, node.left, r);
      const right = evaluate(engine, node.right, r);
      switch (node.operator) {
        case '+':
          return r(left + right);
        case '-':
          return r(left - right);
        case '*':
          return r(left * right);
        case '/':
          return r(left / right);
        case '^':
          return r(Math.pow(left, right));
        default:
          throw new MathFlowError('RuntimeError', 'unknown operator');
      }
    }
    case 'call': {
      const args = node.args.map((a) => evaluate(engine, a, r));
      return r(engine.functions[node.name](...args));
    }
    case 'name': {
      const { constants, variables } = engine;
      if (Object.hasOwn(constants, node.name)) return r(constants[node.name]);
      if (Object.hasOwn(variables, node.name)) return r(variables[node.name]);
      return r(0);
    }
    case 'assignment': {
      if (Object.hasOwn(engine.constants, node.name)) {
        throw new MathFlowError('RuntimeError', `invalid operation: '${node.name}' is a constant`);
      }
      const value = evaluate(engine, node.expression, r);
      engine.variables[node.name] = value;
      return value;
    }
    default:
      throw new MathFlowError('RuntimeError', 'unknown node type');
  }
}

/** The value of the first statement (0 for none); every statement runs, in order. */
export function solve(engine: ExpressionEngine, text: string): number {
  const program = parse(tokenize(engine, text));
  if (program.type !== 'program') throw new MathFlowError('RuntimeError', 'unknown node type');
  const r = rounder(engine);
  const values = program.body.map((statement) => evaluate(engine, statement, r));
  return values.length > 0 ? values[0] : 0;
}
