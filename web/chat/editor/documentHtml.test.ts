// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { DocumentHtml } from './documentHtml';
import { editorExtensions } from './extensions';

const DOCUMENTS: Array<[string, string]> = [
  ['empty', ''],
  ['marks and styles', '<p><strong>Жирный</strong> <em>курсив</em> <span style="color: #ff0000; font-size: 18px">цвет</span> <a target="_blank" href="https://example.org/1">ссылка</a></p><p>второй<br>ряд</p>'],
  ['headings, lists, quote, code', '<h2 style="text-align: center">Раздел</h2><ul><li><p>один</p></li><li><p>два</p></li></ul><ol start="3"><li><p>три</p></li></ol><blockquote><p>цитата</p></blockquote><pre><code>код &lt;b&gt;</code></pre><hr>'],
  [
    'pictures and media blocks',
    '<p>до</p><img src="data:image/png;base64,iVBORw0KGgo=" data-align="left" align="left" width="200" style="width: 200px;">' +
      '<div data-cv-article-html-embed="1" data-provider="youtube" data-embed-url="https://www.youtube-nocookie.com/embed/abc" data-source-url="https://www.youtube.com/watch?v=abc" data-width="400" data-align="right"></div>' +
      '<div data-cv-article-link-preview="1" data-url="https://example.org/a" data-title="Статья" data-site-name="Example"></div><p>после</p>',
  ],
];

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

describe('the editor HTML built block by block', () => {
  it.each(DOCUMENTS)('equals the whole serialisation through a run of edits: %s', (_name, content) => {
    editor = new Editor({ extensions: editorExtensions(''), content });
    const html = new DocumentHtml();
    const e = editor;
    const check = (step: string) => expect(html.html(e.state.doc), step).toBe(e.getHTML());
    check('loaded');
    const steps: Array<[string, () => void]> = [
      ['typed at the start', () => e.chain().insertContentAt(1, 'новое ').run()],
      ['typed at the end', () => e.chain().focus('end').insertContent('конец').run()],
      ['bold across blocks', () => e.chain().setTextSelection({ from: 1, to: e.state.doc.content.size - 1 }).toggleBold().run()],
      ['aligned', () => e.chain().setTextSelection(2).setTextAlign('right').run()],
      ['block added', () => e.chain().focus('end').insertContent('<h3>ещё</h3><p>абзац</p>').run()],
      ['first block deleted', () => e.chain().deleteRange({ from: 0, to: e.state.doc.firstChild!.nodeSize }).run()],
      ['undone', () => e.chain().undo().run()],
      ['undone again', () => e.chain().undo().run()],
      ['everything replaced', () => e.commands.setContent('<p>другой</p>')],
    ];
    for (const [step, edit] of steps) {
      edit();
      check(step);
    }
  });
});
