// @vitest-environment happy-dom
// Composer tools: calculator detection and evaluation, message search and locating spell findings,
// each beside a reference measured in the same run.
// Usage: cd web && npx vitest bench --run bench/tools.bench.ts
import { bench, describe } from 'vitest';
import { normalizeChatMessage } from '../chat/chatMessage';
import { evaluateCalculation } from '../chat/calculator/calculation';
import { composerPlainText, findInlineCandidate } from '../chat/calculator/detection';
import { createEngine, solve } from '../chat/calculator/expressionEngine';
import { DEFAULT_SETTINGS } from '../chat/calculator/settings';
import { findMessages } from '../chat/search/messageSearch';
import { locateIssues } from '../chat/spellcheck/spellcheck';

// A 5,000-character composer: paragraphs of prose, the last line a calculation.
const composer = document.createElement('div');
const paragraph = 'Сегодня собираемся в гавани к восьми, берём <b>всё</b> снаряжение и запас еды. ';
let html = '';
for (let chars = 0; chars < 4980; chars += paragraph.length - 7) html += `<div>${paragraph}</div>`;
composer.innerHTML = `${html}<div>итого 1 250,5*3+12%=</div>`;

describe('calculator: one composer input on a 5,000-character composer (limit 2 ms)', () => {
  bench('plain-text walk + candidate + evaluation', () => {
    const candidate = findInlineCandidate(composerPlainText(composer), DEFAULT_SETTINGS);
    if (!candidate || !evaluateCalculation(candidate.expression, DEFAULT_SETTINGS).ok) throw new Error('no suggestion');
  });
  bench('reference: textContent of the same composer', () => {
    if (composer.textContent!.length < 5000) throw new Error('short');
  });
});

// 60 characters: calls, powers, implicit multiplication, decimals.
const EXPRESSION = 'sqrt(2)*3.75+sin(30)^2-(12.5/4)(1.5)+log(1000, 10)*2pi-7^2+1';
describe('calculator: 10,000 evaluations of a 60-character expression', () => {
  bench('engine', () => {
    for (let i = 0; i < 10_000; i++) solve(createEngine({ fractionDigits: 6, precision: 12, angles: 'deg' }), EXPRESSION);
  }, { iterations: 3 });
  bench('reference: 10,000 JSON.parse of a 60-character array', () => {
    const text = JSON.stringify([1.5, 2.25, 3.125, 4.0625, 5.03125, 6.015625, 7.5]);
    for (let i = 0; i < 10_000; i++) JSON.parse(text);
  }, { iterations: 3 });
});

const messages = Array.from({ length: 5000 }, (_, i) =>
  normalizeChatMessage({
    id: i + 1,
    user_id: 1 + (i % 7),
    username: `member${i % 7}`,
    real_name: i % 2 ? 'Андрей Смирнов' : '',
    game_nickname: 'Ветролом',
    role: 'member',
    element_id: 2,
    content: `<p>Сообщение ${i}: <b>собираемся</b> в гавани, <img class="custom-emoji" src="/uploads/e.png"> берём снаряжение</p>`,
    created_at: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
  }),
);
describe('search: one run over 5,000 loaded messages (limit 50 ms)', () => {
  bench('exact', () => void findMessages(messages, { mode: 'exact', query: 'Сообщение 4999', dateFrom: '', dateTo: '' }));
  bench('abstract', () => void findMessages(messages, { mode: 'abstract', query: 'гавани снаряжение шторм', dateFrom: '', dateTo: '' }));
  bench('profile', () => void findMessages(messages, { mode: 'profile', query: 'смирнов участник', dateFrom: '', dateTo: '' }));
  bench('date', () => void findMessages(messages, { mode: 'date', query: '', dateFrom: '2026-01-02', dateTo: '2026-01-03' }));
  bench('reference: includes over the raw contents', () => void messages.filter((m) => m.content.includes('Сообщение 4999')));
});

// 10,000 characters with 200 reported words.
const words = Array.from({ length: 200 }, (_, i) => `ошибк${String.fromCharCode(0x430 + (i % 32))}${i}`);
let field = '';
for (let i = 0; field.length < 10_000; i++) field += `${words[i % 200]} и ещё немного обычного текста `;
const findings = words.map((word) => ({ word, suggestions: ['ошибка'] }));
describe('spell: locating 200 findings in a 10,000-character field (limit 5 ms)', () => {
  bench('locateIssues', () => void locateIssues(field, findings));
  bench('reference: indexOf of every word once', () => {
    for (const w of words) field.indexOf(w);
  });
});
