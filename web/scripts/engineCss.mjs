import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The window's engine is Chromium 102 (Qt WebEngine 6.4). It drops, without a word, a rule whose
// media query uses the range form, a nested rule, a selector with :has(), a container query, and
// a declaration with color-mix() or a dynamic viewport unit. A built style sheet must hold none of
// them (a dynamic viewport unit is fine after a fallback declaration of the same property).

const VIEWPORT_UNIT = /\d(?:dvh|dvw|svh|svw|lvh|lvw|dvi|dvb|svi|svb|lvi|lvb|dvmin|dvmax|svmin|svmax|lvmin|lvmax)\b/i;
// At-rules whose block holds whole rules; every other block holds declarations (or keyframes).
const GROUP_AT_RULES = /^@(?:media|supports|layer|document|-moz-document|scope|starting-style)\b/i;

/** CSS text without comments, with the insides of strings and unquoted addresses blanked. */
function stripped(css) {
  let out = '';
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      const stop = end < 0 ? css.length : end + 2;
      out += css.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop - 1;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < css.length && css[j] !== c) j += css[j] === '\\' ? 2 : 1;
      out += c + ' '.repeat(Math.max(0, j - i - 1)) + c;
      i = j;
    } else if (/^url\(\s*[^"'\s]/i.test(css.slice(i, i + 6))) {
      // An unquoted address (a data: address holds ';' and may hold braces).
      const end = css.indexOf(')', i);
      const stop = end < 0 ? css.length : end;
      out += 'url(' + ' '.repeat(Math.max(0, stop - i - 4));
      i = stop - 1;
    } else out += c;
  }
  return out;
}

const lineOf = (css, at) => css.slice(0, at).split('\n').length;

/**
 * What of `css` the engine cannot read: [{ line, what, text }], in source order.
 * @param {string} css
 */
export function engineProblems(css) {
  const src = stripped(css);
  const problems = [];
  const report = (at, what, text) => problems.push({ line: lineOf(src, at), what, text: text.trim().slice(0, 120) });
  // Each open block: 'rules' (the top level, a group at-rule), 'keyframes' or 'declarations'.
  const stack = [{ kind: 'rules', seen: new Set() }];
  let start = 0;
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c !== '{' && c !== '}' && c !== ';') continue;
    const piece = src.slice(start, i);
    const text = piece.trim();
    const top = stack[stack.length - 1];
    const at = start + piece.search(/\S|$/);
    if (c === '{') {
      if (top.kind === 'declarations') {
        report(at, 'nested rule', text);
        stack.push({ kind: 'declarations', seen: new Set() });
      } else if (top.kind === 'keyframes') {
        stack.push({ kind: 'declarations', seen: new Set() });
      } else if (GROUP_AT_RULES.test(text)) {
        if (/^@media\b/i.test(text) && /[<>]|\(\s*[a-z-]+\s*=/i.test(text)) report(at, 'media range', text);
        stack.push({ kind: 'rules' });
      } else if (/^@container\b/i.test(text)) {
        report(at, 'container query', text);
        stack.push({ kind: 'rules' });
      } else if (/^@(?:-webkit-)?keyframes\b/i.test(text)) {
        stack.push({ kind: 'keyframes' });
      } else {
        if (/:has\(/i.test(text)) report(at, ':has()', text);
        stack.push({ kind: 'declarations', seen: new Set() });
      }
    } else {
      if (top.kind === 'declarations' && text) {
        const colon = text.indexOf(':');
        const prop = colon > 0 ? text.slice(0, colon).trim().toLowerCase() : '';
        const value = colon > 0 ? text.slice(colon + 1) : text;
        if (/color-mix\(/i.test(value)) report(at, 'color-mix()', text);
        if (VIEWPORT_UNIT.test(value) && !top.seen.has(prop)) report(at, 'dynamic viewport unit without a fallback', text);
        if (prop && !VIEWPORT_UNIT.test(value)) top.seen.add(prop);
      }
      if (c === '}' && stack.length > 1) stack.pop();
    }
    start = i + 1;
  }
  return problems;
}

/** Every .css file under `dir`, checked; answers [{ file, line, what, text }]. */
export function checkBuiltStyles(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith('.css')) {
        for (const p of engineProblems(readFileSync(path, 'utf8'))) out.push({ file: relative(dir, path), ...p });
      }
    }
  };
  walk(dir);
  return out;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = resolve(process.argv[2] ?? 'build');
  const problems = checkBuiltStyles(dir);
  for (const p of problems) console.error(`${p.file}:${p.line}: ${p.what} the window's engine drops: ${p.text}`);
  if (problems.length) process.exit(1);
  console.log(`style sheets under ${relative(process.cwd(), dir) || '.'}: nothing the window's engine cannot read`);
}
