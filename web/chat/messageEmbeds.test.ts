// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { MessageEmbedFrames, vkPostReportHeight } from './messageEmbeds';

describe('VK post height reports', () => {
  it('reads reports and holds them between 360 and 1800', () => {
    const cases: Array<[unknown, number | null]> = [
      [{ type: 'cv-vk-post-size', height: 5000 }, 1800],
      [{ type: 'cv-vk-post-size', height: 10 }, 360],
      [{ type: 'cv-vk-post-size', height: 480.2 }, 481],
      [{ type: 'cv-vk-post-size', height: '700' }, 700],
      [{ type: 'cv-vk-post-size', height: 'tall' }, null],
      [{ type: 'other', height: 500 }, null],
      ['cv-vk-post-size', null],
      [null, null],
    ];
    for (const [data, expected] of cases) expect(vkPostReportHeight(data), JSON.stringify(data)).toBe(expected);
  });

  it('sizes only the frame whose window sent the report', () => {
    document.body.innerHTML = `
      <div class="message-html-embed-frame-wrap"><iframe class="message-html-embed-frame provider-vk_post" data-message-id="7"></iframe></div>
      <div class="message-html-embed-frame-wrap"><iframe class="message-html-embed-frame provider-vk_post" data-message-id="0"></iframe></div>`;
    const [frame, unnumbered] = [...document.querySelectorAll('iframe')];
    let changes = 0;
    const frames = new MessageEmbedFrames(() => document.body, () => changes++);
    frames.onMessage({ data: { type: 'cv-vk-post-size', height: 900 }, source: frame.contentWindow });
    expect(frames.heights.get(7)).toBe(900);
    expect((frame.parentElement as HTMLElement).style.height).toBe('900px');
    frames.onMessage({ data: { type: 'cv-vk-post-size', height: 900 }, source: frame.contentWindow });
    expect(changes).toBe(1);
    frames.onMessage({ data: { type: 'cv-vk-post-size', height: 500 }, source: window });
    frames.onMessage({ data: { type: 'cv-vk-post-size', height: 500 }, source: unnumbered.contentWindow });
    expect([...frames.heights]).toEqual([[7, 900]]);
    frames.reload(7);
    expect(frames.heights.has(7)).toBe(false);
    expect(frames.generations.get(7)).toBe(1);
  });
});
