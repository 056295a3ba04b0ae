import { describe, expect, it } from 'vitest';
import { canSaveGuildName, normalizeGuildName, readBrandingAnswer } from './brandingTab';

describe('branding', () => {
  it.each([
    [{ guildName: ' Гавань ', productName: 'X' }, { guildName: 'Гавань', productName: 'X' }],
    [{ guild_name: 'Гавань', product_name: ' Y ' }, { guildName: 'Гавань', productName: 'Y' }],
    [{ guild_name: 'Гавань' }, { guildName: 'Гавань', productName: 'Corvane' }],
    [{ guildName: '', productName: '' }, { guildName: '', productName: 'Corvane' }],
    [null, { guildName: '', productName: 'Corvane' }],
  ])('reads %j', (answer, expected) => expect(readBrandingAnswer(answer)).toEqual(expected));

  const held = { guildName: 'Ясная Гавань' };
  it.each([
    [true, held, '  Новая   Гавань ', false, true],
    [true, held, ' Ясная  Гавань ', false, false],
    [true, held, 'Я', false, false],
    [true, held, 'Яс', false, true],
    [true, null, 'Новая', false, false],
    [false, held, 'Новая', false, false],
    [true, held, 'Новая', true, false],
  ])('owner %s, held %j, typed %j, saving %s → %s', (owner, h, typed, saving, expected) => {
    expect(canSaveGuildName(owner, h, typed, saving)).toBe(expected);
  });

  it('normalises blanks', () => expect(normalizeGuildName('  a \t b  ')).toBe('a b'));
});
