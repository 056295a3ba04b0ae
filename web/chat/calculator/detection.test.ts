// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { insertCalculationBlock, stripCalculationBlocks } from './blocks';
import { evaluateCalculation } from './calculation';
import { composerPlainText, findInlineCandidate, selectionCandidate } from './detection';
import { DEFAULT_SETTINGS, type CalculatorMode, type SmartCalculatorSettings } from './settings';

const S = (over: Partial<SmartCalculatorSettings> = {}): SmartCalculatorSettings => ({ ...DEFAULT_SETTINGS, ...over });

function composer(html: string): HTMLElement {
  const el = document.createElement('div');
  el.setAttribute('contenteditable', 'true');
  el.innerHTML = html;
  document.body.replaceChildren(el);
  return el;
}

/** The whole chain of one composer input: text, candidate, evaluation. */
function suggest(text: string, mode: CalculatorMode = 'normal') {
  const candidate = findInlineCandidate(text, S({ mode }));
  if (!candidate) return null;
  const result = evaluateCalculation(candidate.expression, S({ mode }));
  return result.ok ? { candidate, result } : null;
}

describe('composerPlainText', () => {
  it.each([
    ['plain&nbsp;text', 'plain text'],
    ['a<br>b', 'a\nb'],
    ['<br>a', 'a'],
    ['<div>a</div><div>b</div>', 'a\nb\n'],
    ['<div>a<br></div><p>b</p>', 'a\nb\n'],
    ['<ul><li>x</li><li>y</li></ul>z', 'x\ny\nz'],
    ['<blockquote>q</blockquote>1+1=', 'q\n1+1='],
    ['<b>bo</b><i>ld</i>', 'bold'],
    ['a<span class="smart-calc-block" data-smart-calc="true">5</span>2+2=', 'a\n2+2='],
    ['a<span class="calc-result">5</span>b', 'a\nb'],
    ['a<b class="calc-result">5</b>b', 'a5b'],
  ])('%s reads %j', (html, text) => {
    expect(composerPlainText(composer(html))).toBe(text);
  });
});

describe('detection', () => {
  it.each([
    ['2+3=', 'normal', '5', '2+3='],
    ['note\n  7*6 =  ', 'normal', '42', '  7*6 =  '],
    ['итого 2+3=', 'normal', '5', ' 2+3='],
    ['2+3', 'attentive', '5', '2+3'],
    ['  (1+2)*3  ', 'attentive', '9', '(1+2)*3'],
    ['2+3=', 'quiet', '5', '2+3='],
  ])('%j in %s mode suggests %s replacing %j', (text, mode, formatted, replaceText) => {
    const found = suggest(text, mode as CalculatorMode);
    expect(found?.result).toMatchObject({ formattedResult: formatted });
    expect(found?.candidate.replaceText).toBe(replaceText);
  });

  it('reads the last line of a composer whose lines are blocks', () => {
    const text = composerPlainText(composer('<div>итог</div><div>7*6=</div>'));
    expect(suggest(text)?.result.formattedResult).toBe('42');
  });

  it.each([
    ['total 2+3=', 'normal'],
    ['2+3', 'normal'],
    ['2+3', 'quiet'],
    ['2+3=', 'off'],
    ['2х3=', 'normal'],
    ['10\u22123=', 'normal'],
    ['2+3=\nhello', 'attentive'],
    ['hello', 'attentive'],
    ['12=', 'normal'],
    ['a==', 'normal'],
    ['2+3=4', 'attentive'],
  ])('%j in %s mode suggests nothing', (text, mode) => {
    expect(suggest(text, mode as CalculatorMode)).toBeNull();
  });

  it('reads a selection with or without its "="', () => {
    expect(selectionCandidate(' 2*4 ')).toEqual({
      expression: '2*4=',
      replaceText: '2*4',
      explicitEquals: false,
      source: 'selection',
    });
    expect(selectionCandidate('2*4=')).toMatchObject({ expression: '2*4=', explicitEquals: true });
    expect(selectionCandidate('  ')).toBeNull();
    expect(selectionCandidate('word')).toBeNull();
  });
});

describe('calculation blocks', () => {
  const result = (text: string, settings = S()) => evaluateCalculation(text, settings);

  it('replaces the last occurrence of the expression, across text nodes', () => {
    const el = composer('2+3= and <b>2+</b>3=');
    expect(insertCalculationBlock(el, result('2+3='), 'result', S(), { replaceText: '2+3=' })).toBe(true);
    expect(el.innerHTML).toBe(
      '2+3= and <b></b><span class="smart-calc-block is-result" contenteditable="false" data-smart-calc="true"' +
        ' data-calc-kind="result" data-calc-formula="2+3" data-calc-result="5" data-calc-format="equals">5</span> ',
    );
    const caret = document.getSelection()?.getRangeAt(0);
    expect(caret?.collapsed).toBe(true);
    expect(caret?.startContainer.nodeValue).toBe(' ');
    expect(caret?.startOffset).toBe(1);
  });

  it('writes the whole calculation for the strip and the floating window', () => {
    const el = composer('итого 2+3=');
    insertCalculationBlock(el, result('2+3'), 'block', S(), { replaceText: ' 2+3=' });
    expect(el.textContent).toBe('итого2+3 = 5 ');
    const floating = composer('x');
    insertCalculationBlock(floating, result('7*6', S({ insertFormat: 'arrow' })), 'formula', S({ insertFormat: 'arrow' }));
    expect(floating.lastElementChild?.className).toBe('smart-calc-block is-formula');
    expect(floating.textContent).toBe('x7*6 → 42 ');
  });

  it('keeps a formula as text and leaves earlier blocks alone', () => {
    const el = composer('<span class="smart-calc-block" data-smart-calc="true">1+1=2</span>1+1=');
    const evil = '<img src=x onerror=alert(1)>';
    const r = { ...result('1+1'), displayExpression: evil, displayText: `${evil} = 2` } as ReturnType<typeof result>;
    expect(insertCalculationBlock(el, r, 'block', S(), { replaceText: '1+1=' })).toBe(true);
    expect(el.querySelectorAll('img')).toHaveLength(0);
    expect(el.firstElementChild?.textContent).toBe('1+1=2');
    expect(el.children[1].textContent).toBe(`${evil} = 2`);
    expect(el.children[1].getAttribute('data-calc-formula')).toBe(evil);
  });

  it('inserts at the given range, and nothing for a range or a failure outside the composer', () => {
    const el = composer('ab');
    const range = document.createRange();
    range.setStart(el.firstChild as Text, 1);
    range.setEnd(el.firstChild as Text, 1);
    expect(insertCalculationBlock(el, result('1+1'), 'result', S(), { range })).toBe(true);
    expect(el.textContent).toBe('a2 b');

    const outside = document.createElement('p');
    outside.textContent = 'elsewhere';
    document.body.append(outside);
    const away = document.createRange();
    away.selectNodeContents(outside);
    expect(insertCalculationBlock(el, result('1+1'), 'result', S(), { range: away })).toBe(false);
    expect(outside.textContent).toBe('elsewhere');
    expect(insertCalculationBlock(el, result('x+1'), 'result', S())).toBe(false);
  });

  it('falls back to the end of the composer when the text is gone and nothing is selected', () => {
    const el = composer('hello');
    document.getSelection()?.removeAllRanges();
    expect(insertCalculationBlock(el, result('2*2'), 'result', S(), { replaceText: '9*9=' })).toBe(true);
    expect(el.textContent).toBe('hello4 ');
  });

  it('turns blocks back into text without running anything in the HTML', () => {
    (globalThis as Record<string, unknown>).__ran = 0;
    const html =
      '<p>a <span class="smart-calc-block is-result" data-smart-calc="true">5</span> b' +
      '<span data-smart-calc="true">2+3 = 5</span><span class="calc-result">&lt;7&gt;</span>' +
      '<img src="x" onerror="globalThis.__ran=1"></p>';
    expect(stripCalculationBlocks(html)).toBe('<p>a 5 b2+3 = 5&lt;7&gt;<img src="x" onerror="globalThis.__ran=1"></p>');
    expect((globalThis as Record<string, unknown>).__ran).toBe(0);
    expect(stripCalculationBlocks('')).toBe('');
  });
});
