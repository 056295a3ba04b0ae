import { beforeEach, describe, expect, test, vi } from 'vitest';
import { BirthdayGreetings, birthdayCard, forgetBirthdayDeliveriesForTests } from './birthdays';
import type { ToastResult } from '$shell/windowsToasts';

function setup(results: ToastResult[]) {
  const calls: string[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    calls.push(`${init.method} ${new URL(url).pathname}`);
    return new Response(null, { status: 204 });
  });
  const toast = vi.fn(async () => results.shift() ?? 'sent');
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const b = new BirthdayGreetings({ api: { origin: () => 'http://127.0.0.1:1', token: () => 't', fetch: fetch as unknown as typeof globalThis.fetch }, log, toast });
  return { b, calls, toast };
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

  test.each([
    ['duplicate', 1],
    ['disabled', 0],
    ['permission-denied', 0],
    ['empty', 0],
  ] as const)('toast answer %s confirms %i time(s)', async (answer, confirmations) => {
    const { b, calls } = setup([answer]);
    await b.deliverBirthdayGreeting({ id: 7 });
    expect(calls).toHaveLength(confirmations);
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
