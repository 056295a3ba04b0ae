// The sanitiser walks the parsed tree with a NodeIterator while it removes nodes; happy-dom's
// iterator stops at a removed node, so DOMPurify is tried here under jsdom, as in a browser.
// @vitest-environment jsdom
// @vitest-environment-options {"url": "http://127.0.0.1:1420/guides/11"}
import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import DOMPurify from 'dompurify';
import { listPreviewSource } from './documents/documentState';
import { editorExtensions } from './editor/extensions';
import { isVerbatimMarkup, sanitizeDocumentFragment, sanitizeDocumentHtml, sanitizeHtml } from './sanitize';

const ORIGIN = 'http://127.0.0.1:1420';
const YT = 'https://www.youtube-nocookie.com/embed/ok';
const VK = '/embed/vk-post?owner_id=-1&amp;post_id=2&amp;hash=h';
const block = (provider: string, frame: string) => `<div data-cv-article-html-embed="1" data-provider="${provider}"><div>${frame}</div></div>`;

/** What a browser would build from the cleaned HTML: the nodes the view inserts. */
function view(html: string): HTMLElement {
  const box = document.createElement('div');
  box.append(sanitizeDocumentFragment(html));
  return box;
}

const frames = (box: HTMLElement) => [...box.querySelectorAll('iframe')].map((f) => [f.getAttribute('src'), f.getAttribute('sandbox')]);

describe('document HTML: what may run or frame never survives', () => {
  // [name, input, a pattern the result must not hold, the frames left as [src, sandbox]]
  const cases: Array<[string, string, RegExp | null, Array<[string, string | null]>]> = [
    ['script element', '<p>a<script>window.x=1</script></p>', /<script|window\.x/, []],
    ['script inside svg', '<svg><script>window.x=1</script></svg><p>t</p>', /<script|<svg/, []],
    ['onerror on a picture', '<img src="x" onerror="window.x=1">', /onerror/, []],
    ['handlers on text', '<p onclick="a()" onmouseover="b()" style="color: red">t</p>', /onclick|onmouseover/, []],
    ['javascript: link', '<a href="javascript:window.x=1">l</a>', /javascript/i, []],
    ['javascript: link in odd case and entities', '<a href=" JaVa&#115;cript:window.x=1">l</a>', /javascript|href/i, []],
    ['data: link', '<a href="data:text/html,&lt;script&gt;x()&lt;/script&gt;">l</a>', /href/, []],
    ['javascript: picture', '<img src="javascript:window.x=1">', /javascript/i, []],
    ['mutation through noscript', '<noscript><p title="</noscript><img src=x onerror=window.x=1>">', /onerror/, []],
    ['forms, objects and styles', '<form action="https://evil.example/"><input name="p"><button>b</button></form><object data="x"></object><embed src="x"><style>*{}</style>', /<form|<input|<button|<object|<embed|<style|evil/, []],
    ['base, meta and link', '<base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example/"><link rel="stylesheet" href="https://evil.example/s.css"><p>t</p>', /evil/, []],
    ['a frame outside an embed block', `<iframe src="${YT}"></iframe>`, /<iframe/, []],
    ['srcdoc on an allowed frame', block('youtube', `<iframe src="${YT}" srcdoc="<script>parent.x=1</script>"></iframe>`), /srcdoc|parent\.x/, [[YT, null]]],
    ['a foreign host', block('youtube', '<iframe src="https://evil.example/embed/x"></iframe>'), /evil/, []],
    ['a host that only starts like the provider', block('youtube', '<iframe src="https://www.youtube-nocookie.com.evil.example/embed/x"></iframe>'), /evil/, []],
    ['plain http on the provider', block('youtube', '<iframe src="http://www.youtube-nocookie.com/embed/x"></iframe>'), /<iframe/, []],
    ['credentials in the address', block('rutube', '<iframe src="https://user@rutube.ru/play/embed/x/"></iframe>'), /<iframe/, []],
    ['another provider\'s host', block('rutube', `<iframe src="${YT}"></iframe>`), /<iframe/, []],
    ['a javascript: frame', block('vk_video', '<iframe src="javascript:parent.x=1"></iframe>'), /javascript/, []],
    ['a VK post page on another origin', block('vk_post', '<iframe src="https://evil.example/embed/vk-post?owner_id=1"></iframe>'), /evil/, []],
    ['a VK post frame given same-origin rights', block('vk_post', `<iframe src="${VK}" sandbox="allow-same-origin allow-scripts"></iframe>`), /allow-same-origin/, [[`${ORIGIN}/embed/vk-post?owner_id=-1&post_id=2&hash=h`.replace(ORIGIN, ''), 'allow-scripts allow-popups allow-popups-to-escape-sandbox']]],
    ['the own page under another path', block('vk_post', '<iframe src="/embed/vk-post/../../chat"></iframe>'), /<iframe/, []],
    ['a provider\'s player', block('yandex_music', '<iframe src="https://music.yandex.ru/iframe/album/1/track/2"></iframe>'), null, [['https://music.yandex.ru/iframe/album/1/track/2', null]]],
  ];

  it.each(cases)('%s', (_name, input, forbidden, expectedFrames) => {
    const html = sanitizeDocumentHtml(input);
    if (forbidden) expect(html).not.toMatch(forbidden);
    const box = view(input);
    // The view inserts nodes, not the string: both paths must agree.
    expect(box.innerHTML).toBe(html);
    expect(frames(box)).toEqual(expectedFrames);
    expect(box.querySelector('[srcdoc], script, form, object, embed, style')).toBeNull();
    for (const el of box.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith('on'), `${el.tagName} ${attr}`).toBe(false);
    }
  });

  it('links keep http(s) addresses and always open without an opener', () => {
    const box = view('<a href="https://example.org/a" target="_blank">a</a><a href="mailto:x@example.org">m</a><a href="/chat" rel="opener">r</a>');
    expect([...box.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.getAttribute('rel')])).toEqual([
      ['https://example.org/a', 'noopener noreferrer'],
      [null, 'noopener noreferrer'],
      [null, 'noopener noreferrer'],
    ]);
  });

  it('non-text input and empty text give nothing', () => {
    for (const value of [null, undefined, 42, {}, '']) {
      expect(sanitizeDocumentHtml(value)).toBe('');
      expect(sanitizeDocumentFragment(value).childNodes.length).toBe(0);
    }
  });
});

describe('document HTML: what the editor writes stays', () => {
  let editor: Editor | null = null;
  afterEach(() => editor?.destroy());

  it('formatting, pictures, links, mentions and both media blocks come out unchanged', () => {
    const source = [
      '<h1 style="text-align: center">Заголовок</h1><h2>Два</h2><h3>Три</h3>',
      '<p style="text-align: justify"><strong>ж</strong> <em>к</em> <u>п</u> <s>з</s> <code>c</code>',
      '<span style="font-size: 20px; font-family: \'PT Sans\', sans-serif; color: #ff6600">стиль</span><br>строка</p>',
      '<pre><code>код</code></pre><ul><li><p>один</p></li></ul><ol start="3"><li><p>три</p></li></ol>',
      '<blockquote><p>цитата</p></blockquote><hr>',
      '<p><a href="https://example.org/" target="_blank">ссылка</a> <span class="mention" data-type="mention" data-id="ann" data-label="ann">@ann</span></p>',
      '<img src="data:image/png;base64,iVBORw0KGgo=" alt="Карта" data-align="right" width="120">',
      '<img src="https://example.org/p.png">',
      '<div data-cv-article-html-embed="1" data-provider="youtube" data-source-url="https://www.youtube.com/watch?v=ok" data-embed-url="https://www.youtube-nocookie.com/embed/ok" data-title="YouTube · ok" data-width="420" data-align="right"></div>',
      '<div data-cv-article-html-embed="1" data-provider="vk_post" data-source-url="https://vk.com/wall-1_2" data-embed-url="/embed/vk-post?owner_id=-1&amp;post_id=2&amp;hash=h" data-height="500" data-align="center"></div>',
      '<div data-cv-article-html-embed="1" data-provider="vk_video" data-title="Без адреса"></div>',
      '<div data-cv-article-link-preview="1" data-url="https://example.org/a" data-title="Статья" data-description="Описание" data-site-name="Example" data-image-url="https://example.org/i.png" data-icon-url="https://example.org/f.ico" data-align="justify"></div>',
    ].join('');
    editor = new Editor({ extensions: editorExtensions(''), content: source, editable: false });
    const html = editor.getHTML();
    // The fixture reached the editor whole: otherwise "unchanged" proves little.
    for (const part of ['<iframe src="https://www.youtube-nocookie.com/embed/ok"', '/embed/vk-post?owner_id=-1', 'class="mention"', 'data-align="right"', 'text-align: justify', 'font-family', 'data-cv-article-link-preview', '<ol start="3"']) {
      expect(html).toContain(part);
    }
    // Only the editor's link gains its rel and the VK post frame its sandbox; nothing else moves.
    const expected = html
      .replace('<a target="_blank" href="https://example.org/">', '<a target="_blank" href="https://example.org/" rel="noopener noreferrer">')
      .replace(/(<iframe src="\/embed\/vk-post[^>]*)>/, '$1 sandbox="allow-scripts allow-popups allow-popups-to-escape-sandbox">');
    expect(expected).not.toBe(html);
    expect(sanitizeDocumentHtml(html)).toBe(expected);
    expect(view(html).innerHTML).toBe(expected);
  });
});

describe('message HTML', () => {
  const cases: Array<[string, string, string]> = [
    ['script', 'a<script>window.x=1</script>', 'a'],
    ['onerror', '<img src="x" onerror="window.x=1">', '<img src="x">'],
    ['javascript: link', '<a href="javascript:window.x=1">l</a>', '<a rel="noopener noreferrer" class="external-link">l</a>'],
    ['frames and forms', `<iframe src="${YT}"></iframe><form><input></form><style>*{}</style>t`, 't'],
    ['a link keeps its address and target', '<a href="https://example.org/" target="_blank">l</a>', '<a href="https://example.org/" target="_blank" rel="noopener noreferrer" class="external-link">l</a>'],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(sanitizeHtml(input)).toBe(expected);
    // A memoised answer is the same answer.
    expect(sanitizeHtml(input)).toBe(expected);
  });
});

describe('message HTML answered without parsing it', () => {
  // [name, input, taken as written]: what is taken must be what the sanitiser answers for it;
  // everything else (attributes, other tags, text the parser rewrites, crossed or open tags) is
  // left to the sanitiser.
  const cases: Array<[string, string, boolean]> = [
    ['a paragraph', '<p>Пачка 1</p>', true],
    ['lines and marks', '<div>а<br><b>ж</b> <i>к</i> <u>п</u> <s>з</s> <strike>з</strike> <em>е</em> <strong>с</strong> <code>c</code></div><div><br></div>', true],
    ['text around blocks, a paragraph in a block, white space first', '\n  a<p>b</p><div><p>c</p><div>d</div></div> e 😀', true],
    ['plain text', 'просто текст', true],
    ['an entity', '<p>a &amp; b</p>', false],
    ['a bare ampersand', '<p>a & b</p>', false],
    ['a closing angle', '<p>a > b</p>', false],
    ['a no-break space', '<p>a\u00a0b</p>', false],
    ['a carriage return', '<p>a\r\nb</p>', false],
    ['a NUL', '<p>a\0b</p>', false],
    ['a lone surrogate', '<p>a\ud800b</p>', false],
    ['an attribute', '<p class="x">a</p>', false],
    ['a handler', '<b onclick="x()">a</b>', false],
    ['capital tags', '<P>a</P>', false],
    ['a block inside a paragraph', '<p>a<div>b</div></p>', false],
    ['a paragraph inside a paragraph', '<p>a<p>b</p></p>', false],
    ['a block inside a mark', '<b><p>a</p></b>', false],
    ['crossed marks', '<b><i>a</b></i>', false],
    ['an open tag', '<p>a', false],
    ['a stray closing tag', 'a</p>', false],
    ['a closed line break', '<br></br>', false],
    ['a self-closing line break', 'a<br/>b', false],
    ['a comment', '<p>a<!-- b --></p>', false],
    ['a script', '<p>a</p><script>window.x=1</script>', false],
    ['another tag', '<span>a</span>', false],
    ['a link', '<a href="javascript:x()">a</a>', false],
  ];
  it.each(cases)('%s', (_name, input, verbatim) => {
    expect(isVerbatimMarkup(input)).toBe(verbatim);
    if (!verbatim) return;
    expect(DOMPurify.sanitize(input)).toBe(input);
    expect(sanitizeHtml(input)).toBe(input);
  });

  it('a script or a handler never passes, whatever surrounds it', () => {
    for (const input of ['<p>a</p><script>window.x=1</script>', '<p><b onclick="x()">a</b></p>', '<div><img src=x onerror=x()></div>']) {
      expect(sanitizeHtml(input)).not.toMatch(/script|onclick|onerror/);
    }
  });
});

describe('the guide list preview', () => {
  // The first 200 characters of the stored HTML: wherever they end, the card shows text and "...".
  const pad = (html: string, at: number) => 'x'.repeat(at) + html;
  const cases: Array<[string, string, string]> = [
    ['inside a text', '<p>' + 'а'.repeat(300) + '</p>', `<p>${'а'.repeat(197)}...</p>`],
    ['inside a nested element', '<p><strong>' + 'б'.repeat(300) + '</strong></p>', `<p><strong>${'б'.repeat(189)}...</strong></p>`],
    ['inside an attribute value', pad('<span style="color: #ff6600">цвет</span>', 180), `${'x'.repeat(180)}...`],
    ['inside a tag name', pad('<strong>ж</strong>', 197), `${'x'.repeat(197)}...`],
    ['inside a picture\'s data address', pad('<img src="data:image/png;base64,' + 'A'.repeat(400) + '">', 20), `${'x'.repeat(20)}...`],
    ['short enough', '<p>коротко</p>', '<p>коротко</p>...'],
  ];
  it.each(cases)('%s', (_name, html, expected) => {
    expect(sanitizeDocumentHtml(listPreviewSource(html))).toBe(expected);
  });
});
