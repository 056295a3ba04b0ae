#!/usr/bin/env node
// The spell-check double answering a 2,000-character Russian text (limit 300 ms), beside a
// one-word text through the same path as the reference. Usage: node web/bench/spell-double-bench.mjs
import { startSpellService, SPELL_PATH } from '../../tools/dev-service/spell/server.mjs';

const RUNS = 20;
// 2,000 characters of chat prose with ten misspelt words, different in every run so that no run
// is answered from the double's memory of words it has seen.
const TYPOS = ['вечиром', 'собираимся', 'обсудеть', 'выхадные', 'паход', 'сигодня', 'гаване', 'планнах', 'новай', 'чтобэ'];
const LETTERS = 'абвгдежзиклмнопрстуфхц';
function textFor(run) {
  const typos = TYPOS.map((w) => w + LETTERS[run % LETTERS.length]);
  let text = '';
  for (let i = 0; text.length < 2000; i++) {
    text += `Сегодня ${typos[i % 10]} мы встречаемся в гавани, чтобы обсудить планы на выходные и новый поход. `;
  }
  return text.slice(0, 2000);
}

const spell = await startSpellService({ port: 0 });
const post = async (t) => {
  const res = await fetch(spell.url + SPELL_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' },
    body: new URLSearchParams({ text: t, lang: 'ru', options: '518', format: 'json' }).toString(),
  });
  return res.json();
};
async function measure(textOf) {
  const times = [];
  let findings = 0;
  for (let i = 0; i < RUNS; i++) {
    const t = textOf(i);
    const started = performance.now();
    findings = (await post(t)).length;
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { median: times[RUNS >> 1], max: times[RUNS - 1], findings };
}
try {
  const first = performance.now();
  await post('привет');
  const startup = performance.now() - first;
  const ref = await measure(() => 'привет');
  const big = await measure(textFor);
  console.log(`first request (starts hunspell): ${startup.toFixed(1)} ms`);
  console.log(`reference, one word:            median ${ref.median.toFixed(1)} ms, max ${ref.max.toFixed(1)} ms`);
  console.log(`2,000 characters (${big.findings} findings): median ${big.median.toFixed(1)} ms, max ${big.max.toFixed(1)} ms (limit 300 ms)`);
} finally {
  await spell.close();
}
