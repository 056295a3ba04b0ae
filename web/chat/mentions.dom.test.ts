// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { toDisplayHtml, toStoredHtml } from './composer';
import { insertMention, MENTION_STYLE } from './mentions';

const ann = { username: 'ann', role: 'member' };
const bob = { username: 'bob', game_nickname: 'Боб', role: 'admin' };
const mark = (name: string, label: string) => `<span class="quote-username" data-username="${name}" style="${MENTION_STYLE}">@${label}</span>`;

let editor: HTMLElement;
beforeEach(() => {
  document.body.innerHTML = '<div class="content-editor" contenteditable="true"></div>';
  editor = document.querySelector('.content-editor')!;
});

/** What a keystroke does: text at the caret, the caret after it. */
function type(text: string) {
  const range = window.getSelection()!.getRangeAt(0);
  const node = document.createTextNode(text);
  range.insertNode(node);
  range.setStartAfter(node);
  range.collapse(true);
}

describe('a mention in the composer', () => {
  it('is one chip the caret stays out of: typing goes on after it in plain text', () => {
    editor.innerHTML = 'привет ';
    insertMention(editor, ann);
    const chip = editor.querySelector('.quote-username')!;
    expect(chip.getAttribute('contenteditable')).toBe('false');
    const caret = window.getSelection()!.getRangeAt(0);
    expect(chip.contains(caret.startContainer)).toBe(false);
    type('как дела');
    expect(chip.textContent).toBe('@ann (Участник)');
    // The stored form carries the plain mark, the text outside it.
    expect(toStoredHtml(editor.innerHTML, 'http://h')).toBe(`привет ${mark('ann', 'ann (Участник)')} как дела`);
  });

  it.each([
    ['at the end of an empty composer', '', null],
    ['with the caret inside an older plain mark', `${mark('ann', 'ann (Участник)')}`, '.quote-username'],
  ])('%s, the chip lands after what is there', (_label, html, caretIn) => {
    editor.innerHTML = html;
    if (caretIn) {
      const range = document.createRange();
      range.selectNodeContents(editor.querySelector(caretIn)!.firstChild!);
      range.collapse(false);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    }
    insertMention(editor, bob);
    type('!');
    const stored = toStoredHtml(editor.innerHTML, 'http://h');
    expect(stored).toBe(`${html}${mark('bob', 'Боб (Админ)')} !`);
  });

  it('a restored draft shows its marks as chips again', () => {
    const stored = `${mark('ann', 'ann (Участник)')} текст`;
    const shown = toDisplayHtml(stored, 'http://h');
    expect(shown).toContain('contenteditable="false">@ann');
    expect(toStoredHtml(shown, 'http://h')).toBe(stored);
  });
});

describe('the composer placeholder', async () => {
  const { clearEmptyEditor } = await import('./composer');
  it.each([
    ['a leftover line break', '<br>', ''],
    ['an empty paragraph', '<p><br></p>', ''],
    ['a zero-width space', '<span>\u200b</span>', ''],
    ['a custom emoji', '<img class="custom-emoji" src="/uploads/e.png">', '<img class="custom-emoji" src="/uploads/e.png">'],
    ['typed spaces', '  ', '  '],
    ['text', 'а<br>', 'а<br>'],
  ])('%s: the editor keeps %j', (_label, html, left) => {
    editor.innerHTML = html;
    clearEmptyEditor(editor);
    expect(editor.innerHTML).toBe(left);
    // The placeholder's rule is ":empty".
    if (left === '') expect(editor.matches(':empty')).toBe(true);
  });
});
