import { beforeEach, describe, expect, test, vi } from 'vitest';
import { BirthdayGreetings, birthdayCard, forgetBirthdayDeliveriesForTests } from './birthdays';
import type { ToastResult } from '$shell/windowsToasts';

function setup(results: ToastResult[], pageShown: boolean | null = null) {
  const calls: string[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    calls.push(`${init.method} ${new URL(url).pathname}`);
    return new Response(null, { status: 204 });
  });
  const toast = vi.fn(async () => results.shift() ?? 'sent');
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const pageToast = vi.fn(() => pageShown === true);
  const b = new BirthdayGreetings({
    api: { origin: () => 'http://127.0.0.1:1', token: () => 't', fetch: fetch as unknown as typeof globalThis.fetch },
    log,
    toast,
    ...(pageShown === null ? {} : { pageToast }),
  });
  return { b, calls, toast, pageToast };
}

describe('birthday deliveries', () => {
  beforeEach(() => forgetBirthdayDeliveriesForTests());

  test('one toast and one confirmation per id within a page life', async () => {
    const { b, calls, toast } = setup(['sent']);
    await b.deliverBirthdayGreeting({ id: 5, message_id: 9, title: 'С ДР' });
    await b.deliverBirthdayGreeting({ id: '5' });
    expect(toast).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(['POST /api/birthday-greetings/5/delivered']);
  });

  // [the desktop's answer, whether the page could draw the greeting (null: no page), confirmations, drawn in the page]
  test.each([
    ['duplicate', null, 1, 0],
    ['disabled', true, 0, 0],
    ['permission-denied', null, 0, 0],
    ['empty', true, 0, 0],
    // No notification service on the desktop: the greeting in the page counts as shown.
    ['unsupported', true, 1, 1],
    ['permission-denied', true, 1, 1],
    ['unsupported', false, 0, 1],
  ] as const)('toast answer %s, page %s: %i confirmation(s)', async (answer, page, confirmations, drawn) => {
    const { b, calls, pageToast } = setup([answer], page);
    await b.deliverBirthdayGreeting({ id: 7, title: 'С ДР', body: 'Ура' });
    expect(calls).toHaveLength(confirmations);
    expect(pageToast).toHaveBeenCalledTimes(drawn);
    if (drawn) expect(pageToast).toHaveBeenCalledWith('С ДР', 'Ура');
  });

  test('ids that are not positive numbers are not shown', async () => {
    const { b, toast } = setup([]);
    for (const id of [0, -1, 'x', true, null]) await b.deliverBirthdayGreeting({ id });
    expect(toast).not.toHaveBeenCalled();
  });
});

describe('the birthday card', () => {
  test.each([
    ['{"image_url":"/uploads/p.png","target_display_name":" Анна "}', 'http://127.0.0.1:1/uploads/p.png', 'Анна'],
    [{ image_url: 'HTTPS://x.example/p.png' }, 'HTTPS://x.example/p.png', 'именинник'],
    [null, '/photo/birthday_greeting.png', 'именинник'],
  ])('%s', (payload, picture, name) => {
    const card = birthdayCard({ system_payload_json: payload, content: '' }, 'http://127.0.0.1:1');
    expect(card).toEqual({ picture, name, text: 'С днём рождения!' });
  });
});
