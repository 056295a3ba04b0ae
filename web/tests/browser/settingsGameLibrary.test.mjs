// The game-library page of the settings window with a scripted native side and the dev-service.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { hasText } from './chat.test.mjs';
import { openSettings } from './settings.test.mjs';

const candidate = (id, exeName, guess, flags = {}) => ({
  id,
  exeName,
  exePath: `D:\\Games\\${exeName}`,
  folderName: 'Games',
  displayNameGuess: guess,
  isServiceCandidate: false,
  isBdoExcluded: false,
  ...flags,
});

const CANDIDATES = [
  candidate('c1', 'Warframe.exe', 'Warframe'),
  candidate('c2', 'Hollow.exe', 'Hollow Knight'),
  candidate('c3', 'Unknown.exe', 'Unknown Thing'),
  candidate('c4', 'Launcher.exe', 'Launcher', { isServiceCandidate: true }),
  candidate('c5', 'BlackDesert64.exe', 'Black Desert', { isBdoExcluded: true }),
];

/** A native side whose scans answer "running" once, then complete with the candidates. */
function scriptedHost() {
  const calls = [];
  const state = { polls: 0, keepRunning: false, lookupGate: null, confirmAnswer: false, dialogs: [] };
  const record = (cmd, fn) => (args) => {
    calls.push({ cmd, args });
    return fn(args);
  };
  const status = (s) => ({ scanId: 'scan-1', state: s, scannedFiles: 42, scannedDirs: 7, candidates: s === 'completed' ? CANDIDATES : [] });
  const handlers = {
    'plugin:dialog|open': record('open', () => ['D:\\Games']),
    'plugin:dialog|confirm': record('confirm', (args) => (state.dialogs.push(args), state.confirmAnswer)),
    game_library_start_scan: record('start', () => ((state.polls = 0), status('running'))),
    game_library_get_scan_status: record('status', () => (state.keepRunning || state.polls++ === 0 ? status('running') : status('completed'))),
    game_library_cancel_scan: record('cancel', () => status('cancelled')),
    game_library_resolve_igromania_game: record('lookup', async ({ query }) => {
      if (state.lookupGate) await state.lookupGate;
      return query === 'Hollow Knight' ? { displayName: 'Hollow Knight', igromaniaUrl: 'http://127.0.0.1:9/games/hollow', imageUrl: null, confidence: 90 } : null;
    }),
  };
  return { calls, state, handlers };
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('cv:game-library:v1') ?? 'null'));
const clickText = (page, selector, text) =>
  page.$$eval(selector, (els, t) => {
    const el = els.find((e) => e.textContent.trim() === t);
    if (!el) throw new Error(`no ${t}`);
    el.click();
  }, text);
const rowButton = (page, exe, text) =>
  page.$$eval(`tr[data-exe="${exe}"] button`, (els, t) => els.find((e) => e.textContent.trim() === t).click(), text);
const blocker = (page) => page.$eval('.gl-save', (b) => [b.disabled, b.title]);

test('game library: scan a folder, check the candidates, decide and save', async (ctx) => {
  const host = scriptedHost();
  const page = await openSettings(ctx, 'member', '/settings-v2/game-library', { handlers: host.handlers });
  await hasText(page, 'h1', 'Библиотека игр');
  await hasText(page, '.gl-empty', 'Папки ещё не выбраны.');
  await clickText(page, 'button', 'Добавить папку');
  await hasText(page, '.gl-notice', 'Папки сохранены локально.');
  await page.waitForSelector('.gl-scan');
  assert.deepEqual(host.calls.find((c) => c.cmd === 'open').args.options, { directory: true, multiple: true, title: 'Папка с установленными играми' });
  await hasText(page, '.gl-summary', 'готова к скану');

  await clickText(page, 'button', 'Сканировать эту папку');
  await hasText(page, '.gl-notice', 'Проверка завершена. Подтвердите, что отслеживать.', 15_000);
  assert.deepEqual(host.calls.find((c) => c.cmd === 'start').args, { rootPaths: ['D:\\Games'] });
  const rows = await page.$$eval('tbody tr', (trs) => trs.map((tr) => [tr.dataset.exe, tr.querySelector('.gl-status').textContent]));
  // The service candidate is hidden while the switch is off.
  assert.deepEqual(rows, [
    ['Warframe.exe', 'Уже есть на сервере'],
    ['Hollow.exe', 'Данные есть'],
    ['Unknown.exe', 'Пиши вручную'],
    ['BlackDesert64.exe', 'BDO исключён'],
  ]);
  await hasText(page, '.gl-hidden-count', 'Скрыто служебных exe: 1');
  await hasText(page, '.gl-scan-line', 'completed: папок 7, файлов 42, exe 5');
  assert.deepEqual(await blocker(page), [true, 'Нужно выбрать решение для кандидатов: 1.']);

  await rowButton(page, 'Unknown.exe', 'Отслеживать');
  await page.waitForSelector('tr[data-exe="Unknown.exe"] .gl-manual-description.invalid');
  assert.deepEqual(await blocker(page), [true, 'Нужно заполнить ручные карточки: 1.']);
  await page.type('tr[data-exe="Unknown.exe"] .gl-manual-description', 'Загадочная игра');
  assert.deepEqual(await blocker(page), [false, 'Сохранить локальные решения по кандидатам этой папки']);
  await page.click('.gl-save');
  await hasText(page, '.gl-notice', 'Локальные решения сохранены. Сервер увидит игру только после её запуска.');

  const library = await stored(page);
  assert.deepEqual(
    library.games.map((g) => [g.trackingExeName, g.displayName, g.sourceKind, g.serverGameId !== null, g.description]),
    [
      ['Warframe.exe', 'Warframe', 'igromania', true, 'Кооперативный боевик про космических ниндзя.'],
      ['Hollow.exe', 'Hollow Knight', 'igromania', false, null],
      ['Unknown.exe', 'Unknown Thing', 'manual', false, 'Загадочная игра'],
    ],
  );
  assert.deepEqual(library.ignoredCandidates.map((i) => [i.exeName, i.decision]), [['BlackDesert64.exe', 'not_game']]);
  await hasText(page, '.gl-summary', 'отслеживается 3 / скрыто/не игры 1');
  assert.equal(await page.$('.gl-drafts'), null);

  // Hidden entries come back on request; a second scan skips them.
  await clickText(page, '.gl-ignored button', 'Показать');
  await clickText(page, '.gl-ignored button', 'Вернуть');
  await hasText(page, '.gl-notice', 'Локальное решение удалено. При следующем скане exe снова появится.');
  assert.deepEqual((await stored(page)).ignoredCandidates, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('game library: stopping during the check drops the drafts; leaving asks first', async (ctx) => {
  const host = scriptedHost();
  let open;
  host.state.lookupGate = new Promise((resolve) => (open = resolve));
  const page = await openSettings(ctx, 'member', '/settings-v2/game-library', { handlers: host.handlers });
  await page.waitForSelector('.gl-panel', { timeout: 10_000 });
  await clickText(page, 'button', 'Добавить папку');
  await page.waitForSelector('.gl-scan');
  await clickText(page, 'button', 'Сканировать эту папку');
  await hasText(page, '.gl-notice', 'Проверяем данные игр...', 15_000);
  await clickText(page, 'button', 'Остановить скан');
  await hasText(page, '.gl-notice', 'Скан остановлен. Черновик не сохранён.');
  open();
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.$eval('.gl-notice', (n) => n.textContent), 'Скан остановлен. Черновик не сохранён.');
  assert.equal(await page.$('.gl-drafts'), null);
  assert.ok(host.calls.some((c) => c.cmd === 'cancel'));

  // A scan that keeps running: another section asks; "no" stays, "yes" stops and moves on.
  host.state.lookupGate = null;
  host.state.keepRunning = true;
  await clickText(page, 'button', 'Сканировать эту папку');
  await hasText(page, '.gl-scan-line', 'running');
  await page.click('.settings-nav-link[data-section="display"]');
  await page.waitForFunction(() => true);
  const deadline = Date.now() + 10_000;
  while (host.state.dialogs.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(host.state.dialogs[0], { message: 'Скан ещё не завершён. Остановить его и потерять черновик?', title: 'Библиотека игр', kind: 'warning' });
  assert.equal(await page.evaluate(() => location.pathname), '/settings-v2/game-library');
  host.state.confirmAnswer = true;
  const cancels = host.calls.filter((c) => c.cmd === 'cancel').length;
  await page.click('.settings-nav-link[data-section="display"]');
  await page.waitForFunction(() => location.pathname === '/settings-v2/display', { timeout: 10_000 });
  assert.equal(host.calls.filter((c) => c.cmd === 'cancel').length, cancels + 1);
  await page.close();
});

test('game library: on a slow host the scan-status polls wait for each other and a finished scan is checked once', async (ctx) => {
  const host = scriptedHost();
  // Each status answer takes more than two poll intervals; the start takes a while too.
  let inFlight = 0;
  let most = 0;
  const status = host.handlers.game_library_get_scan_status;
  host.handlers.game_library_get_scan_status = async (args) => {
    most = Math.max(most, ++inFlight);
    await new Promise((r) => setTimeout(r, 2000));
    inFlight--;
    return status(args);
  };
  const start = host.handlers.game_library_start_scan;
  host.handlers.game_library_start_scan = async (args) => {
    await new Promise((r) => setTimeout(r, 600));
    return start(args);
  };
  const page = await openSettings(ctx, 'member', '/settings-v2/game-library', { handlers: host.handlers });
  const resolves = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/api/games/resolve')) resolves.push(r.url());
  });
  await page.waitForSelector('.gl-panel', { timeout: 10_000 });
  await clickText(page, 'button', 'Добавить папку');
  await page.waitForSelector('.gl-scan');
  // a second click before the host has answered the start starts nothing more
  await page.$eval('.gl-scan', (b) => (b.click(), b.click()));
  await hasText(page, '.gl-notice', 'Проверка завершена. Подтвердите, что отслеживать.', 20_000);
  // the member decides; a late second look at the finished scan would undo it
  await rowButton(page, 'Unknown.exe', 'Скрыть');
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(host.calls.filter((c) => c.cmd === 'start').length, 1);
  assert.equal(most, 1);
  assert.equal(host.calls.filter((c) => c.cmd === 'status').length, 2);
  assert.equal(resolves.length, 1);
  assert.equal(await page.$eval('tr[data-exe="Unknown.exe"] button.active', (b) => b.textContent.trim()), 'Скрыть');
  assert.deepEqual(page.problems, []);
  await page.close();
});
