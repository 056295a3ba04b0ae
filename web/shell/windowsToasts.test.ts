import { beforeEach, describe, expect, it } from 'vitest';
import { installInternals, installStorage, type FakeInternals } from './testing/memoryStorage';
import {
  DEDUPE_LIMIT,
  DEDUPE_STORAGE_KEY,
  dispatchToast,
  formatWaitDuration,
  notifyBirthdayGreeting,
  notifyImportantSystemMessage,
  notifyPlainToast,
  readToastSettings,
  resetToastStateForTests,
  saveToastSettings,
} from './windowsToasts';

(globalThis as Record<string, unknown>).window ??= globalThis;

let local: Storage;
let host: FakeInternals;
let granted: boolean;
beforeEach(() => {
  ({ local } = installStorage());
  granted = true;
  host = installInternals({
    'plugin:notification|is_permission_granted': () => granted,
    'plugin:notification|request_permission': () => (granted ? 'granted' : 'denied'),
    'plugin:notification|notify': null,
  });
  resetToastStateForTests();
});

const sent = () => host.calls.filter((c) => c.cmd === 'plugin:notification|notify').map((c) => c.args.options as Record<string, unknown>);
const dm = (key: string, body = 'Привет') => dispatchToast({ type: 'direct_message', dedupeKey: key, title: 'ЛС', body });

describe('switches', () => {
  it('read "1"/"true" as on, anything else as off, missing as on', () => {
    local.setItem('cv.windowsNotifications.enabled', 'true');
    local.setItem('cv.windowsNotifications.directMessages', 'yes');
    local.setItem('cv.windowsNotifications.communityPoint', '0');
    expect(readToastSettings()).toEqual({ enabled: true, directMessages: false, manualSystemLevel1: true, birthdayGreetings: true, communityPoint: false });
  });

  it('master off: every kind is disabled and no key is recorded, so the item toasts later', async () => {
    saveToastSettings({ enabled: false });
    expect(await dm('1')).toBe('disabled');
    expect(await notifyPlainToast('t', 'b')).toBe(false);
    saveToastSettings({ enabled: true });
    expect(await dm('1')).toBe('sent');
  });

  it.each([
    ['direct_message', 'directMessages'],
    ['birthday_greeting', 'birthdayGreetings'],
    ['community_point', 'communityPoint'],
    ['manual_system_level1', 'manualSystemLevel1'],
  ])('%s follows only its own switch', async (type, member) => {
    saveToastSettings({ [member]: false });
    expect(await dispatchToast({ type, dedupeKey: 'k', title: 't', body: 'b' })).toBe('disabled');
    const other = type === 'direct_message' ? 'community_point' : 'direct_message';
    expect(await dispatchToast({ type: other, dedupeKey: 'k', title: 't', body: 'b' })).toBe('sent');
  });

  it('an unknown kind is disabled', async () => {
    expect(await dispatchToast({ type: 'weather', dedupeKey: 'k', title: 't', body: 'b' })).toBe('disabled');
  });
});

describe('de-duplication', () => {
  it('the same item twice, also after a restart, is a duplicate', async () => {
    expect(await dm('7')).toBe('sent');
    expect(await dm('7')).toBe('duplicate');
    resetToastStateForTests();
    expect(await dm('7')).toBe('duplicate');
    expect(sent()).toHaveLength(1);
    expect(sent()[0]).toMatchObject({ title: 'ЛС', body: 'Привет', largeBody: 'Привет', autoCancel: true, group: 'corvane' });
  });

  it('two dispatches of one key started together give one sent and one duplicate', async () => {
    const results = await Promise.all([dm('same'), dm('same')]);
    expect(results.sort()).toEqual(['duplicate', 'sent']);
  });

  it(`keeps the newest ${DEDUPE_LIMIT} keys: the oldest can toast again`, async () => {
    for (let i = 0; i <= DEDUPE_LIMIT; i++) await dm(String(i));
    const stored = JSON.parse(local.getItem(DEDUPE_STORAGE_KEY) as string);
    expect(stored).toHaveLength(DEDUPE_LIMIT);
    expect(stored[0]).toBe('direct_message:1');
    resetToastStateForTests();
    expect(await dm('0')).toBe('sent');
    expect(await dm(String(DEDUPE_LIMIT))).toBe('duplicate');
  });

  it('each member on this computer has their own repeats', async () => {
    const as = async (member: string, key: string) => {
      local.setItem('user_id', member);
      return dm(key);
    };
    expect([await as('4', 'x'), await as('4', 'x'), await as('7', 'x'), await as('4', 'x')]).toEqual(['sent', 'duplicate', 'sent', 'duplicate']);
  });

  it('a corrupt stored list is ignored', async () => {
    local.setItem(DEDUPE_STORAGE_KEY, '{not json');
    expect(await dm('1')).toBe('sent');
    local.setItem(DEDUPE_STORAGE_KEY, JSON.stringify([' ', 5, 'direct_message:2']));
    resetToastStateForTests();
    expect(await dm('2')).toBe('duplicate');
  });

  it('refused permission keeps the key recorded', async () => {
    granted = false;
    expect(await dm('p')).toBe('permission-denied');
    granted = true;
    expect(await dm('p')).toBe('duplicate');
  });

  it('empty texts answer empty and record nothing', async () => {
    expect(await dm('e', '   ')).toBe('empty');
    expect(await dispatchToast({ type: 'direct_message', dedupeKey: 'e', title: '', body: 'b' })).toBe('empty');
    expect(await dm('e')).toBe('sent');
  });
});

describe('the senders', () => {
  it.each([0, -3, 'abc', null, true])('a birthday delivery with id %j is a duplicate', async (id) => {
    expect(await notifyBirthdayGreeting({ id, body: 'x' })).toBe('duplicate');
  });

  it('a birthday delivery is handled once per page life; no title gives the default', async () => {
    expect(await notifyBirthdayGreeting({ id: 17, message_id: '5', title: ' ', body: 'Поздравляем' })).toBe('sent');
    expect(await notifyBirthdayGreeting({ id: 17, body: 'again' })).toBe('duplicate');
    expect(sent()[0]).toMatchObject({ title: 'С днём рождения!', extra: { kind: 'birthday_greeting', messageId: 5, deliveryId: 17 } });
    expect(await notifyBirthdayGreeting({ id: 18 })).toBe('empty');
  });

  it.each([
    [{ message_kind: 'system', system_event_type: 'super_admin_announcement', id: 1, content: 'x' }, 'sent'],
    [{ message_kind: 'system', system_event_type: ' admin_notice ', message_scope: 'system_chat', system_payload_json: '{"sound_key":"system_super_admin_announcement"}', id: 2, content: 'x' }, 'sent'],
    [{ message_kind: 'system', system_event_type: 'admin_notice', message_scope: 'room', system_payload_json: { sound_key: 'system_super_admin_announcement' }, id: 3, content: 'x' }, 'disabled'],
    [{ message_kind: 'system', system_event_type: 'admin_notice', message_scope: 'system_chat', system_payload_json: '[]', id: 4, content: 'x' }, 'disabled'],
    [{ system_event_type: 'super_admin_announcement', id: 5, content: 'x' }, 'disabled'],
    [{ message_kind: 'system', system_event_type: 'super_admin_announcement' }, 'empty'],
    [{ message_kind: 'system', system_event_type: 'super_admin_announcement', created_at: 't', content: '<p>Важно</p>' }, 'sent'],
  ])('important message %j → %s', async (message, result) => {
    expect(await notifyImportantSystemMessage(message)).toBe(result);
  });
});

it.each([
  [0, ''], [undefined, ''], [-5, ''], [45, '45 сек'], [45.9, '45 сек'], [60, '1 мин 0 сек'], [120, '2 мин 0 сек'],
  [125, '2 мин 5 сек'], [3600, '1 ч'], [3601, '1 ч'], [3660, '1 ч 1 мин'], [7322, '2 ч 2 мин'],
])('formatWaitDuration(%j) → %j', (seconds, text) => {
  expect(formatWaitDuration(seconds)).toBe(text);
});
