// The sound tab of the administration panel against a dev-service of its own (its cases delete
// and replace sounds): the archive with its local copies, listening, uploads and deletion.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from './harness.mjs';
import { openPanel } from './admin.test.mjs';
import { startService } from '../../../tools/dev-service/server.mjs';

const VERSION_KEY = 'cv:sounds:runtime-profile-version';

/** The host's sound library folder, kept in node: sync downloads once by name, reads answer bytes. */
function library() {
  const files = new Map();
  const syncs = [];
  const reads = [];
  return {
    files,
    syncs,
    reads,
    handlers: {
      get_or_create_sound_library_dir: () => '/lib',
      get_sound_library_runtime_info: () => ({ resolvedPath: '/lib', appLocalDataDir: '/data', executableDir: '/bin' }),
      sync_sound_file_to_library: async (args) => {
        syncs.push(args);
        const path = `/lib/${args.fileName}`;
        if (files.has(path)) return path;
        const res = await fetch(args.url, { headers: args.authToken ? { Authorization: `Bearer ${args.authToken}` } : {} });
        if (res.status !== 200) throw `Сервер вернул ошибку при скачивании звука: ${res.status}`;
        files.set(path, Buffer.from(await res.arrayBuffer()));
        return path;
      },
      'plugin:fs|read_file': ({ path }) => {
        reads.push(path);
        if (!files.has(path)) throw `No such file or directory: ${path}`;
        return [...files.get(path)];
      },
    },
  };
}

async function ownService(ctx) {
  const service = await startService({ port: 0 });
  return { service, ctx: { ...ctx, serviceUrl: service.url } };
}

async function openSounds(ctx, username, options = {}) {
  const page = await openPanel(ctx, username, '?tab=sounds', options);
  await page.waitForSelector('.admin-sounds-tab .sound-row', { timeout: 15_000 });
  return page;
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), { timeout: 15_000 }, selector, text);
const rowButton = (page, row, button) => page.$(`${row} ${button}`);

async function api(ctx, method, path, username, body) {
  const { token } = await (await fetch(`${ctx.serviceUrl}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) })).json();
  const res = await fetch(ctx.serviceUrl + path, { method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
  return res.status === 204 ? null : res.json();
}

test('sounds as owner: local copies once, listening from the copy, uploads with name checks and the third of three failing', async (baseCtx) => {
  const { service, ctx } = await ownService(baseCtx);
  const lib = library();
  try {
    const page = await openSounds(ctx, 'owner', { handlers: lib.handlers });
    const archive = await api(ctx, 'GET', '/api/admin/sounds', 'owner');
    await page.waitForFunction((n) => document.querySelectorAll('.sound-row[data-local="yes"]').length === n, { timeout: 15_000 }, archive.filter((s) => !s.file_url.startsWith('experimental://')).length);
    // Every file sound once, with the token (addresses on the service); the synthesized ones never.
    assert.deepEqual(lib.syncs.map((s) => s.fileName), archive.filter((s) => !s.file_url.startsWith('experimental://')).map((s) => `${s.id}-${s.file_name}`));
    assert.ok(lib.syncs.every((s) => s.authToken && s.url.startsWith(ctx.serviceUrl)));
    assert.match(await page.$eval('.sounds-total', (e) => e.textContent), /^Всего звуков: 8 • Объём: \d+ КБ$/);
    assert.equal(await page.$eval('.sound-row.selected', (r) => r.dataset.soundId), archive[0].id);

    // Listening plays the local copy; a second click stops it.
    const long = '.sound-row[data-sound-id="snd-long"]';
    await (await rowButton(page, long, '.sound-listen')).click();
    await page.waitForFunction((s) => document.querySelector(`${s} .sound-listen`).textContent === '❚❚', { timeout: 15_000 }, long);
    assert.deepEqual(lib.reads, ['/lib/snd-long-long.wav']);
    await (await rowButton(page, long, '.sound-listen')).click();
    await page.waitForFunction((s) => document.querySelector(`${s} .sound-listen`).textContent === '▶', {}, long);

    // Uploads: names checked against each other and the archive, ignoring case.
    const dir = mkdtempSync(join(ctx.scratch, 'sounds-'));
    for (const name of ['A.mp3', 'a.mp3', 'SEND.wav', 'one.wav', 'two.wav', 'three.txt']) writeFileSync(join(dir, name), name.endsWith('.txt') ? 'text' : 'RIFF-sound-bytes');
    await page.click('.sounds-upload');
    await page.waitForSelector('[data-dialog="upload"]');
    const input = await page.$('.sound-upload-input');
    await input.uploadFile(join(dir, 'A.mp3'), join(dir, 'a.mp3'), join(dir, 'SEND.wav'));
    await page.waitForFunction(() => document.querySelectorAll('.sound-chip.faulty').length === 3);
    assert.equal(await page.$eval('.sound-candidate-error', (e) => e.textContent), 'Одинаковые имена использовать нельзя.');
    assert.equal(await page.$eval('.sound-upload-send', (b) => b.disabled), true);
    await page.click('.sound-chip:nth-child(3)');
    assert.equal(await page.$eval('.sound-candidate-error', (e) => e.textContent), 'Файл с таким именем уже существует.');
    await page.click('.sound-rename-toggle');
    await page.$eval('.sound-rename', (e) => { e.value = 'send-2.wav'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await page.waitForFunction(() => document.querySelectorAll('.sound-chip.faulty').length === 2);
    // Cleared, the rename gives the file's own name back.
    await page.$eval('.sound-rename', (e) => { e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await page.waitForFunction(() => document.querySelectorAll('.sound-chip.faulty').length === 3);
    assert.deepEqual(await texts(page, '.sound-chip'), ['A.mp3', 'a.mp3', 'SEND.wav']);

    await input.uploadFile(join(dir, 'one.wav'), join(dir, 'two.wav'), join(dir, 'three.txt'));
    await page.waitForFunction(() => document.querySelectorAll('.sound-chip').length === 3 && !document.querySelector('.sound-chip.faulty'));
    await page.click('.sound-upload-send');
    await waitText(page, '.feedback.error', 'Не удалось загрузить звук (415): ');
    assert.deepEqual(await texts(page, '.sound-chip'), ['one.wav', 'two.wav', 'three.txt']);
    const names = (await api(ctx, 'GET', '/api/admin/sounds', 'owner')).map((s) => s.file_name);
    assert.ok(names.includes('one.wav') && names.includes('two.wav') && !names.includes('three.txt'));
    assert.equal((await texts(page, '.sound-row')).length, 8, 'the list is not reloaded after a failure');

    // A single good file: uploaded, listed (its copy made), the version key changed, the dialog closed.
    const before = await page.evaluate((k) => localStorage.getItem(k), VERSION_KEY);
    await input.uploadFile(join(dir, 'A.mp3'));
    await page.waitForFunction(() => document.querySelectorAll('.sound-chip').length === 1);
    await page.click('.sound-upload-send');
    await waitText(page, '.feedback.success', 'Звук загружен.');
    assert.equal(await page.$('[data-dialog="upload"]'), null);
    await page.waitForFunction(() => document.querySelectorAll('.sound-row').length === 11);
    assert.notEqual(await page.evaluate((k) => localStorage.getItem(k), VERSION_KEY), before);
    // A second load downloads nothing again: every earlier copy is answered from the folder.
    assert.equal(lib.files.size, 9);
    assert.deepEqual(page.problems.filter((p) => !p.includes('415')), []);
    await page.close();
  } finally {
    await service.close();
  }
});

test('sounds deletion: a replacement for every preset, or forced with none; admins only look', async (baseCtx) => {
  const { service, ctx } = await ownService(baseCtx);
  const lib = library();
  try {
    // "Тревога" is used by two presets.
    await api(ctx, 'POST', '/api/admin/sound-presets', 'owner', { name: 'Второй', bindings: [{ event_key: 'admin_notice', sound_id: 'snd-alert' }] });
    const page = await openSounds(ctx, 'owner', { handlers: lib.handlers, answers: [true, true, true] });
    await page.click('.sounds-sound-delete');
    await page.waitForSelector('[data-dialog="sound-delete"] .sound-delete-row.selected');
    const listed = await page.$$eval('.sound-delete-row', (rows) => rows.map((r) => r.dataset.soundId));
    assert.ok(!listed.some((id) => id.startsWith('experimental')), 'synthesized sounds are not offered');
    await page.click('.sound-delete-row[data-sound-id="snd-alert"] .sound-delete-choose');
    await page.waitForFunction(() => document.querySelectorAll('.sound-impact').length === 2);
    const replacements = await page.$$eval('.sound-impact:first-child .sound-replacement option', (o) => o.map((x) => x.value));
    assert.ok(replacements.includes('experimental_message_receive') && !replacements.includes('snd-alert'));
    // Only the second preset gets a replacement: the first one is named and nothing is sent.
    await page.select('.sound-impact:nth-child(2) .sound-replacement', 'snd-send');
    await page.click('.sound-delete-run');
    await waitText(page, '.feedback.error', 'Выберите замену для пресета «Классика».');
    assert.equal(page.dialogs.length, 0);
    await page.select('.sound-impact:nth-child(1) .sound-replacement', 'experimental_message_receive');
    const before = await page.evaluate((k) => localStorage.getItem(k), VERSION_KEY);
    await page.click('.sound-delete-run');
    await waitText(page, '.feedback.success', 'Звук удалён.');
    assert.equal(page.dialogs[0].message, 'Удалить звук «Тревога» и заменить его в затронутых пресетах?');
    assert.notEqual(await page.evaluate((k) => localStorage.getItem(k), VERSION_KEY), before);
    assert.ok(await page.$('[data-dialog="sound-delete"]'), 'the dialog stays open');
    assert.equal(await page.$('.sound-delete-impact'), null, 'with no sound chosen');
    const presets = (await api(ctx, 'GET', '/api/admin/sound-presets', 'owner')).presets;
    assert.equal(presets.find((p) => p.id === 'srv-classic').bindings.find((b) => b.event_key === 'admin_notice').sound_id, 'experimental_message_receive');
    assert.equal(presets.find((p) => p.name === 'Второй').bindings[0].sound_id, 'snd-send');

    // Forced: both questions, an empty replacement list even with a replacement chosen.
    await page.click('.sound-delete-row[data-sound-id="snd-long"] .sound-delete-choose');
    await page.waitForSelector('.sound-impact');
    await page.select('.sound-impact .sound-replacement', 'snd-send');
    await page.click('.sound-delete-force');
    await waitText(page, '.feedback.success', 'Звук удалён принудительно.');
    assert.deepEqual(page.dialogs.slice(1).map((d) => d.message), [
      'Принудительно удалить звук «Долгий» без замены? Затронутые пресеты останутся без этого звука.',
      'Подтвердите принудительное удаление звука.',
    ]);
    const classic = (await api(ctx, 'GET', '/api/admin/sound-presets', 'owner')).presets.find((p) => p.id === 'srv-classic');
    assert.equal(classic.bindings.some((b) => b.event_key === 'wake_alarm'), false);
    await page.waitForFunction(() => !document.querySelector('.sound-delete-row[data-sound-id="snd-long"]'));
    assert.deepEqual(page.problems, []);
    await page.close();

    const admin = await openSounds(ctx, 'admin', { handlers: library().handlers });
    const disabled = await admin.$$eval('.sounds-toolbar button', (bs) => bs.map((b) => [b.textContent, b.disabled]));
    assert.deepEqual(disabled, [['Загрузить', true], ['Создать пресет', true], ['Сопоставить события', false], ['Удалить звук', true], ['Удалить пресет', true]]);
    assert.deepEqual(admin.problems, []);
    await admin.close();
  } finally {
    await service.close();
  }
});

const setValue = (page, selector, value) =>
  page.$eval(selector, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
const choose = (page, selector, value) => page.select(selector, value);
const version = (page) => page.evaluate((k) => localStorage.getItem(k), VERSION_KEY);

test('presets as owner: the editor refuses and saves, the default and the policy reach the runtime profile, a preset goes', async (baseCtx) => {
  const { service, ctx } = await ownService(baseCtx);
  try {
    const page = await openSounds(ctx, 'owner', { handlers: library().handlers, answers: [true] });
    await page.waitForSelector('.preset-row-summary');
    assert.deepEqual(await texts(page, '.preset-row-summary strong'), ['Классика', 'Тихий']);

    // The editor: its checks in order, shown in the editor and on the error line.
    await page.click('.sounds-preset-create');
    await page.waitForSelector('[data-dialog="preset-create"] .preset-row');
    await page.click('.preset-save');
    await waitText(page, '.preset-editor-error', 'Укажите название пресета.');
    await setValue(page, '.preset-name', ' классика ');
    await page.click('.preset-save');
    await waitText(page, '.feedback.error', 'Пресет с таким названием уже существует.');
    await setValue(page, '.preset-name', 'Вечер');
    await choose(page, '.preset-row:nth-child(1) .preset-event', 'message_receive');
    await choose(page, '.preset-row:nth-child(1) .preset-sound', 'experimental_message_receive');
    await page.click('.preset-row-add');
    await page.waitForFunction(() => document.querySelectorAll('.preset-row').length === 2);
    const offered = await page.$$eval('.preset-row:nth-child(2) .preset-event option', (o) => o.map((x) => x.value));
    assert.ok(!offered.includes('message_receive') && offered.includes('wake_alarm') && offered.includes('boss_sees_you'));
    await choose(page, '.preset-row:nth-child(2) .preset-event', 'wake_alarm');
    await page.click('.preset-save');
    await waitText(page, '.preset-editor-error', 'Заполните событие и звук в каждой добавленной строке.');
    // Listening to a row: a file sound gets its slider and times; closing the dialog stops it.
    await choose(page, '.preset-row:nth-child(2) .preset-sound', 'snd-long');
    await page.click('.preset-row:nth-child(2) .preset-row-listen');
    await page.waitForFunction(() => document.querySelector('.preset-row:nth-child(2) .preset-row-listen').textContent === '❚❚' && !document.querySelector('.preset-row-seek').disabled, { timeout: 15_000 });
    await page.click('.preset-row:nth-child(2) .preset-row-listen');
    await page.waitForFunction(() => !document.querySelector('.preset-row-seek'));
    const before = await version(page);
    await page.click('.preset-save');
    await waitText(page, '.feedback.success', 'Пресет создан.');
    assert.equal(await page.$('[data-dialog="preset-create"]'), null);
    assert.notEqual(await version(page), before);
    const made = (await api(ctx, 'GET', '/api/admin/sound-presets', 'owner')).presets.find((p) => p.name === 'Вечер');
    assert.deepEqual(made.bindings, [{ event_key: 'message_receive', sound_id: 'experimental_message_receive' }, { event_key: 'wake_alarm', sound_id: 'snd-long' }]);

    // Editing keeps its own name in another case.
    await page.waitForSelector(`.preset-row-summary[data-preset-id="${made.id}"] .preset-edit`);
    await page.click(`.preset-row-summary[data-preset-id="${made.id}"] .preset-edit`);
    await waitText(page, '[data-dialog="preset-create"] h2', 'Редактировать пресет');
    assert.equal(await page.$$eval('.preset-row', (r) => r.length), 2);
    await setValue(page, '.preset-name', 'ВЕЧЕР');
    await page.click('.preset-save');
    await waitText(page, '.feedback.success', 'Пресет обновлён.');

    // The default: a choice saves at once; the empty entry sends null.
    await choose(page, '.sounds-default-preset', made.id);
    await waitText(page, '.feedback.success', 'Системный пресет сохранён.');
    assert.equal((await api(ctx, 'GET', '/api/sounds/runtime-profile', 'member')).default_preset_id, made.id);
    await page.waitForFunction(() => !document.querySelector('.sounds-default-preset').disabled);
    await choose(page, '.sounds-default-preset', '');
    await page.waitForFunction((id) => !document.querySelector(`.preset-row-summary[data-preset-id="${id}"] .preset-default-pill`) && !document.querySelector('.preset-default-pill'), { timeout: 15_000 }, made.id);
    assert.equal((await api(ctx, 'GET', '/api/sounds/runtime-profile', 'member')).default_preset_id, '');
    await choose(page, '.sounds-default-preset', 'srv-classic');
    await waitText(page, '.preset-default-pill', 'По умолчанию');

    // The policy: nothing changed sends nothing; values are held within 0..100 and rounded.
    await page.waitForFunction(() => !document.querySelector('.policy-priority').disabled);
    await page.click('.policy-save');
    await waitText(page, '.feedback.success', 'Изменений в политике нет.');
    await setValue(page, '.policy-threshold-input', '45');
    await setValue(page, '.policy-row[data-event-key="message_send"] .policy-priority', '150');
    await setValue(page, '.policy-row[data-event-key="room_enter"] .policy-priority', '42.6');
    await setValue(page, '.policy-row[data-event-key="wake_alarm"] .policy-priority', '-5');
    await setValue(page, '.policy-row[data-event-key="admin_notice"] .policy-priority', '');
    assert.equal(await page.$eval('.policy-threshold-current', (e) => e.textContent), 'Текущий порог: 45');
    const beforePolicy = await version(page);
    await page.click('.policy-save');
    await waitText(page, '.feedback.success', 'Порог и приоритеты событий сохранены.');
    const policy = await api(ctx, 'GET', '/api/admin/sound-events/policy', 'owner');
    const priority = Object.fromEntries(policy.event_priorities.map((e) => [e.event_key, e.priority]));
    assert.equal(policy.interrupt_threshold, 45);
    assert.equal(policy.event_priorities.length, 19);
    assert.deepEqual([priority.message_send, priority.room_enter, priority.wake_alarm, priority.admin_notice, priority.boss_sees_you], [100, 43, 0, 70, 0]);
    assert.equal(await page.$eval('.policy-row[data-event-key="message_send"] .policy-saved', (e) => e.textContent), 'Сохранено: 100');
    assert.notEqual(await version(page), beforePolicy);
    assert.equal((await api(ctx, 'GET', '/api/sounds/runtime-profile', 'member')).interrupt_threshold, 45);

    // Deleting a preset: never the default.
    await page.click('.sounds-preset-delete');
    await page.waitForSelector('[data-dialog="preset-delete"] .preset-delete-row');
    assert.equal(await page.$eval('.preset-delete-row[data-preset-id="srv-classic"] .preset-delete-choose', (b) => b.disabled), true);
    assert.equal(await page.$eval('.preset-delete-chosen', (b) => b.disabled), true);
    await page.click('.preset-delete-row[data-preset-id="srv-quiet"] .preset-delete-choose');
    await waitText(page, '.preset-delete-row.selected .preset-delete-choose', 'Выбран');
    await page.click('.preset-delete-chosen');
    await waitText(page, '.feedback.success', 'Пресет удалён.');
    assert.equal(page.dialogs.at(-1).message, 'Удалить пресет «Тихий»?');
    await page.waitForFunction(() => !document.querySelector('.preset-delete-row[data-preset-id="srv-quiet"]'));
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    await service.close();
  }
});

test('presets as admin: read only, but the comparison of the default with another preset', async (baseCtx) => {
  const { service, ctx } = await ownService(baseCtx);
  try {
    const page = await openSounds(ctx, 'admin', { handlers: library().handlers });
    await page.waitForSelector('.preset-row-summary');
    assert.equal(await page.$('.preset-edit'), null);
    assert.equal(await page.$eval('.sounds-default-preset', (s) => s.disabled), true);
    assert.equal(await page.$('.policy-priority'), null);
    await page.waitForFunction(() => document.querySelector('.policy-row[data-event-key="wake_alarm"] .policy-pill').textContent === 'Приоритет 100');
    await waitText(page, '.sounds-events .admin-note', 'Редактирование порога и приоритетов доступно только владельцу.');

    await page.click('.sounds-event-mapping');
    await page.waitForSelector('[data-dialog="event-mapping"]');
    assert.equal(await page.$eval('.compare-default', (e) => e.value), 'Классика');
    assert.equal(await page.$eval('.compare-choice', (e) => e.value), 'srv-quiet');
    const side = (name, key) => page.$eval(`[data-side="${name}"] .compare-row[data-event-key="${key}"] .compare-sound`, (e) => e.textContent);
    assert.equal(await side('compare-default-', 'admin_notice'), 'Тревога');
    assert.equal(await side('compare-selected-', 'message_receive'), 'Синтезатор');
    assert.equal(await side('compare-selected-', 'admin_notice'), 'Не назначено');
    assert.equal(await page.$eval('[data-side="compare-selected-"] .compare-row[data-event-key="admin_notice"] .compare-listen', (b) => b.disabled), true);
    assert.equal(await page.$$eval('[data-side="compare-default-"] .compare-row', (r) => r.length), 19);
    // A synthesized sound plays through the synthesizer and ends on its own.
    await page.click('[data-side="compare-selected-"] .compare-row[data-event-key="message_receive"] .compare-listen');
    await page.waitForFunction(() => document.querySelector('[data-side="compare-selected-"] .compare-row[data-event-key="message_receive"] .compare-listen').textContent === '▶', { timeout: 15_000 });
    await page.select('.compare-choice', 'srv-classic');
    assert.equal(await side('compare-selected-', 'admin_notice'), 'Тревога');
    // The backdrop itself closes the dialog.
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => !document.querySelector('[data-dialog="event-mapping"]'));
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    await service.close();
  }
});
