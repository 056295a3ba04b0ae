// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { editorExtensions } from './extensions';
import { forgetPreparedContent, prepareContent, prepareEditor, takePreparedContent, takePreparedEditor } from './preparedContent';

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

  const setup = { placeholder: 'Начните писать гайд...', editable: true, articleCanvas: true };

  it('draws the editor off the page, handed out once for the same HTML and setup', () => {
    const html = '<h2>Раздел</h2><p><a target="_blank" href="https://example.org/1">ссылка</a></p>';
    prepareEditor(html, setup);
    expect(takePreparedEditor(html, setup)).toBeNull();
    prepareContent(html);
    prepareEditor(html, setup);
    for (const [other, otherSetup] of [
      ['<p>другой</p>', setup],
      [html, { ...setup, placeholder: 'Начните писать...' }],
      [html, { ...setup, articleCanvas: false }],
      [html, { ...setup, editable: false }],
    ] as const) expect(takePreparedEditor(other, otherSetup)).toBeNull();
    const made = takePreparedEditor(html, setup)!;
    editors.push(made.editor);
    expect(made.editor.view.dom.isConnected).toBe(false);
    expect(made.editor.view.dom.getAttribute('data-far-scope')).toBe(made.scope);
    expect(made.editor.view.dom.classList.contains('cv-document-article-canvas--editor')).toBe(true);
    expect(made.editor.options.content).toBe(html);
    expect(made.editor.state.doc.toJSON()).toEqual(open(html).state.doc.toJSON());
    expect(takePreparedEditor(html, setup)).toBeNull();
    expect(takePreparedContent(html)).toBe(html);
  });

  it.each([
    ['left', () => forgetPreparedContent()],
    ['another document prepared', () => prepareContent('<p>другой</p>')],
    ['its model taken by an editor of another setup', () => takePreparedContent('<p>взятый</p>')],
  ])('destroys a drawn editor no one took: %s', (_name, leave) => {
    prepareContent('<p>взятый</p>');
    prepareEditor('<p>взятый</p>', setup);
    const destroy = vi.spyOn(Editor.prototype, 'destroy');
    try {
      leave();
      expect(destroy).toHaveBeenCalledTimes(1);
    } finally {
      destroy.mockRestore();
    }
  });
});
