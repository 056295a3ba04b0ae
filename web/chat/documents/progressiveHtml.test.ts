// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { ProgressiveHtml, splitTopLevel } from './progressiveHtml';

describe('cutting a document between top-level blocks', () => {
  const EMBED = '<div data-cv-article-html-embed="1"><iframe src="https://www.youtube-nocookie.com/embed/a">&lt;p&gt;<p></iframe></div>';
  const cases: Array<[string, string, string[]]> = [
    ['editor blocks', '<p>a</p><h2 style="text-align: center">b</h2><ul><li><p>c</p></li></ul>', ['<p>a</p>', '<h2 style="text-align: center">b</h2>', '<ul><li><p>c</p></li></ul>']],
    ['">" inside a quoted value', `<p title="a>b" data-x='c>d'>x</p><p>y</p>`, [`<p title="a>b" data-x='c>d'>x</p>`, '<p>y</p>']],
    ['a quote inside an unquoted value opens nothing', '<p title=a"b>x</p><p>"y"</p>', ['<p title=a"b>x</p>', '<p>"y"</p>']],
    ['pictures, rules and a frame whose text looks like tags', `<img src="a.png"><hr>${EMBED}<p>z</p>`, ['<img src="a.png">', '<hr>', EMBED, '<p>z</p>']],
    ['comments', '<p>a</p><!-- <p> --><p>b</p>', ['<p>a</p>', '<!-- <p> -->', '<p>b</p>']],
    ['text between blocks stays with the next', '<p>a</p> текст <br><p>b &lt; c</p>', ['<p>a</p>', ' текст <br>', '<p>b &lt; c</p>']],
    ['an end tag out of order stops the cutting', '<p><b>x</p><p>y</p><p>z</p>', ['<p><b>x</p><p>y</p><p>z</p>']],
    ['a table stops the cutting', '<p>a</p><table><tr><td>x</td></tr></table><p>b</p>', ['<p>a</p>', '<table><tr><td>x</td></tr></table><p>b</p>']],
    ['foreign content stops the cutting', '<p>a</p><svg><path/></svg><p>b</p>', ['<p>a</p>', '<svg><path/></svg><p>b</p>']],
    ['a stray end tag stops the cutting', '<p>a</p></div><p>b</p>', ['<p>a</p>', '</div><p>b</p>']],
    ['an unclosed block ends the document', '<p>a</p><p>b<p>c</p>', ['<p>a</p>', '<p>b<p>c</p>']],
    ['a tag that never ends', '<p>a</p><p title="x>y</p>', ['<p>a</p>', '<p title="x>y</p>']],
    ['a frame that never ends', `<p>a</p><div><iframe src="x"><p>b</p>`, ['<p>a</p>', '<div><iframe src="x"><p>b</p>']],
  ];
  it.each(cases)('%s', (_name, html, pieces) => {
    const cut = splitTopLevel(html, 1);
    expect(cut).toEqual(pieces);
    expect(cut.join('')).toBe(html);
  });

  it('cuts only once a piece holds the least size', () => {
    expect(splitTopLevel('<p>a</p><p>b</p><p>c</p>', 12)).toEqual(['<p>a</p><p>b</p>', '<p>c</p>']);
    expect(splitTopLevel('<p>a</p>', 1000)).toEqual(['<p>a</p>']);
    expect(splitTopLevel('', 1)).toEqual(['']);
  });
});

describe('showing a document piece by piece', () => {
  const parse = (html: string) => {
    const t = document.createElement('template');
    t.innerHTML = html;
    return t.content;
  };
  const blocks = (from: number, n: number) => Array.from({ length: n }, (_, i) => `<p>${from + i}</p>`).join('');

  function harness() {
    const queue: Array<() => void> = [];
    let clock = 0;
    const view = new ProgressiveHtml(
      (html) => {
        clock += 5;
        return parse(html);
      },
      {
        piece: 8,
        slice: 8,
        now: () => clock,
        schedule: (run) => {
          queue.push(run);
          return () => queue.splice(queue.indexOf(run), 1);
        },
      },
    );
    const drain = () => {
      while (queue.length) queue.shift()!();
    };
    return { view, queue, drain, target: document.createElement('div') };
  }

  it('shows the first piece at once and the rest in later slices, in order', () => {
    const { view, queue, drain, target } = harness();
    let done = 0;
    view.show(blocks(1, 6), target, () => done++);
    expect(target.innerHTML).toBe('<p>1</p>');
    expect(view.pending).toBe(true);
    queue.shift()!();
    expect(target.innerHTML).toBe(blocks(1, 3));
    drain();
    expect(target.innerHTML).toBe(blocks(1, 6));
    expect([view.pending, done]).toEqual([false, 1]);
  });

  it('a new document or a stop drops what was still to come of the old one', () => {
    const { view, queue, drain, target } = harness();
    view.show(blocks(1, 6), target);
    queue.shift()!();
    view.show(blocks(100, 2), target);
    drain();
    expect(target.innerHTML).toBe(blocks(100, 2));
    view.show(blocks(1, 6), target);
    view.stop();
    drain();
    expect(target.innerHTML).toBe('<p>1</p>');
  });
});
