import { launch } from '../e2e/lib.mjs';
const app = await launch();
try {
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1', { timeout: 30000 });
  const r = await page.evaluate(async () => {
    const med = async (n, fn) => { const t = []; for (let i = 0; i < n; i++) { const a = performance.now(); await fn(); t.push(performance.now() - a); } t.sort((a, b) => a - b); return t[n >> 1].toFixed(1); };
    const L = '/_app/immutable/chunks/Br1CzTQO.js', o = { cache: 'no-store', credentials: 'omit' };
    const numbers = (buffer) => { const bytes = new Uint8Array(buffer), out = new Array(bytes.length); for (let i = 0; i < bytes.length; i++) out[i] = bytes[i]; return out; };
    const streamed = async (r) => { const size = Number(r.headers.get('Content-Length')); const out = new Array(size); let at = 0; const rd = r.body.getReader(); for (;;) { const { done, value } = await rd.read(); if (done) break; for (let i = 0; i < value.length; i++) out[at + i] = value[i]; at += value.length; } return out; };
    const out = {};
    for (let k = 0; k < 2; k++) {
      out['ab' + k] = await med(7, () => fetch(L, o).then((r) => r.arrayBuffer()));
      out['abNumbers' + k] = await med(7, () => fetch(L, o).then((r) => r.arrayBuffer()).then(numbers));
      out['streamed' + k] = await med(7, () => fetch(L, o).then(streamed));
    }
    return out;
  });
  console.log(JSON.stringify(r));
} finally { await app.stop(); }
