// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { editorExtensions } from './extensions';
import { forgetPreparedContent, prepareContent, takePreparedContent } from './preparedContent';

const editors: Editor[] = [];
const open = (content: ReturnType<typeof takePreparedContent>) => {
  const editor = new Editor({ extensions: editorExtensions(''), content });
  editors.push(editor);
  return editor;
};
afterEach(() => {
  editors.splice(0).forEach((e) => e.destroy());
  forgetPreparedContent();
});

describe('a document parsed ahead for the editor', () => {
  it.each([
    ['marks, styles and whitespace', '<h2 style="text-align: center">Раздел</h2><p><strong>Жирный</strong>  <em>курсив</em> <span style="color: #ff0000; font-size: 18px">цвет</span> <a target="_blank" href="https://example.org/1">ссылка</a></p>\n<ul><li><p>пункт</p></li></ul><pre><code>a  b</code></pre>'],
    [
      'pictures and media blocks',
      '<img src="data:image/png;base64,iVBORw0KGgo=" data-align="left" align="left" width="200" style="width: 200px;"><p>рядом</p>' +
        '<div data-cv-article-html-embed="1" data-provider="youtube" data-embed-url="https://www.youtube-nocookie.com/embed/abc" data-source-url="https://www.youtube.com/watch?v=abc" data-width="400" data-align="right"></div>' +
        '<div data-cv-article-link-preview="1" data-url="https://example.org/a" data-title="Статья" data-site-name="Example"></div>',
    ],
  ])('opens into the same document as its HTML: %s', (_name, html) => {
    prepareContent(html);
    const prepared = takePreparedContent(html);
    expect(typeof prepared).toBe('object');
    expect(open(prepared).state.doc.toJSON()).toEqual(open(html).state.doc.toJSON());
  });

  it('is handed out once and only for the HTML it was made from', () => {
    prepareContent('<p>старый</p>');
    expect(takePreparedContent('<p>новый</p>')).toBe('<p>новый</p>');
    expect(typeof takePreparedContent('<p>старый</p>')).toBe('object');
    expect(takePreparedContent('<p>старый</p>')).toBe('<p>старый</p>');
    prepareContent('<p>оставленный</p>');
    forgetPreparedContent();
    expect(takePreparedContent('<p>оставленный</p>')).toBe('<p>оставленный</p>');
  });
});
