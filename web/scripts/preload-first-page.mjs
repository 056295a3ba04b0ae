// Run after the build: the fallback page (build/index.html) names only the entry's and the root
// layout's modules, so the router asks for the first page's own ("/" and the root error page,
// which it loads with any page) only once those have run: one more round of requests before the
// window's first page can draw. This names them in the fallback page too, to load with the rest.
// Other routes' windows fetch these few small files for nothing; they are not run there.
// The main window's page, /chat, is large: a small script in the fallback page names its modules
// and style sheets on that path only, so they load beside the entry's instead of after it.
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

/** The modules and style sheets `keys` load, with what they import statically. */
function closure(keys) {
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
  keys.forEach(visit);
  return { scripts, styles };
}
const { scripts, styles } = closure(roots);
const chatPage = nodeKeys.find((k) => /from "(\.\.\/)+routes\/chat\/\+page\.svelte"/.test(read(k)));
if (!chatPage) fail('no node of routes/chat/+page.svelte in the build manifest');
const chat = closure([chatPage]);

const pagePath = new URL('build/index.html', web);
let page = readFileSync(pagePath, 'utf8');
const named = (file) => page.includes(`href="/${file}"`);
// The router adds a page's style sheets itself as anonymous-mode links and waits for them before it
// runs the page: the style preload asks in the same mode, or its answer would not be used.
const links = [
  ...[...scripts].filter((f) => !named(f)).map((f) => `<link href="/${f}" rel="modulepreload">`),
  ...[...styles].filter((f) => !named(f)).map((f) => `<link href="/${f}" rel="preload" as="style" crossorigin>`),
];
const chatFiles = {
  scripts: [...chat.scripts].filter((f) => !named(f) && !scripts.has(f)).map((f) => `/${f}`),
  styles: [...chat.styles].filter((f) => !named(f) && !styles.has(f)).map((f) => `/${f}`),
};
const chatPreload =
  `<script>if(location.pathname==='/chat'){const f=${JSON.stringify(chatFiles)};` +
  `const add=(href,rel,as)=>{const l=document.createElement('link');l.rel=rel;l.href=href;if(as){l.as=as;l.crossOrigin='anonymous';}document.head.appendChild(l);};` +
  `f.scripts.forEach((h)=>add(h,'modulepreload'));f.styles.forEach((h)=>add(h,'preload','style'));}</script>`;
if (!page.includes('</head>')) fail('build/index.html has no </head>');
page = page.replace(/\s*<\/head>/, `\n${[...links, chatPreload].map((l) => `\t\t${l}\n`).join('')}  </head>`);
writeFileSync(pagePath, page);
console.log(
  `preload-first-page: ${links.length} more modules and style sheets named in build/index.html; ` +
    `${chatFiles.scripts.length + chatFiles.styles.length} more on /chat`,
);
