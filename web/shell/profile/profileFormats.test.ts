import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  avatarInitial,
  birthPlaceLabel,
  browserTimezone,
  clientVersionLabel,
  formatBirthDate,
  formatProfileDate,
  mskOffsetFromLabel,
  networkQualityClass,
  networkQualityLabel,
  passportCodeField,
  passportCodeLine1,
  passportCodeLine2,
  registrationCode,
  responsibleRoomLine,
  roleColor,
  roleLabel,
  systemSummary,
  timezoneLabel,
} from './profileFormats';

describe('roles', () => {
  it.each([
    ['admin', null, 'Админ', '#e91e63'],
    ['super-admin', '   ', 'Владелец', '#9c27b0'],
    ['member', ' Кормчий ', ' Кормчий ', '#43b581'],
    ['pirate', undefined, 'Пользователь', '#7289da'],
    ['', '', 'Пользователь', '#7289da'],
  ])('%j with title %j', (role, title, label, colour) => {
    expect(roleLabel(role, title)).toBe(label);
    expect(roleColor(role)).toBe(colour);
  });
});

describe('dates', () => {
  it.each([
    ['2026-01-02T10:00:00Z', '02.01.2026', '020126'],
    // No "T": UTC, so late evening UTC is already the next day in Moscow.
    ['2026-01-02 22:30:00', '03.01.2026', '020126'],
    ['2026-12-31 23:59:59Z', '01.01.2027', '311226'],
    ['not a date', 'Не указано', '000000'],
    [null, 'Не указано', '000000'],
    ['  ', 'Не указано', '000000'],
  ])('%j', (ts, shown, code) => {
    vi.stubEnv('TZ', 'Europe/Moscow');
    expect(formatProfileDate(ts)).toBe(shown);
    expect(registrationCode(ts)).toBe(code);
  });

  it.each([
    [5, 3, 1990, '05.03.1990'],
    [5, 3, null, '05.03'],
    [5, null, 1990, 'Не заполнено'],
    [null, 3, 1990, 'Не заполнено'],
    [0, 0, null, '00.00'],
  ])('birth %j.%j.%j', (d, m, y, want) => {
    expect(formatBirthDate(d, m, y)).toBe(want);
  });

  it('birth place', () => {
    expect(birthPlaceLabel({ birth_place_text: '  Тверь ' })).toBe('Тверь');
    expect(birthPlaceLabel({ birth_place_text: '   ' })).toBe('Не заполнено');
  });
});

describe('time zones', () => {
  afterEach(() => vi.unstubAllEnvs());

  it.each([
    ['UTC+05:30', '+2:30 МСК'],
    ['UTC-05:00', '-8 МСК'],
    ['UTC+03:00', 'МСК'],
    ['utc+0500 • Asia/Yekaterinburg', '+2 МСК'],
    ['(UTC+02) Kaliningrad', '-1 МСК'],
    ['UTC+03:30', '+0:30 МСК'],
    ['UTC+02:30', '-0:30 МСК'],
    ['garbage', ''],
    ['', ''],
  ])('%j → %j', (label, want) => {
    expect(mskOffsetFromLabel(label)).toBe(want);
  });

  it.each([
    [{ timezone_msk: ' +4 МСК ', birth_timezone_label: 'UTC+03:00' }, '+4 МСК'],
    [{ timezone_msk: '  ', birth_timezone_label: 'UTC+03:00' }, 'МСК'],
    [{ timezone_msk: null, birth_timezone_label: 'nonsense' }, 'Не указан'],
  ])('label %j', (p, want) => {
    expect(timezoneLabel(p)).toBe(want);
  });

  it('browserTimezone under a fixed zone', () => {
    vi.stubEnv('TZ', 'Asia/Kolkata');
    expect(browserTimezone(new Date('2026-06-01T00:00:00Z')).label).toMatch(/^UTC\+05:30 • Asia\/(Kolkata|Calcutta)$/);
    vi.stubEnv('TZ', 'Europe/Moscow');
    expect(browserTimezone(new Date('2026-06-01T00:00:00Z'))).toEqual({ iana: 'Europe/Moscow', label: 'UTC+03:00 • Europe/Moscow' });
    vi.stubEnv('TZ', 'America/New_York');
    expect(browserTimezone(new Date('2026-01-15T12:00:00Z')).label).toBe('UTC-05:00 • America/New_York');
    vi.stubEnv('TZ', 'UTC');
    expect(browserTimezone(new Date('2026-01-15T12:00:00Z')).label).toMatch(/^UTC\+00:00/);
  });
});

describe('passport code lines', () => {
  it.each([
    ['ab-cd__ef', 'AB<CD<EF'],
    ['<<x>>', 'X'],
    ['Иван', 'USER'],
    ['', 'USER'],
  ])('field %j', (value, want) => {
    expect(passportCodeField(value, 'USER')).toBe(want);
  });

  it('Cyrillic-only names fall back; a missing date gives zeros', () => {
    const p = { username: 'Иван', game_nickname: 'Кормчий', role: '', guild_passport_code: null, registered_at: null };
    expect(passportCodeLine1(p)).toBe(`CORVANE<TP<USER<PLAYER${'<'.repeat(12)}`);
    expect(passportCodeLine2(p)).toBe(`000000<000000<NOVICE<KORVEIN${'<'.repeat(6)}`);
  });

  it('a Latin name without nickname is used twice; the code and role are encoded', () => {
    const p = { username: 'ab-cd__ef', game_nickname: '', role: 'super-admin', guild_passport_code: 'gh-12', registered_at: '2026-03-04 23:00:00' };
    expect(passportCodeLine1(p)).toBe(`CORVANE<TP<AB<CD<EF<AB<CD<EF${'<'.repeat(12)}`);
    expect(passportCodeLine2(p)).toBe(`040326<GH<12<SUPER<ADMIN<KORVEIN${'<'.repeat(6)}`);
  });
});

describe('other members', () => {
  it.each([
    [{ real_name: ' ольга ', username: 'owner' }, 'О'],
    [{ real_name: ' ', game_nickname: 'юнга', username: 'x' }, 'Ю'],
    [{ username: ' member' }, 'M'],
    [{}, 'Г'],
  ])('initial of %j', (p, want) => {
    expect(avatarInitial(p)).toBe(want);
  });

  it('system and client version', () => {
    expect(systemSummary({})).toBe('Не указано | CPU: не указано | RAM: не указано | GPU: не указано');
    expect(systemSummary({ os_name: 'Windows', os_version: '11', cpu_name: 'R5', ram_gb: 16, gpu_name: 'RX' })).toBe('Windows 11 | R5 | 16 GB RAM | RX');
    expect(systemSummary({ os_name: 'Linux', ram_gb: 0 })).toBe('Linux | CPU: не указано | RAM: не указано | GPU: не указано');
    expect(clientVersionLabel({ app_version: '1.2', app_build: 7 })).toBe('1.2 (build 7)');
    expect(clientVersionLabel({ app_version: '1.2', app_build: 0 })).toBe('1.2');
    expect(clientVersionLabel({ app_build: 7 })).toBe('Не указано');
  });

  it.each([
    ['EXCELLENT', 'Отличное', 'quality-excellent'],
    ['medium', 'Среднее', 'quality-fair'],
    ['unstable', 'Нестабильное', 'quality-unstable'],
    ['wat', 'Не определено', ''],
    [null, 'Не определено', ''],
  ])('network %j', (q, label, cls) => {
    expect(networkQualityLabel({ network_quality: q })).toBe(label);
    expect(networkQualityClass({ network_quality: q })).toBe(cls);
  });

  it('responsible room lines', () => {
    expect(responsibleRoomLine({ element_id: 1, room_name: 'Осада', folder_name: 'Война', element_type: 'voice_chat' })).toBe('Осада [Война] (Голос)');
    expect(responsibleRoomLine({ element_id: 2, room_name: 'Отдых', folder_name: 'Разное', element_type: 'rest' })).toBe('Отдых [Разное] (Комната)');
  });
});
