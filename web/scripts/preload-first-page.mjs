// Run after the build: the fallback page (build/index.html) names only the entry's and the root
// layout's modules, so the router asks for a page's own modules (and the root error page's, which
// it loads with any page) only once those have run: one more round of requests before the page
// can draw. This names the first page's ("/") in the fallback page too, to load with the rest.
// Other routes' windows fetch these few small files for nothing; they are not run there.
// The chat page, opened directly (a reload of it, the reload after a long outage), gets a page of
// its own, build/chat/index.html, naming its route's modules instead: the resource server answers
// a path with its folder's index.html before the fallback, so no other window loads them.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';

const web = new URL('..', import.meta.url);
const read = (path) => readFileSync(new URL(path, web), 'utf8');
const generated = '.svelte-kit/generated/client-optimized/nodes/';
const manifest = JSON.parse(read('.svelte-kit/output/client/.vite/manifest.json'));

function fail(why) {
  console.error(`preload-first-page: ${why}`);
  process.exit(1);
}

const nodeKeys = Object.keys(manifest).filter((k) => k.startsWith(generated));
/** The build node that re-exports the route's page component. */
function nodeOf(route) {
  const file = route === '/' ? 'routes/+page.svelte' : `routes${route}/+page.svelte`;
  const pattern = new RegExp(`from "(\\.\\./)+${file.replace(/[.+/]/g, (c) => `\\${c}`)}"`);
  const key = nodeKeys.find((k) => pattern.test(read(k)));
  if (!key) fail(`no node of ${file} in the build manifest`);
  return key;
}

/** The scripts and style sheets of the nodes and everything they import. */
function closure(roots) {
  const scripts = new Set();
  const styles = new Set();
  const visit = (key) => {
    const entry = manifest[key];
    if (!entry) fail(`${key} is not in the build manifest`);
    if (scripts.has(entry.file)) return;
    scripts.add(entry.file);
    for (const css of entry.css ?? []) styles.add(css);
    for (const dep of entry.imports ?? []) visit(dep);
  };
  roots.forEach(visit);
  return { scripts, styles };
}

/** The page with the route's modules and style sheets named in its head, those it names already left out. */
function withPreloads(page, { scripts, styles }) {
  const named = (file) => page.includes(`href="/${file}"`);
  // The router adds a page's style sheets itself as anonymous-mode links and waits for them before it
  // runs the page: the style preload asks in the same mode, or its answer would not be used.
  const links = [
    ...[...scripts].filter((f) => !named(f)).map((f) => `<link href="/${f}" rel="modulepreload">`),
    ...[...styles].filter((f) => !named(f)).map((f) => `<link href="/${f}" rel="preload" as="style" crossorigin>`),
  ];
  if (!page.includes('</head>')) fail('build/index.html has no </head>');
  return { page: page.replace(/\s*<\/head>/, `\n${links.map((l) => `\t\t${l}\n`).join('')}  </head>`), count: links.length };
}

// Node 1 is the root error page.
const errorNode = `${generated}1.js`;
const pagePath = new URL('build/index.html', web);
const fallback = readFileSync(pagePath, 'utf8');
const first = withPreloads(fallback, closure([errorNode, nodeOf('/')]));
writeFileSync(pagePath, first.page);
const chat = withPreloads(fallback, closure([errorNode, nodeOf('/chat')]));
mkdirSync(new URL('build/chat/', web), { recursive: true });
writeFileSync(new URL('build/chat/index.html', web), chat.page);
console.log(`preload-first-page: ${first.count} more modules and style sheets named in build/index.html, ${chat.count} in build/chat/index.html`);
