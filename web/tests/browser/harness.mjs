// The browser test layer's registry and page helpers. A test file registers its cases with
// test(name, fn); run.mjs runs them one after another with a shared browser and server.
import { createFakeInternals } from '../fake-internals.js';

export const chromiumPath = process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium';

/**
 * Debian's Chromium, headless, with a profile of its own. The caller passes its puppeteer-core
 * module, so that the end-to-end layer can use its own copy.
 * @param {typeof import('puppeteer-core').default} puppeteer
 * @param {string} userDataDir
 * @param {string[]} [extraArgs]
 * @param {{ throttleHidden?: boolean }} [options] keep the engine's throttling of hidden pages
 */
export function launchChromium(puppeteer, userDataDir, extraArgs = [], { throttleHidden = false } = {}) {
  const args = [
    ...extraArgs,
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
    '--disable-dev-shm-usage',
    // A page without a microphone offers its host candidates as ".local" names, which two pages
    // of one browser resolve over multicast: slow or lost on a loaded machine. The namespace's own
    // addresses are private to the test anyway.
    '--disable-features=WebRtcHideLocalIpsWithMdns'
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // puppeteer turns off the throttling of hidden pages; a case about hidden pages keeps it on.
  const ignoreDefaultArgs = throttleHidden ? ['--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows'] : [];
  return puppeteer.launch({ executablePath: chromiumPath, headless: true, userDataDir, args, ignoreDefaultArgs });
}

/**
 * The context a case gets: the browser, the pages' server and the dev-service they talk to.
 * @param {{browser: import('puppeteer-core').Browser, server: {url: string, csp: string}, service: {url: string}, webDir?: string}} parts
 * @returns {Context}
 */
export function makeContext({ browser, server, service, spell, webDir, scratch }) {
  const ctx = { browser, baseUrl: server.url, csp: server.csp, webDir, service, serviceUrl: service.url, spellUrl: spell?.url, scratch, extraBrowsers: [], steps: new Set(), lastStep: null, pages: 0 };
  ctx.newPage = (options) => newPage(ctx, options);
  ctx.stepsNow = () => describeSteps(ctx);
  return /** @type {Context} */ (ctx);
}

// The page calls a case waits on, so that a case that runs out of time says where it stood.
const STEP_METHODS = ['goto', 'reload', 'waitForSelector', 'waitForFunction', 'waitForNavigation', 'click', 'hover', 'type', 'evaluate', '$eval', '$$eval'];
const stepArgument = (a) => String(typeof a === 'function' ? a.toString() : (a ?? '')).replace(/\s+/g, ' ').slice(0, 160);

function trackSteps(ctx, page, name) {
  for (const method of STEP_METHODS) {
    const real = page[method].bind(page);
    page[method] = (...args) => {
      const step = { page: name, what: `${method}(${stepArgument(args[0])})`, since: Date.now() };
      ctx.steps.add(step);
      ctx.lastStep = step;
      return Promise.resolve(real(...args)).finally(() => ctx.steps.delete(step));
    };
  }
}

function describeSteps(ctx) {
  const now = Date.now();
  const line = (s) => `${s.page}: ${s.what} for ${now - s.since} ms`;
  if (ctx.steps.size > 0) return `waiting on ${[...ctx.steps].map(line).join('; ')}`;
  return ctx.lastStep ? `nothing pending; the last step began ${line(ctx.lastStep)} ago` : 'no page step yet';
}

/** @typedef {{browser: import('puppeteer-core').Browser, baseUrl: string, csp: string, webDir: string,
 *   newPage: (options?: Parameters<typeof newPage>[1]) => ReturnType<typeof newPage>}} Context */

/** @type {{name: string, fn: (ctx: Context) => Promise<void>, file?: string, timeoutMs?: number}[]} */
export const registered = [];

/** Registers one case; `timeoutMs` replaces the runner's limit for a case that needs longer. */
export function test(name, fn, { timeoutMs } = {}) {
  // The file that holds the case, also when another test file imports it first (helpers).
  const file = /\/([^/]+\.test\.mjs):\d+:\d+/.exec(new Error().stack ?? '')?.[1];
  registered.push({ name, fn, timeoutMs, file });
}

/**
 * A fresh page (in its own browser context: no storage shared with other cases) with the fake bridge
 * injected before any page script, unless `bridge` is false. Node-side `handlers` answer commands
 * (return a value, or throw a string to reject with that text). The page's console errors and
 * uncaught exceptions are collected in `page.problems`, and so is any box of the web view's own. The
 * host's dialogs that no handler answers are kept in `page.hostDialogs` ({command, message, ...})
 * and answered from `page.dialogAnswers` in turn (else null or no).
 * @param {Context} ctx
 * Pages talk to the run's dev-service (env.serviceOrigin) unless `env` says otherwise; a request
 * to anything but loopback is aborted unless `intercept` answers it (return true when handled).
 * A page given `context` (another page's browserContext()) shares that page's storage, as two
 * windows of one client do; closing it leaves the context to its owner. `interception: false`
 * leaves requests alone: a dedicated worker's fetch under interception is sometimes never
 * released (the page's own loads then go unchecked, so only for pages that load nothing outside).
 * @param {{bridge?: boolean, label?: string, env?: Record<string,string>, windows?: string[], interception?: boolean,
 *          context?: import('puppeteer-core').BrowserContext,
 *          handlers?: Record<string, (args: any) => unknown>,
 *          intercept?: (request: import('puppeteer-core').HTTPRequest) => boolean | Promise<boolean>}} [options]
 */
export async function newPage(ctx, options = {}) {
  const browserContext = options.context ?? (await ctx.browser.createBrowserContext());
  const page = await browserContext.newPage();
  /** @type {string[]} */
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (msg) => {
    if (process.env.CORVANE_PAGE_LOGS) console.log('[page]', msg.type(), msg.text());
    if (msg.type() === 'error' && !msg.text().includes('ERR_BLOCKED_BY_CLIENT')) problems.push(`console error: ${msg.text()}`);
  });
  /** @type {string[]} requests to outside hosts that were stopped */
  const blocked = [];
  const outside = (url) => {
    if (url.startsWith('data:') || url.startsWith('blob:')) return false;
    const host = new URL(url).hostname;
    return host !== '127.0.0.1' && host !== 'localhost';
  };
  page.on('requestfailed', (req) => {
    // An outside request is stopped below; one whose frame went first (a drawn-out list item
    // taking its embed along, also our own VK post page) ends as aborted before it gets there.
    const text = req.failure()?.errorText ?? '';
    const aborted = text === 'net::ERR_ABORTED';
    if (text.startsWith('net::ERR_BLOCKED_BY_CLIENT') || (aborted && outside(req.url()))) blocked.push(req.url());
    else if (aborted && req.frame() !== page.mainFrame()) return;
    // A fetch the page itself gave up on (its time-out's AbortController, on a loaded machine) is
    // the page's own decision, not a failed request.
    else if (aborted && ['fetch', 'xhr'].includes(req.resourceType())) return;
    else problems.push(`request failed: ${req.url()} ${text}`);
  });
  if (options.interception !== false) await page.setRequestInterception(true);
  page.on('request', async (request) => {
    if (options.interception === false) return;
    if (request.isInterceptResolutionHandled()) return;
    if (options.intercept && (await options.intercept(request))) return;
    if (!outside(request.url())) {
      await request.continue();
    } else {
      await request.abort('blockedbyclient');
    }
  });
  const close = page.close.bind(page);
  trackSteps(ctx, page, options.label ?? `page ${++ctx.pages}`);
  Object.assign(page, { problems, blocked, close: async () => { await close(); if (!options.context) await browserContext.close(); } });

  // The host's dialogs are recorded and answered from `page.dialogAnswers` (else no); the web
  // view's own box must never show, so one that does is a problem of the case.
  const hostDialogs = [];
  const dialogAnswers = [];
  page.on('dialog', (d) => {
    problems.push(`engine dialog (${d.type()}): ${d.message()}`);
    void d.dismiss().catch(() => {});
  });
  Object.assign(page, { hostDialogs, dialogAnswers });
  if (options.bridge !== false) {
    const recorder = (command, unanswered) => (args) => {
      hostDialogs.push({ command, ...args });
      return dialogAnswers.length ? dialogAnswers.shift() : unanswered;
    };
    const handlers = {
      'plugin:dialog|message': recorder('message', null),
      'plugin:dialog|confirm': recorder('confirm', false),
      'plugin:dialog|ask': recorder('ask', false),
      'plugin:dialog|prompt': recorder('prompt', null),
      ...(options.handlers ?? {}),
    };
    await page.exposeFunction('__corvaneTestHandler', async (cmd, args) => {
      try {
        return { ok: true, value: (await handlers[cmd](args)) ?? null };
      } catch (error) {
        return { ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) };
      }
    });
    const env = options.env ?? {
      ...(ctx.serviceUrl ? { serviceOrigin: ctx.serviceUrl } : {}),
      ...(ctx.spellUrl ? { spellcheckOrigin: ctx.spellUrl } : {}),
    };
    const fakeOptions = { label: options.label ?? 'main', env, windows: options.windows };
    await page.evaluateOnNewDocument(`(() => {
      const createFakeInternals = ${createFakeInternals.toString()};
      const options = ${JSON.stringify(fakeOptions)};
      options.handlers = {};
      for (const cmd of ${JSON.stringify(Object.keys(handlers))}) {
        options.handlers[cmd] = (args) => window.__corvaneTestHandler(cmd, args)
          .then((r) => (r.ok ? r.value : Promise.reject(r.error)));
      }
      options.install = true;
      Object.defineProperty(window, '__corvaneFake', { value: createFakeInternals(options) });
    })();`);
  }
  return /** @type {import('puppeteer-core').Page & {problems: string[], blocked: string[], hostDialogs: any[], dialogAnswers: unknown[]}} */ (page);
}

/** The text of the page's first heading, once the router has rendered it. */
export async function headingOf(page) {
  await page.waitForSelector('h1', { timeout: 10_000 });
  return page.$eval('h1', (h) => h.textContent?.trim() ?? '');
}

/**
 * Clicks `selector` as the mouse would, again when the element was replaced between finding and
 * clicking it (lists re-render on every presence frame, which under load lands in that gap).
 * @param {import('puppeteer-core').Page} page
 * @param {string} selector
 * @param {import('puppeteer-core').ClickOptions} [options]
 */
export async function clickSettled(page, selector, options = {}) {
  for (let attempt = 1; ; attempt++) {
    await page.waitForSelector(selector, { timeout: 10_000 });
    try {
      return await page.click(selector, options);
    } catch (error) {
      const replaced = /detached|not clickable|no node found/i.test(String(error?.message ?? error));
      if (!replaced || attempt >= 5) throw error;
    }
  }
}
