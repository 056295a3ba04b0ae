// The spell-check double: Hunspell's findings per occurrence, the form rules, CORS for loopback
// pages and the control paths.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startSpellService, SPELL_PATH } from '../spell/server.mjs';

let spell;
before(async () => {
  spell = await startSpellService();
});
after(() => spell.close());

const check = (fields, origin = 'http://127.0.0.1:4173') =>
  fetch(spell.url + SPELL_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8', Origin: origin },
    body: new URLSearchParams(fields).toString(),
  });
const control = (path, body) => fetch(spell.url + path, { method: 'POST', body: JSON.stringify(body ?? {}) });

test('one finding per misspelt occurrence, over several lines, with the suggestions', async () => {
  const res = await check({ text: 'Превет мир превет\n\nhello wrld и всё', lang: 'ru', options: '518', format: 'json' });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('access-control-allow-origin'), 'http://127.0.0.1:4173');
  const findings = await res.json();
  assert.deepEqual(findings.map((f) => f.word), ['Превет', 'превет', 'wrld']);
  assert.ok(findings[0].suggestions.includes('Привет'));
  // With two dictionaries Hunspell suggests from the Russian one for a word on its own.
  assert.ok(Array.isArray(findings[2].suggestions));
});

test('a word seen before is answered the same from memory, in every place it stands', async () => {
  const first = await (await check({ text: 'дила' })).json();
  const again = await (await check({ text: 'как дила? дила!' })).json();
  assert.deepEqual(again, [first[0], first[0]]);
});

test('text that reads like a Hunspell command is checked as text', async () => {
  const findings = await (await check({ text: '*превет\n#\n!\n~tex' })).json();
  assert.deepEqual(findings.map((f) => f.word), ['превет', 'tex']);
  const again = await (await check({ text: 'всё верно' })).json();
  assert.deepEqual(again, []);
});

test('refuses a form without text, and no CORS for other origins', async () => {
  const res = await check({ lang: 'ru' }, 'https://example.org');
  assert.equal(res.status, 400);
  assert.equal(res.headers.get('access-control-allow-origin'), null);
});

test('answers a planned status, body or delay once, and records what it received', async () => {
  await control('/__dev/spell/reset');
  await control('/__dev/spell/next', { status: 503, body: '' });
  assert.equal((await check({ text: 'превет' })).status, 503);
  await control('/__dev/spell/next', { body: 'not json' });
  assert.equal(await (await check({ text: 'превет' })).text(), 'not json');
  await control('/__dev/spell/next', { delay_ms: 300 });
  const started = Date.now();
  assert.equal((await (await check({ text: 'превет' })).json()).length, 1);
  assert.ok(Date.now() - started >= 290);
  const requests = await (await fetch(spell.url + '/__dev/spell/requests')).json();
  assert.equal(requests.length, 3);
  assert.deepEqual(requests[0].fields, ['text']);
  assert.equal(requests[0].contentType, 'application/x-www-form-urlencoded; charset=utf-8');
});
