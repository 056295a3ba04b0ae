// Contact links of a profile: look-up, display, addresses to open, and normalisation of input.
import type { UserProfile } from './userProfile';

export type ContactLinkKind = 'vk' | 'telegram' | 'steam' | 'email' | 'phone';

export const VK_HOST = 'vk.com';
export const VK_MOBILE_HOST = 'm.vk.com';
export const TELEGRAM_HOST = 't.me';
export const INVALID_CONTACT = '__invalid__';

type Member = 'link_vk' | 'link_telegram' | 'link_steam' | 'contact_email' | 'contact_phone';

interface KindInfo {
  kind: ContactLinkKind;
  member: Member;
  label: string;
  title: string;
  placeholder: string;
  hint: string;
  inputMode: string;
}

export const contactLinkKinds: readonly KindInfo[] = Object.freeze([
  { kind: 'vk', member: 'link_vk', label: 'VK', title: 'VK', placeholder: `https://${VK_HOST}/yasnaya_gavan`, hint: `Только ссылка вида https://${VK_HOST}/...`, inputMode: 'text' },
  { kind: 'telegram', member: 'link_telegram', label: 'ТГ', title: 'Telegram', placeholder: '@yasnaya_gavan', hint: 'Только формат @username', inputMode: 'text' },
  { kind: 'steam', member: 'link_steam', label: 'Steam', title: 'Steam', placeholder: '123456789', hint: 'Только код дружбы Steam, только цифры', inputMode: 'tel' },
  { kind: 'email', member: 'contact_email', label: '@', title: 'Почта', placeholder: 'name@example.com', hint: 'Обычный email без лишних символов', inputMode: 'email' },
  { kind: 'phone', member: 'contact_phone', label: '📱', title: 'Телефон', placeholder: '+7 999 123-45-67', hint: 'Телефон: цифры, +, пробелы, скобки и тире', inputMode: 'tel' },
]);

function info(kind: string): KindInfo {
  return contactLinkKinds.find((k) => k.kind === kind) ?? contactLinkKinds[0];
}

function memberOf(kind: string): Member {
  switch (kind) {
    case 'vk': return 'link_vk';
    case 'telegram': return 'link_telegram';
    case 'steam': return 'link_steam';
    case 'email': return 'contact_email';
    default: return 'contact_phone';
  }
}

type ContactFields = Partial<Pick<UserProfile, Member>>;

export function contactLinkValue(profile: ContactFields, kind: string): string | null | undefined {
  return profile[memberOf(kind)];
}

export function trimmedContactLink(profile: ContactFields, kind: string): string {
  const value = contactLinkValue(profile, kind);
  return typeof value === 'string' ? value.trim() : '';
}

export function contactLinkDisplay(profile: ContactFields, kind: string): string {
  return trimmedContactLink(profile, kind) || 'Не указано';
}

export const contactLinkLabel = (kind: string) => info(kind).label;
export const contactLinkTitle = (kind: string) => info(kind).title;
export const contactLinkPlaceholder = (kind: string) => info(kind).placeholder;
export const contactLinkHint = (kind: string) => info(kind).hint;
export const contactLinkInputMode = (kind: string) => info(kind).inputMode;

export function hasAnyContactLink(profile: ContactFields): boolean {
  return (['link_vk', 'link_telegram', 'link_steam', 'contact_email', 'contact_phone'] as Member[]).some(
    (m) => typeof profile[m] === 'string' && (profile[m] as string) !== '',
  );
}

const SAFE_LINK_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** Whether an address may be used as a link: only http, https, mailto and tel. */
export function isSafeLinkAddress(address: string): boolean {
  try {
    return SAFE_LINK_SCHEMES.has(new URL(address).protocol);
  } catch {
    return false;
  }
}

/**
 * The address a shown link opens, or an empty text. Stored values come from the service and may
 * be anything, so only a value the input check accepts for its kind becomes a link, and the
 * address is built from its checked form (never from the stored text as it stands).
 */
export function contactLinkHref(profile: ContactFields, kind: string): string {
  const value = trimmedContactLink(profile, kind);
  if (value === '' || kind === 'steam') return '';
  const normal = normalizeContactLink(kind, value);
  if (normal === '' || normal === INVALID_CONTACT) return '';
  let href = '';
  switch (kind) {
    case 'vk': href = normal; break;
    case 'telegram': href = `https://${TELEGRAM_HOST}/${normal.slice(1)}`; break;
    case 'email': href = `mailto:${normal}`; break;
    case 'phone': href = `tel:${normal.replace(/[\s()-]/g, '')}`; break;
    default: return '';
  }
  return isSafeLinkAddress(href) ? href : '';
}

function normalizeVkLink(text: string): string {
  const value = text.trim();
  if (value === '') return '';
  const main = `https://${VK_HOST}/`;
  if (value.startsWith(main)) return value;
  if (value.startsWith(`http://${VK_HOST}/`)) return main + value.slice(`http://${VK_HOST}/`.length);
  if (value.startsWith(`${VK_HOST}/`)) return main + value.slice(`${VK_HOST}/`.length);
  if (value.startsWith(`https://${VK_MOBILE_HOST}/`)) return main + value.slice(`https://${VK_MOBILE_HOST}/`.length);
  return INVALID_CONTACT;
}

function normalizeTelegramHandle(text: string): string {
  let value = text.trim();
  if (value === '') return '';
  if (value.startsWith(`https://${TELEGRAM_HOST}/`)) value = '@' + value.slice(`https://${TELEGRAM_HOST}/`.length);
  else if (value.startsWith(`${TELEGRAM_HOST}/`)) value = '@' + value.slice(`${TELEGRAM_HOST}/`.length);
  if (!value.startsWith('@')) return INVALID_CONTACT;
  const handle = value.slice(1);
  return /^[A-Za-z0-9_]{3,32}$/.test(handle) ? `@${handle}` : INVALID_CONTACT;
}

function normalizeSteamCode(text: string): string {
  const digits = text.replace(/[^0-9]/g, '');
  if (digits === '') return '';
  return digits.length >= 5 && digits.length <= 20 ? digits : INVALID_CONTACT;
}

function normalizeContactEmail(text: string): string {
  const value = text.trim().toLowerCase();
  if (value === '') return '';
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(value) ? value : INVALID_CONTACT;
}

function normalizeContactPhone(text: string): string {
  const value = text.trim();
  if (value === '') return '';
  if (/[^+0-9\s()-]/.test(value)) return INVALID_CONTACT;
  const digits = value.replace(/[^0-9]/g, '').length;
  return digits < 6 || digits > 20 ? INVALID_CONTACT : value;
}

export function normalizeContactLink(kind: string, text: string): string {
  const value = String(text ?? '');
  switch (kind) {
    case 'vk': return normalizeVkLink(value);
    case 'telegram': return normalizeTelegramHandle(value);
    case 'steam': return normalizeSteamCode(value);
    case 'email': return normalizeContactEmail(value);
    default: return normalizeContactPhone(value);
  }
}
