// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_CHAT_HOTKEYS } from '$shell/chatHotkeys';
import { applyFormat, formatTooltip, runFormatHotkey } from './composerFormat';

function fieldWith(html: string, select: (field: HTMLElement) => Range): HTMLElement {
  const field = document.createElement('div');
  field.contentEditable = 'true';
  field.innerHTML = html;
  document.body.appendChild(field);
  const selection = window.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(select(field));
  return field;
}

const wholeText = (field: HTMLElement) => {
  const range = document.createRange();
  range.selectNodeContents(field.querySelector('span') ?? field);
  return range;
};

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('format button tooltips', () => {
  it.each([
    ['bold', {}, 'Жирный (не назначено)'],
    ['bold', { bold: 'Ctrl+KeyB' }, 'Жирный (Ctrl+B)'],
    ['strike', { strikethrough: 'Ctrl+Shift+KeyX' }, 'Зачёркнутый (Ctrl+Shift+X)'],
    ['quote', { quote: 'Alt+KeyQ' }, 'Цитата (Alt+Q)'],
    ['internal_link', { bold: 'Ctrl+KeyB' }, 'Внутренняя ссылка (выделить текст + нажать)'],
    ['external_link', {}, 'Открыть URL в браузере'],
  ] as const)('%s with %o reads %s', (tool, keys, title) => {
    expect(formatTooltip(tool, { ...DEFAULT_CHAT_HOTKEYS, ...keys })).toBe(title);
  });
});

describe('format commands on the field', () => {
  it('asks the gate for the tool and leaves the field alone when refused', async () => {
    const field = fieldWith('<span>цитата</span>', wholeText);
    const gate = vi.fn(async () => false);
    expect(await runFormatHotkey('quote', gate, () => field, { openOutside: vi.fn() })).toBe(false);
    expect(gate).toHaveBeenCalledWith('quote');
    expect(field.innerHTML).toBe('<span>цитата</span>');
  });

  it('wraps the selection in a quote block and unwraps it on the second run', () => {
    const field = fieldWith('до <span>цитата</span> после', wholeText);
    expect(applyFormat('quote', field, { openOutside: vi.fn() })).toBe(true);
    const quote = field.querySelector('blockquote.chat-quote');
    expect(quote?.textContent).toBe('цитата');
    expect(field.textContent).toBe('до цитата после');
    applyFormat('quote', field, { openOutside: vi.fn() });
    expect(field.querySelector('blockquote')).toBeNull();
    expect(field.textContent).toBe('до цитата после');
  });

  it('acts only on a selection inside the field', () => {
    const outside = document.createElement('p');
    outside.innerHTML = '<span>чужой текст</span>';
    document.body.appendChild(outside);
    const field = fieldWith('', () => wholeText(outside));
    expect(applyFormat('quote', field, { openOutside: vi.fn() })).toBe(false);
    expect(outside.querySelector('blockquote')).toBeNull();
  });

  it.each([
    ['https://example.org/путь', 'https://example.org/%D0%BF%D1%83%D1%82%D1%8C'],
    ['javascript:alert(1)', null],
    ['просто слова', null],
  ])('the external link opens %s only when it is http(s)', (text, opened) => {
    const field = fieldWith(`<span>${text}</span>`, wholeText);
    const openOutside = vi.fn();
    expect(applyFormat('external_link', field, { openOutside })).toBe(opened !== null);
    expect(openOutside.mock.calls).toEqual(opened ? [[opened]] : []);
  });
});
