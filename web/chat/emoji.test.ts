// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { EmojiCatalogue, expandMarkdownPictures, isEmojiOnly, sizeUploadPictures, UNICODE_EMOJIS, type CustomEmoji } from './emoji';
import { insertMention, installQuoteUsernameClicks, mentionHtml, quotedUsername } from './mentions';
import { quietLog } from './testing/fakeSocket';

const ORIGIN = 'http://svc:3000';
const catalogue: CustomEmoji[] = [
  { id: 1, name: 'corvin', file_url: '/uploads/emojis/corvin.svg', size_only: 0, size_with_text: 24 },
];
const view = (emojiScale = 100) => ({ origin: ORIGIN, catalogue, emojiScale });
// The sanitiser between the two steps runs in the browser tests (happy-dom's DOM does not carry it).
function drawn(content: string, scale = 100) {
  const box = document.createElement('template');
  const emojiOnly = isEmojiOnly(content);
  box.innerHTML = expandMarkdownPictures(content, view(scale), emojiOnly);
  sizeUploadPictures(box.content, view(scale), emojiOnly);
  return box.content;
}
const sizeOf = (content: string, scale = 100) => drawn(content, scale).querySelector('img')?.getAttribute('style');

describe('emoji-only messages', () => {
  it.each([
    ['🔥🔥', true],
    ['<p>🔥 🔥</p>', true],
    ['🔥 огонь', false],
    ['👨‍👩‍👧‍👦', true],
    ['❤️✨', true],
    ['🇷🇺', true],
    ['👍🏽', true],
    ['1️⃣', false],
    ['<img class="custom-emoji" src="/uploads/emojis/corvin.svg"> 😀', true],
    ['![corvin](/uploads/emojis/corvin.svg)', true],
    ['', false],
    ['<p>&nbsp;</p>', true],
  ])('%j → %s', (content, expected) => expect(isEmojiOnly(content)).toBe(expected));

  it('the picker holds the 104 emojis, first and last in place', () => {
    expect(UNICODE_EMOJIS).toHaveLength(104);
    expect([UNICODE_EMOJIS[0], UNICODE_EMOJIS[103]]).toEqual(['😀', '💯']);
  });
});

describe('drawing custom emojis', () => {
  it.each([
    ['emoji-only, size_only 0 reads as 64', '<img src="/uploads/emojis/corvin.svg">', 100, 'width:64px;height:64px'],
    ['with text, the entry\'s size', 'привет <img src="/uploads/emojis/corvin.svg">', 100, 'width:24px;height:24px'],
    ['300 % holds at 100 px', '<img src="/uploads/emojis/corvin.svg">', 300, 'width:100px;height:100px'],
    ['10 % of an unknown 28 px picture holds at 10 px', 'т <img src="/uploads/x.png">', 10, 'width:10px;height:10px'],
  ])('%s', (_name, content, scale, style) => {
    expect(sizeOf(content, scale)).toBe(style);
  });

  it('a markdown picture becomes a sized picture with the origin; its name stays an attribute', () => {
    const hostile = drawn('![a" onerror="alert(1)](/uploads/emojis/corvin.svg)').querySelector('img')!;
    expect(hostile.getAttributeNames().sort()).toEqual(['alt', 'src', 'style', 'title']);
    expect(hostile.getAttribute('alt')).toBe('a" onerror="alert(1)');
    const img = drawn('![corvin](/uploads/emojis/corvin.svg)').querySelector('img')!;
    expect([img.getAttribute('src'), img.getAttribute('alt'), img.getAttribute('title')]).toEqual([`${ORIGIN}/uploads/emojis/corvin.svg`, 'corvin', ':corvin:']);
  });

  it('pictures elsewhere are left alone', () => {
    expect(drawn('<img src="https://x.test/a.png" style="width:1px">').querySelector('img')!.getAttribute('style')).toBe('width:1px');
  });

  it('the catalogue follows its frames; "renamed" changes nothing', () => {
    const c = new EmojiCatalogue(() => {}, quietLog);
    c.replace([{ id: 1, name: 'a', file_url: '/uploads/a.png' }]);
    c.update({ type: 'emoji_update', action: 'added', emoji: { id: 2, name: 'b', file_url: '/uploads/b.png', size_only: 50 } });
    c.update({ type: 'emoji_update', action: 'renamed', emoji: { id: 1, name: 'z', file_url: '/uploads/a.png' } });
    c.settings({ type: 'emoji_settings_update', emoji_id: 2, size_with_text: 20 });
    c.update({ type: 'emoji_update', action: 'removed', emoji: { id: 1 } });
    expect(c.entries).toEqual([{ id: 2, name: 'b', file_url: '/uploads/b.png', size_only: 50, size_with_text: 20 }]);
  });
});

describe('mentions', () => {
  const user = { id: 4, username: 'o\'neil "x"', real_name: '<b>Иван</b>', game_nickname: 'Кормчий', role: 'moderator', custom_title: '' };

  it('escapes the label and URI-encodes the name', () => {
    const html = mentionHtml(user);
    expect(html).toContain('>@&lt;b&gt;Иван&lt;/b&gt; [Кормчий] (Модератор)</span> ');
    const box = document.createElement('div');
    box.innerHTML = html;
    const mark = box.querySelector('.quote-username')!;
    expect(quotedUsername(mark)).toBe('o\'neil "x"');
    expect(box.querySelector('b')).toBeNull();
  });

  it.each([
    ['%E0%A4%A', null],
    ['', null],
    ['ivan%20', 'ivan'],
  ])('data-username %j opens %j', (raw, expected) => {
    const mark = document.createElement('span');
    mark.setAttribute('data-username', raw);
    expect(quotedUsername(mark)).toBe(expected);
  });

  it('a click on a mark opens the card; the mark goes in at the caret or at the end', () => {
    const editor = document.createElement('div');
    editor.contentEditable = 'true';
    editor.innerHTML = 'текст';
    document.body.append(editor);
    const open = vi.fn();
    const stop = installQuoteUsernameClicks(editor, open);
    insertMention(editor, { username: 'ivan', role: 'member' });
    expect(editor.innerHTML.startsWith('текст')).toBe(true);
    (editor.querySelector('.quote-username') as HTMLElement).click();
    expect(open).toHaveBeenCalledWith('ivan');
    stop();
    editor.remove();
  });
});
