// Calculation blocks: the small non-editable spans a result becomes in the message HTML.
import type { CalculationResult } from './calculation';
import { isCalculationBlock } from './detection';
import type { SmartCalculatorSettings } from './settings';

export type BlockKind = 'result' | 'block' | 'formula';

export interface InsertTarget {
  range?: Range | null;
  replaceText?: string | null;
}

const BLOCK_SELECTOR = '[data-smart-calc="true"], .smart-calc-block, span.calc-result';

function insideBlock(node: Node, root: Node): boolean {
  for (let n: Node | null = node.parentNode; n && n !== root; n = n.parentNode) {
    if (isCalculationBlock(n)) return true;
  }
  return false;
}

/** The range over the last occurrence of `text` in the composer's own text (blocks left out). */
function rangeOfLast(root: HTMLElement, text: string): Range | null {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const pieces: Array<{ node: Text; start: number }> = [];
  let joined = '';
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (insideBlock(n, root)) continue;
    pieces.push({ node: n as Text, start: joined.length });
    joined += (n.nodeValue ?? '').replace(/\u00A0/g, ' ');
  }
  const wanted = text.replace(/\u00A0/g, ' ');
  const from = wanted === '' ? -1 : joined.lastIndexOf(wanted);
  if (from < 0) return null;
  const to = from + wanted.length;
  const locate = (offset: number, isEnd: boolean) => {
    for (const p of pieces) {
      const len = p.node.length;
      if (isEnd ? offset > p.start && offset <= p.start + len : offset >= p.start && offset < p.start + len) {
        return { node: p.node, offset: offset - p.start };
      }
    }
    return null;
  };
  const a = locate(from, false);
  const b = locate(to, true);
  if (!a || !b) return null;
  const range = doc.createRange();
  range.setStart(a.node, a.offset);
  range.setEnd(b.node, b.offset);
  return range;
}

function selectionRange(root: HTMLElement): Range | null {
  const selection = root.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return root.contains(range.commonAncestorContainer) ? range : null;
}

function within(root: HTMLElement, range: Range): boolean {
  return root.contains(range.startContainer) && root.contains(range.endContainer);
}

export function buildCalculationBlock(
  doc: Document,
  result: Extract<CalculationResult, { ok: true }>,
  kind: BlockKind,
  settings: SmartCalculatorSettings,
): HTMLSpanElement {
  const block = doc.createElement('span');
  block.className = `smart-calc-block is-${kind}`;
  block.setAttribute('contenteditable', 'false');
  block.setAttribute('data-smart-calc', 'true');
  block.setAttribute('data-calc-kind', kind);
  block.setAttribute('data-calc-formula', result.displayExpression);
  block.setAttribute('data-calc-result', result.formattedResult);
  block.setAttribute('data-calc-format', settings.insertFormat);
  block.textContent = kind === 'result' ? result.formattedResult : result.displayText;
  return block;
}

/** Puts the block in place of the target; false (nothing changed) when the target lies outside. */
export function insertCalculationBlock(
  composer: HTMLElement,
  result: CalculationResult,
  kind: BlockKind,
  settings: SmartCalculatorSettings,
  target: InsertTarget = {},
): boolean {
  if (!result.ok) return false;
  const doc = composer.ownerDocument;
  let range: Range | null = target.range ?? null;
  if (!range && target.replaceText) range = rangeOfLast(composer, target.replaceText);
  if (!range) range = selectionRange(composer);
  if (!range) {
    range = doc.createRange();
    range.selectNodeContents(composer);
    range.collapse(false);
  }
  if (!within(composer, range)) return false;

  const block = buildCalculationBlock(doc, result, kind, settings);
  const space = doc.createTextNode(' ');
  range.deleteContents();
  range.insertNode(space);
  range.insertNode(block);
  const selection = doc.getSelection();
  if (selection) {
    const caret = doc.createRange();
    caret.setStart(space, 1);
    caret.collapse(true);
    selection.removeAllRanges();
    selection.addRange(caret);
  }
  return true;
}

/** The HTML with every calculation block turned back into its text, for editing a message. */
export function stripCalculationBlocks(html: string): string {
  const text = String(html ?? '');
  if (!/smart-calc|calc-result/.test(text)) return text;
  // A template's content is inert: nothing in it loads or runs while we look at it.
  const template = document.createElement('template');
  template.innerHTML = text;
  for (const block of Array.from(template.content.querySelectorAll(BLOCK_SELECTOR))) {
    block.replaceWith(template.content.ownerDocument.createTextNode(block.textContent ?? ''));
  }
  return template.innerHTML;
}
