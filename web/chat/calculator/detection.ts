// Which part of the composer is a calculation: the last line ending in "=", any arithmetic line
// in the attentive mode, or the member's selection.
import type { SmartCalculatorSettings } from './settings';

export interface CalculationCandidate {
  expression: string;
  replaceText: string;
  explicitEquals: boolean;
  source: 'inline' | 'selection';
}

const NBSP = /\u00A0/g;
const MATH_CLASS = '0-9A-Za-z_.,+\\-*/:^%()×÷ \\t\\u00A0';
const MATH_RUN_BEFORE_EQUALS = new RegExp(`([${MATH_CLASS}]+)=[ \\t\\u00A0]*$`);
const MATH_ONLY = new RegExp(`^[${MATH_CLASS}]+$`);

export function isCalculationBlock(node: Node): node is Element {
  if (node.nodeType !== 1) return false;
  const el = node as Element;
  return (
    el.getAttribute('data-smart-calc') === 'true' ||
    el.classList.contains('smart-calc-block') ||
    (el.tagName === 'SPAN' && el.classList.contains('calc-result'))
  );
}

const BLOCK_TAGS = new Set(['DIV', 'P', 'LI', 'BLOCKQUOTE']);

/** The composer as text, one line per visual line; calculation blocks end a line. */
export function composerPlainText(root: Node): string {
  let out = '';
  const lineBreak = () => {
    if (out !== '' && !out.endsWith('\n')) out += '\n';
  };
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) {
        out += (child.nodeValue ?? '').replace(NBSP, ' ');
      } else if (child.nodeType === 1) {
        const tag = (child as Element).tagName;
        if (isCalculationBlock(child) || tag === 'BR') {
          lineBreak();
        } else if (BLOCK_TAGS.has(tag)) {
          walk(child);
          lineBreak();
        } else {
          walk(child);
        }
      }
    }
  };
  walk(root);
  return out;
}

/** Whether the text holds an operator sign (after dropping trailing "="). */
export function passesOperatorTest(text: string): boolean {
  const bare = text.replace(NBSP, ' ').trim().replace(/=+$/, '');
  return bare !== '' && /[+\-*/:^%×÷]/.test(bare);
}

export function findInlineCandidate(text: string, settings: SmartCalculatorSettings): CalculationCandidate | null {
  if (settings.mode === 'off') return null;
  // A block element ends its line with a break: "<div>2+3=</div>" is still the last line.
  const lines = text.replace(NBSP, ' ').replace(/\r?\n$/, '').split(/\r?\n/);
  const line = lines[lines.length - 1];
  const explicit = MATH_RUN_BEFORE_EQUALS.exec(line);
  if (explicit) {
    const replaceText = line.slice(explicit.index);
    const expression = `${explicit[1]}=`.trim();
    if (!passesOperatorTest(expression)) return null;
    return { expression, replaceText, explicitEquals: true, source: 'inline' };
  }
  if (settings.mode === 'attentive') {
    const trimmed = line.trim();
    if (trimmed !== '' && MATH_ONLY.test(trimmed) && passesOperatorTest(trimmed)) {
      return { expression: trimmed, replaceText: trimmed, explicitEquals: false, source: 'inline' };
    }
  }
  return null;
}

export function selectionCandidate(selected: string): CalculationCandidate | null {
  const text = selected.replace(NBSP, ' ').trim();
  if (text === '' || !passesOperatorTest(text)) return null;
  const explicitEquals = text.endsWith('=');
  return { expression: explicitEquals ? text : `${text}=`, replaceText: text, explicitEquals, source: 'selection' };
}
