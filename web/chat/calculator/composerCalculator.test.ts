// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { calculatorTitle, ComposerCalculator, type CalculatorGate } from './composerCalculator';
import { floatingHistoryPick, pushHistory } from './floating';
import { DEFAULT_SETTINGS, SETTINGS_KEY } from './settings';

function setup(html = '', gate: Partial<CalculatorGate> = {}) {
  const editor = document.createElement('div');
  editor.setAttribute('contenteditable', 'true');
  editor.innerHTML = html;
  document.body.replaceChildren(editor);
  const typing = vi.fn();
  const check = vi.fn(async () => true);
  const calc = new ComposerCalculator({
    editor: () => editor,
    gate: {
      blocked: () => false,
      owner: () => false,
      check,
      button: (title) => ({ className: '', disabled: false, title }),
      ...gate,
    },
    typing,
    composerChanged: vi.fn(),
    changed: vi.fn(),
  });
  calc.load();
  return { editor, calc, typing, check: gate.check ?? check };
}

function select(node: Node, from: number, to: number) {
  const range = document.createRange();
  range.setStart(node, from);
  range.setEnd(node, to);
  const selection = document.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
}

const equalsKey = (extra: KeyboardEventInit = {}) => new KeyboardEvent('keydown', { key: '=', cancelable: true, ...extra });

beforeEach(() => localStorage.clear());

describe('the composer calculator', () => {
  it('suggests from the last line and puts the result in its place', async () => {
    const { editor, calc, typing } = setup('сумма 2+3=');
    calc.detect();
    expect(calc.suggestion?.result.displayText).toBe('2+3 = 5');
    expect(await calc.insertSuggestion('result')).toBe(true);
    expect(editor.textContent).toBe('сумма5 ');
    expect(calc.suggestion).toBeNull();
    expect(typing).toHaveBeenCalledTimes(1);
  });

  it('takes "=" on a selection that evaluates, and only then', () => {
    const { editor, calc, typing } = setup('цена 12*3 штук');
    const text = editor.firstChild as Text;
    select(text, 5, 9);
    const key = equalsKey();
    expect(calc.keydown(key)).toBe(true);
    expect(key.defaultPrevented).toBe(true);
    expect(calc.suggestion?.result.formattedResult).toBe('36');
    expect(typing).toHaveBeenCalledTimes(1);

    select(text, 0, 4);
    expect(calc.keydown(equalsKey())).toBe(false);
    expect(calc.keydown(equalsKey({ ctrlKey: true }))).toBe(false);
    select(text, 5, 5);
    expect(calc.keydown(equalsKey())).toBe(false);
  });

  it('inserts over the saved selection even after the caret moved', async () => {
    const { editor, calc } = setup('a 2*4 b');
    const text = editor.firstChild as Text;
    select(text, 2, 5);
    calc.keydown(equalsKey());
    select(text, 0, 0);
    await calc.insertSuggestion('block');
    expect(editor.textContent).toBe('a 2*4 = 8  b');
  });

  it('follows the room rule: a blocked tool swallows "=" and suggests nothing to a member', async () => {
    const check = vi.fn(async () => false);
    const member = setup('2+3=', { blocked: () => true, check });
    member.calc.detect();
    expect(member.calc.suggestion).toBeNull();
    const key = equalsKey();
    expect(member.calc.keydown(key)).toBe(true);
    expect(key.defaultPrevented).toBe(true);
    expect(check).toHaveBeenCalledTimes(1);
    await member.calc.press();
    await member.calc.openMenu(100, 100, 1000, 800);
    expect(member.calc.settings.mode).toBe('normal');
    expect(member.calc.menu).toBeNull();

    const owner = setup('2+3=', { blocked: () => true, owner: () => true, check: async () => false });
    owner.calc.detect();
    expect(owner.calc.suggestion).not.toBeNull();
    expect(await owner.calc.insertSuggestion('result')).toBe(false);
    expect(owner.editor.textContent).toBe('2+3=');
  });

  it('toggles and saves the mode from the button, back to the last active one', async () => {
    const { calc } = setup('2+3');
    calc.setMode('attentive');
    expect(calc.suggestion?.result.formattedResult).toBe('5');
    await calc.press();
    expect(calc.settings.mode).toBe('off');
    expect(calc.suggestion).toBeNull();
    expect(calc.title()).toBe('Калькулятор выключен. ЛКМ включит, ПКМ откроет меню');
    expect(calc.keydown(equalsKey())).toBe(false);
    await calc.press();
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ mode: 'attentive', lastActiveMode: 'attentive' });
    expect(calc.title()).toBe('Калькулятор: Внимательный. ЛКМ выключит, ПКМ откроет меню');
  });

  it.each([
    [[500, 300], [500, 300]],
    [[990, 790], [682, 462]],
    [[-20, 2], [8, 8]],
  ])('opens the menu at %j as %j in a 1000 by 800 window', async ([x, y], expected) => {
    const { calc } = setup();
    await calc.openMenu(x, y, 1000, 800);
    expect(calc.menu).toEqual({ x: expected[0], y: expected[1] });
  });

  it('keeps the menu at 8 in a window too small for it', async () => {
    const { calc } = setup();
    await calc.openMenu(100, 100, 200, 200);
    expect(calc.menu).toEqual({ x: 8, y: 8 });
  });

  it('titles the button by mode', () => {
    expect(calculatorTitle({ ...DEFAULT_SETTINGS, mode: 'quiet' })).toBe('Калькулятор: Тихий. ЛКМ выключит, ПКМ откроет меню');
  });
});

describe('the floating history', () => {
  it('keeps the newest six and gives back what follows the last sign', () => {
    let history: string[] = [];
    for (let i = 1; i <= 8; i++) history = pushHistory(history, `${i}+1 = ${i + 1}`);
    expect(history).toEqual(['8+1 = 9', '7+1 = 8', '6+1 = 7', '5+1 = 6', '4+1 = 5', '3+1 = 4']);
    expect(floatingHistoryPick('2*3 → 6')).toBe('6');
    expect(floatingHistoryPick('a = b = 7')).toBe('7');
    expect(floatingHistoryPick('2+3 =')).toBe('2+3 =');
    expect(floatingHistoryPick('plain')).toBe('plain');
  });
});
