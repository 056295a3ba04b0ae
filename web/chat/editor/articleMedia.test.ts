// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { articleMediaNodeStyle, frameStyle, frameWrapperStyle, readHtmlEmbedAttrs, type HtmlEmbedAttrs } from './articleMediaHtml';
import { editorExtensions } from './extensions';

const embed = (over: Partial<HtmlEmbedAttrs> = {}): HtmlEmbedAttrs => ({
  provider: 'youtube',
  sourceUrl: null,
  embedUrl: null,
  title: null,
  description: null,
  previewImageUrl: null,
  width: null,
  height: null,
  align: 'left',
  ...over,
});

describe('media block layout', () => {
  it('widths: at least 140 px, 300 px by default, full width when justified', () => {
    expect(articleMediaNodeStyle('center', 100, 'html')).toContain('width:min(100%, 140px);');
    expect(articleMediaNodeStyle('left', 500, 'preview')).toContain('float:left;');
    expect(articleMediaNodeStyle('left', 500, 'preview')).toContain('width:min(100%, 500px);');
    expect(articleMediaNodeStyle('right', null, 'html')).toContain('width:min(100%, 300px);');
    expect(articleMediaNodeStyle('right', null, 'preview')).toContain('max-width:min(100%, 300px);width:auto;');
    expect(articleMediaNodeStyle('justify', 500, 'html')).toMatch(/width:100%;margin:16px 0;clear:both;$/);
  });

  it('frame ratios by provider and size, and a VK post at least 360 px high', () => {
    const cases: Array<[Partial<HtmlEmbedAttrs>, string]> = [
      [{ provider: 'youtube' }, 'aspect-ratio:16 / 9;'],
      [{ provider: 'yandex_music' }, 'aspect-ratio:614 / 244;'],
      [{ provider: 'rutube', width: 400, height: 300 }, 'aspect-ratio:400 / 300;'],
      [{ provider: 'vk_post', width: 400, height: 300 }, 'min-height:360px;'],
    ];
    for (const [attrs, expected] of cases) expect(frameWrapperStyle(embed(attrs)), JSON.stringify(attrs)).toContain(expected);
    expect(frameStyle(embed({ provider: 'vk_post', height: 200 }))).toContain('height:360px;');
    expect(frameStyle(embed({ provider: 'vk_post', height: 900 }))).toContain('height:900px;');
    expect(frameStyle(embed(), false)).toContain('pointer-events:none;');
    expect(frameStyle(embed())).not.toContain('pointer-events');
  });

  it('reads stored attributes strictly', () => {
    const el = document.createElement('div');
    el.innerHTML = '<div data-provider="" data-width="12px" data-height="-3" data-align="middle" data-title="  " data-embed-url=" https://x/ "></div>';
    const attrs = readHtmlEmbedAttrs(el.firstElementChild!);
    expect(attrs).toMatchObject({ provider: 'youtube', width: null, height: null, align: 'left', title: null, embedUrl: 'https://x/' });
  });
});

describe('media blocks through stored HTML', () => {
  let editor: Editor | null = null;
  afterEach(() => editor?.destroy());
  const load = (html: string) => {
    editor = new Editor({ extensions: editorExtensions(''), content: html, editable: false });
    return editor.getHTML();
  };

  it('an embed keeps its attributes and its frame, and writes the same HTML again', () => {
    const stored =
      '<div data-cv-article-html-embed="1" data-provider="rutube" data-source-url="https://rutube.ru/video/ab/" data-embed-url="https://rutube.ru/play/embed/ab/" data-title="RuTube · ab" data-width="420" data-height="" data-align="right"></div>';
    const html = load(stored);
    const box = document.createElement('div');
    box.innerHTML = html;
    const el = box.querySelector('[data-cv-article-html-embed]')!;
    expect(readHtmlEmbedAttrs(el)).toMatchObject({ provider: 'rutube', width: 420, height: null, align: 'right', title: 'RuTube · ab' });
    expect(el.getAttribute('class')).toBe('cv-article-media-node cv-article-media-node--html');
    expect(el.getAttribute('data-article-media-kind')).toBe('html');
    const frame = el.querySelector('iframe')!;
    expect(frame.getAttribute('src')).toBe('https://rutube.ru/play/embed/ab/');
    expect(frame.getAttribute('allowfullscreen')).toBe('true');
    expect(frame.getAttribute('referrerpolicy')).toBe('strict-origin-when-cross-origin');
    expect(frame.getAttribute('style')).not.toContain('pointer-events');
    // Loaded again, it is written the same way.
    editor!.destroy();
    expect(load(html)).toBe(html);
  });

  it('an embed whose address may not be framed is stored as a card without the address', () => {
    const html = load('<div data-cv-article-html-embed="1" data-provider="youtube" data-embed-url="https://evil.example/embed/x" data-title="Чужой"></div>');
    expect(html).not.toContain('<iframe');
    expect(html).not.toContain('evil.example');
    expect(html).toContain('Чужой');
  });

  it('a link preview keeps its record and links only to http(s)', () => {
    const html = load(
      '<div data-cv-article-link-preview="1" data-url="https://example.org/a" data-title="Статья" data-site-name="Example" data-image-url="https://example.org/i.png" data-width="0" data-align="center"></div>' +
        '<div data-cv-article-link-preview="1" data-url="javascript:alert(1)" data-title="Ловушка"></div>',
    );
    const box = document.createElement('div');
    box.innerHTML = html;
    const [good, bad] = [...box.querySelectorAll('[data-cv-article-link-preview]')];
    expect(good.getAttribute('data-width')).toBe('');
    expect(good.getAttribute('data-align')).toBe('center');
    expect(good.querySelector('a')!.getAttribute('href')).toBe('https://example.org/a');
    expect(good.querySelector('img')!.getAttribute('alt')).toBe('Статья');
    expect(bad.querySelector('a')!.getAttribute('href')).toBe('#');
  });
});
