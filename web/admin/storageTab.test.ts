import { describe, expect, it } from 'vitest';
import { fillLevel, storageSize } from './storageTab';

describe('storage', () => {
  it.each([
    [1_610_612_736, '1.5 ГБ'],
    [512, '512 Б'],
    [1536, '1.5 КБ'],
    [5 * 1024 ** 2, '5.0 МБ'],
    [-1, '0 Б'],
    [undefined, '0 Б'],
  ])('size %s', (v, text) => expect(storageSize(v)).toBe(text));

  it.each([
    [1234.5, '999.0%', '100%'],
    [0, '0.0%', '1%'],
    [undefined, '0.0%', '1%'],
    [42.25, '42.3%', '42.25%'],
  ])('fill %s', (v, text, width) => expect(fillLevel(v)).toEqual({ text, width }));
});
