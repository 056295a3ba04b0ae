import { describe, expect, it } from 'vitest';
import { contactLinkDisplay, contactLinkHref, hasAnyContactLink, INVALID_CONTACT, normalizeContactLink } from './contactLinks';

const X = INVALID_CONTACT;

describe('normalizeContactLink', () => {
  it.each([
    ['vk', '  https://vk.com/id1 ', 'https://vk.com/id1'],
    ['vk', 'https://vk.com/', 'https://vk.com/'],
    ['vk', 'http://vk.com/club', 'https://vk.com/club'],
    ['vk', 'vk.com/club', 'https://vk.com/club'],
    ['vk', 'https://m.vk.com/club', 'https://vk.com/club'],
    ['vk', 'HTTPS://VK.COM/club', X],
    ['vk', 'https://evil.example/vk.com/', X],
    ['vk', 'javascript:alert(1)', X],
    ['vk', '   ', ''],
    ['telegram', 'https://t.me/Some_Name', '@Some_Name'],
    ['telegram', 't.me/abc', '@abc'],
    ['telegram', '@ab', X],
    ['telegram', `@${'a'.repeat(33)}`, X],
    ['telegram', '@a.bc', X],
    ['telegram', '@ab-c', X],
    ['telegram', 'http://t.me/abc', X],
    ['telegram', 'abc', X],
    ['steam', '123 456-789', '123456789'],
    ['steam', 'нет цифр', ''],
    ['steam', '1234', X],
    ['steam', '1'.repeat(21), X],
    ['email', ' Name@Mail.RU ', 'name@mail.ru'],
    ['email', 'name@mail', X],
    ['email', 'a b@mail.ru', X],
    ['phone', ' +7 (999) 123-45-67 ', '+7 (999) 123-45-67'],
    ['phone', '12345', X],
    ['phone', '+7 999 abc', X],
    ['other', '123456', '123456'],
  ])('%s %j → %j', (kind, text, want) => {
    expect(normalizeContactLink(kind, text)).toBe(want);
  });
});

describe('contact link addresses', () => {
  it.each([
    ['vk', { link_vk: 'https://vk.com/id1' }, 'https://vk.com/id1'],
    ['vk', { link_vk: 'javascript:alert(document.cookie)' }, ''],
    ['vk', { link_vk: ' JavaScript:alert(1)' }, ''],
    ['vk', { link_vk: 'data:text/html,<script>1</script>' }, ''],
    ['vk', { link_vk: 'vk.com/no-scheme' }, 'https://vk.com/no-scheme'],
    ['vk', { link_vk: 'https://evil.example/phish' }, ''],
    ['vk', { link_vk: 'https://vk.com.evil.example/x' }, ''],
    ['telegram', { link_telegram: 'javascript:alert(1)' }, ''],
    ['telegram', { link_telegram: '@a/../../evil' }, ''],
    ['telegram', { link_telegram: '@kormchiy' }, 'https://t.me/kormchiy'],
    ['email', { contact_email: 'a@b.ru' }, 'mailto:a@b.ru'],
    ['phone', { contact_phone: '+7 (999) 123-45-67' }, 'tel:+79991234567'],
    ['phone', { contact_phone: '+7 999' }, ''],
    ['steam', { link_steam: '123456789' }, ''],
    ['vk', { link_vk: '  ' }, ''],
  ])('%s %j opens %j', (kind, profile, href) => {
    expect(contactLinkHref(profile, kind)).toBe(href);
  });

  it('display and presence', () => {
    expect(contactLinkDisplay({ link_vk: '  ' }, 'vk')).toBe('Не указано');
    expect(hasAnyContactLink({ link_vk: null, contact_phone: ' ' })).toBe(true);
    expect(hasAnyContactLink({ link_vk: null, contact_phone: '' })).toBe(false);
  });
});
