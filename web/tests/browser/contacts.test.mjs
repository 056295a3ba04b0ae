// The contacts panel and personal alarms against the dev-service.
import assert from 'node:assert/strict';
import { clickSettled, test } from './harness.mjs';
import { control, hasText, openChat } from './chat.test.mjs';

const place = (page) => page.$eval('.contacts-cloud', (p) => ({ x: p.offsetLeft, y: p.offsetTop }));

test('contacts: first place, a drag clamped and stored, the settings kept, a favourite rolled back on a failure', async (ctx) => {
  const page = await openChat(ctx, 'member');
  await page.setViewport({ width: 1200, height: 800 });
  await page.click('.btn-contacts');
  await page.waitForSelector('.contact-row');
  assert.deepEqual(await place(page), { x: 310, y: 120 });
  assert.equal(await page.$eval('.contact-row', (r) => !!r.querySelector('.contact-own-badge')), true);
  // Drag far past the right and bottom edges: kept at width - 360 and height - 260.
  const header = await page.$('.contacts-cloud-header strong');
  const box = await header.boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 2000, box.y + 2000, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await place(page), { x: 840, y: 540 });
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('corvane.contactsCloud.position'))), { x: 840, y: 540 });
  await page.select('.contacts-sort-mode', 'role');
  assert.deepEqual(
    await page.evaluate(() => ['rowSize', 'sortMode', 'sortDirection'].map((k) => localStorage.getItem(`corvane.contactsCloud.${k}`))),
    ['medium', 'role', 'desc'],
  );

  await control(ctx, '/__dev/faults', { method: 'PUT', path: '/api/contacts/2/favorite', status: 500 });
  try {
    const fav = '.contact-row[data-contact-id="2"] .contact-favorite';
    const before = await page.$eval(fav, (b) => b.classList.contains('active'));
    await page.click(fav);
    await hasText(page, '.contacts-cloud-error', 'Не удалось сохранить избранное');
    assert.equal(await page.$eval(fav, (b) => b.classList.contains('active')), before);
  } finally {
    await control(ctx, '/__dev/faults', { method: 'PUT', path: '/api/contacts/2/favorite', clear: true });
  }
  // Closed and opened again: the stored place and order come back.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.contacts-cloud'));
  await page.click('.btn-contacts');
  await page.waitForSelector('.contact-row');
  assert.deepEqual(await place(page), { x: 840, y: 540 });
  assert.equal(await page.$eval('.contacts-sort-mode', (s) => s.value), 'role');
  assert.deepEqual(page.problems.filter((p) => !p.includes('500')), []);
  await page.close();
});

test('self alarms: the dialog from the own member entry stores an alarm and lists it', async (ctx) => {
  const page = await openChat(ctx, 'member');
  await page.evaluate(() => localStorage.removeItem('cv:self-alarms:v1'));
  const own = await page.evaluate(() => localStorage.getItem('user_id'));
  await clickSettled(page, `[data-members-of="2"] .element-member[data-user-id="${own}"]`, { button: 'right' });
  await page.waitForSelector('.member-context-menu');
  await page.evaluate(() => [...document.querySelectorAll('.member-context-menu .context-menu-item')].find((b) => b.textContent === 'Создать будильник').click());
  await page.waitForSelector('.self-alarm-dialog');
  await hasText(page, '.self-alarm-empty', 'Будильников пока нет.');
  await page.type('.self-alarm-note', 'Рейд');
  await page.click('.self-alarm-day:nth-child(1)');
  await page.click('.self-alarm-day:nth-child(3)');
  await page.click('.self-alarm-submit');
  await hasText(page, '.self-alarm-item', 'Пн, Ср');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('cv:self-alarms:v1')));
  assert.deepEqual(stored.map((a) => [a.time, a.note, a.repeatWeekdays, a.enabled]), [['09:00', 'Рейд', [1, 3], true]]);
  await page.click('.self-alarm-toggle');
  await page.waitForSelector('.self-alarm-item.is-disabled');
  // The form was reset after adding.
  assert.equal(await page.$eval('.self-alarm-note', (i) => i.value), '');
  await page.click('.self-alarm-backdrop', { offset: { x: 5, y: 5 } });
  await page.waitForFunction(() => !document.querySelector('.self-alarm-dialog'));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('contacts: a guild of 1,500 is drawn near the view; the last contact is reached by scrolling, by search and by Tab', async (ctx) => {
  const own = { id: 'me', is_current_user: true, username: 'member', real_name: 'Я Сам', registered_at: '2024-01-01T00:00:00Z' };
  // Registered one hour apart: the first registered stands last in the default order (newest first).
  const others = Array.from({ length: 1500 }, (_, i) => ({
    id: `c${i}`, username: `guild${i}`, game_nickname: `Ник${i}`, real_name: i === 0 ? 'Последний Контакт' : `Соратник ${i}`, role: 'member',
    registered_at: new Date(Date.UTC(2024, 0, 1) + i * 3_600_000).toISOString(),
  }));
  const intercept = async (req) => {
    if (req.method() !== 'GET' || new URL(req.url()).pathname !== '/api/contacts') return false;
    await req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify([own, ...others]) });
    return true;
  };
  const page = await openChat(ctx, 'member', { intercept });
  await page.setViewport({ width: 1200, height: 800 });
  await page.evaluate(() => localStorage.removeItem('corvane.contactsCloud.sortMode'));
  await page.click('.btn-contacts');
  await page.waitForSelector('.contacts-cloud-list [data-windowed-count="1501"] .contact-row');
  assert.ok((await page.$$eval('.contact-row', (r) => r.length)) < 60, 'only the rows near the view are drawn');
  const last = '.contact-row[data-contact-id="c0"]';
  // In view in the panel's list: the point at its name's middle belongs to it.
  const inView = (selector) =>
    page.waitForFunction((s) => {
      const name = document.querySelector(`${s} .contact-display-name`);
      const box = document.querySelector('.contacts-cloud-list').getBoundingClientRect();
      const r = name?.getBoundingClientRect();
      return !!r && r.height > 0 && r.top >= box.top && r.bottom <= box.bottom && document.elementFromPoint(r.left + 3, r.top + r.height / 2)?.closest('.contact-row')?.dataset.contactId === s.match(/"(.+)"/)[1];
    }, { timeout: 10_000 }, selector);

  // Scrolling to the end, in steps as a wheel would, draws the last contact there.
  await page.evaluate(async () => {
    const list = document.querySelector('.contacts-cloud-list');
    while (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
      list.scrollTop += 4000;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  await inView(last);
  assert.equal(await page.$eval(`${last} .contact-display-name`, (e) => e.textContent), 'Последний Контакт [Ник0]');

  // The page's search finds it from the top, and the list draws it where it was found.
  await page.$eval('.contacts-cloud-list', (l) => (l.scrollTop = 0));
  await page.waitForFunction(() => !document.querySelector('.contact-row[data-contact-id="c0"]'));
  assert.equal(await page.evaluate(() => window.find('Последний Контакт')), true);
  await inView(last);

  // Tab goes on from row to row past the first drawn ones, each row drawn as the focus reaches it.
  await page.$eval('.contacts-cloud-list', (l) => (l.scrollTop = 0));
  await page.waitForSelector('.contact-row[data-contact-id="c1499"]');
  await page.focus('.contact-row[data-contact-id="c1499"] .contact-profile');
  for (let i = 0; i < 24; i++) await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => document.activeElement?.closest('.contact-row')?.dataset.contactId);
  assert.equal(focused, 'c1487', 'two buttons a row: twelve rows on');
  await inView('.contact-row[data-contact-id="c1487"]');
  await page.close();
});
