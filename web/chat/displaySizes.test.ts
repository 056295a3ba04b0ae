import { describe, expect, it } from 'vitest';
import { normalizeDisplaySettings } from '$shell/displaySettings';
import { inputTextPixels, messageTextPixels, systemMessagePixels } from './displaySizes';

describe('chat sizes at a scale', () => {
  it.each([
    [100, 14, 10, 10, 10, 32, 14, 12, 16],
    [10, 10, 10, 10, 10, 10, 10, 10, 10],
    [105, 15, 10, 11, 11, 34, 15, 13, 17],
    [150, 21, 12, 15, 15, 48, 21, 18, 24],
    [300, 42, 24, 30, 30, 96, 42, 36, 48],
  ])('at %d %%: text %d, level 1 %d/%d/%d, level 2 %d/%d/%d, input %d', (scale, text, b1, a1, t1, b2, a2, t2, input) => {
    const s = normalizeDisplaySettings({ chat_scale: scale, system_level1_scale: scale, system_level2_scale: scale, input_scale: scale });
    expect(messageTextPixels(s)).toBe(text);
    expect([systemMessagePixels(1, 'body', s), systemMessagePixels(1, 'author', s), systemMessagePixels(1, 'time', s)]).toEqual([b1, a1, t1]);
    expect([systemMessagePixels(2, 'body', s), systemMessagePixels(2, 'author', s), systemMessagePixels(2, 'time', s)]).toEqual([b2, a2, t2]);
    expect(inputTextPixels(s)).toBe(input);
  });
});
