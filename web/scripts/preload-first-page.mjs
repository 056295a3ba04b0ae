// Run after the build: the fallback page (build/index.html) names only the entry's and the root
// layout's modules, so the router asks for the first page's own ("/" and the root error page,
// which it loads with any page) only once those have run: one more round of requests before the
// window's first page can draw. This names them in the fallback page too, to load with the rest.
// Other routes' windows fetch these few small files for nothing; they are not run there.
import { readFileSync, writeFileSync } from 'node:fs';

const web = new URL('..', import.meta.url);
const read = (path) => readFileSync(new URL(path, web), 'utf8');
const generated = '.svelte-kit/generated/client-optimized/nodes/';
const manifest = JSON.parse(read('.svelte-kit/output/client/.vite/manifest.json'));

function fail(why) {
  console.error(`preload-first-page: ${why}`);
  process.exit(1);
}

// Node 1 is the root error page; the root page's node re-exports routes/+page.svelte.
const nodeKeys = Object.keys(manifest).filter((k) => k.startsWith(generated));
const rootPage = nodeKeys.find((k) => /from "(\.\.\/)+routes\/\+page\.svelte"/.test(read(k)));
if (!rootPage) fail('no node of routes/+page.svelte in the build manifest');
const roots = [`${generated}1.js`, rootPage];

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

const pagePath = new URL('build/index.html', web);
let page = readFileSync(pagePath, 'utf8');
const named = (file) => page.includes(`href="/${file}"`);
// The router adds a page's style sheets itself as anonymous-mode links and waits for them before it
// runs the page: the style preload asks in the same mode, or its answer would not be used.
const links = [
  ...[...scripts].filter((f) => !named(f)).map((f) => `<link href="/${f}" rel="modulepreload">`),
  ...[...styles].filter((f) => !named(f)).map((f) => `<link href="/${f}" rel="preload" as="style" crossorigin>`),
];
if (!page.includes('</head>')) fail('build/index.html has no </head>');
page = page.replace(/\s*<\/head>/, `\n${links.map((l) => `\t\t${l}\n`).join('')}  </head>`);
writeFileSync(pagePath, page);
console.log(`preload-first-page: ${links.length} more modules and style sheets named in build/index.html`);
