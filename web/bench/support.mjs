// What every page benchmark starts and ends with: the built pages and the service double, its
// parts closed, its figures printed, a failure reported; and the steps several of them share: a
// control request to the double, a signed-in page, a front-end module bundled on its own.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { build } from 'vite';
import { startServer } from '../tests/browser/server.mjs';
import { startService } from '../../tools/dev-service/server.mjs';

/** Builds web/ when its pages are missing. */
export function ensureBuilt(webDir) {
  if (existsSync(join(webDir, 'build/index.html'))) return;
  const r = spawnSync('npm', ['run', 'build'], { cwd: webDir, stdio: 'inherit' });
  if (r.status !== 0) throw new Error('build failed');
}

/** A fresh service double on a free loopback port; `options` as startService takes them (its seed). */
export const startBenchService = (options) => startService({ port: 0, ...options });

/**
 * The built pages on loopback (built first when missing) and a fresh service double; `server`
 * goes to the pages' server (extra paths), `service` to the double (its seed), false for none.
 */
export async function startBenchParts(webDir, { server: serverOptions, service: serviceOptions } = {}) {
  ensureBuilt(webDir);
  const server = await startServer(join(webDir, 'build'), serverOptions);
  const service = serviceOptions === false ? null : await startBenchService(serviceOptions);
  return { server, service };
}

/** Closes the browser, the pages' server, the service and the scratch folder, whatever happened. */
export async function closeBench({ browser, server, service, scratch, rm }) {
  await browser?.close().catch(() => {});
  await server?.close();
  await service?.close();
  if (scratch) rm(scratch, { recursive: true, force: true });
}

/** Runs a benchmark's main and prints its [what, value] figures. */
export function runBench(main) {
  main()
    .then((results) => {
      for (const [what, value] of results ?? []) console.log(`${what}: ${value}`);
    })
    .catch((error) => {
      console.error(error);
      process.exit(1);
    });
}

/** Debian's Chromium, headless, with a profile in the scratch folder; `extraArgs` add switches. */
export function launchBenchBrowser(puppeteer, scratch, extraArgs = [], launchOptions = {}) {
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage', '--disable-background-networking', ...extraArgs];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: join(scratch, 'p'), args, ...launchOptions });
}

/** A JSON POST to the service double (with a bearer token when given); a refusal throws. */
export async function servicePost(service, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(service.url + path, { method: 'POST', headers, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.json();
}

/**
 * The page starts signed in as `username` against the service at `origin`; `extra` adds stored
 * keys, `quiet` silences the console (a page that logs every frame skews the figures).
 */
export function seedSession(page, origin, token, username, { extra = {}, quiet = false } = {}) {
  return page.evaluateOnNewDocument(
    (origin, token, username, extra, quiet) => {
      localStorage.setItem('token', token);
      localStorage.setItem('username', username);
      for (const [key, value] of Object.entries(extra)) localStorage.setItem(key, value);
      localStorage.setItem('server_base_url', origin);
      localStorage.setItem('server_profile', 'custom');
      // Every level: the bench's DevTools client serialises each line with its arguments, a
      // cost the member's window does not pay (a voice frame for no room warns once per frame).
      if (quiet) for (const level of ['log', 'info', 'warn', 'error', 'debug']) console[level] = () => {};
    },
    origin,
    token,
    username,
    extra,
    quiet,
  );
}

/** The front end's folder aliases, for bundling one of its modules on its own. */
export const webAliases = (webDir) => Object.fromEntries(['shell', 'chat', 'dm', 'transfer', 'voice', 'admin', 'community', 'lib'].map((d) => [`$${d}`, join(webDir, d)]));

/**
 * Bundles `entry` (a path below web/) as the ES module `fileName` in `outDir` and answers its
 * text; `minify` as Vite takes it (its own default when not given); `single` keeps lazily loaded
 * parts inside the one file, for a module that runs inline or from one served path.
 */
export async function bundleModule(webDir, entry, outDir, fileName, { minify, single = false } = {}) {
  await build({
    configFile: false,
    root: webDir,
    logLevel: 'warn',
    resolve: { alias: webAliases(webDir) },
    build: {
      outDir,
      emptyOutDir: true,
      ...(minify === undefined ? {} : { minify }),
      ...(single ? { rollupOptions: { output: { codeSplitting: false } } } : {}),
      lib: { entry: join(webDir, entry), formats: ['es'], fileName: () => fileName },
    },
  });
  return readFileSync(join(outDir, fileName), 'utf8');
}

/**
 * Runs a bundle inline in the page (its policy bypassed beforehand by the caller) with its export
 * `name` as window.__<name>, and waits until that is there.
 */
export async function exposeExport(page, code, name) {
  const exported = new RegExp(`export\\s*\\{\\s*(?:(\\w+)\\s+as\\s+)?${name}\\s*\\};?\\s*$`).exec(code);
  if (!exported) throw new Error(`the bundle does not export ${name}`);
  await page.addScriptTag({ type: 'module', content: `${code.slice(0, exported.index)}\nwindow.__${name} = ${exported[1] ?? name};` });
  await page.waitForFunction((name) => typeof window[`__${name}`] === 'function', { timeout: 30000 }, name);
}
