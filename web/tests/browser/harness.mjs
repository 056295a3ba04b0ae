// The browser test layer's registry and page helpers. A test file registers its cases with
// test(name, fn); run.mjs runs them one after another with a shared browser and server.
import { createFakeInternals } from '../fake-internals.js';

/** @typedef {{browser: import('puppeteer-core').Browser, baseUrl: string, csp: string, webDir: string,
 *   newPage: (options?: Parameters<typeof newPage>[1]) => ReturnType<typeof newPage>}} Context */

/** @type {{name: string, fn: (ctx: Context) => Promise<void>, file?: string}[]} */
export const registered = [];

/** Registers one case. */
export function test(name, fn) {
  registered.push({ name, fn });
}

/**
 * A fresh page (in its own browser context: no storage shared with other cases) with the fake bridge
 * injected before any page script, unless `bridge` is false. Node-side `handlers` answer commands
 * (return a value, or throw a string to reject with that text). The page's console errors and
 * uncaught exceptions are collected in `page.problems`.
 * @param {Context} ctx
 * @param {{bridge?: boolean, label?: string, env?: Record<string,string>, windows?: string[],
 *          handlers?: Record<string, (args: any) => unknown>}} [options]
 */
export async function newPage(ctx, options = {}) {
  const browserContext = await ctx.browser.createBrowserContext();
  const page = await browserContext.newPage();
  /** @type {string[]} */
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  page.on('requestfailed', (req) => problems.push(`request failed: ${req.url()} ${req.failure()?.errorText}`));
  const close = page.close.bind(page);
  Object.assign(page, { problems, close: async () => { await close(); await browserContext.close(); } });

  if (options.bridge !== false) {
    const handlers = options.handlers ?? {};
    await page.exposeFunction('__corvaneTestHandler', async (cmd, args) => {
      try {
        return { ok: true, value: (await handlers[cmd](args)) ?? null };
      } catch (error) {
        return { ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) };
      }
    });
    const fakeOptions = { label: options.label ?? 'main', env: options.env ?? {}, windows: options.windows };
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
  return /** @type {import('puppeteer-core').Page & {problems: string[]}} */ (page);
}

/** The text of the page's first heading, once the router has rendered it. */
export async function headingOf(page) {
  await page.waitForSelector('h1', { timeout: 10_000 });
  return page.$eval('h1', (h) => h.textContent?.trim() ?? '');
}
