// @vitest-environment happy-dom
// Room tree, emoji drawing and reaction frames, each beside a reference measured in the same run.
// Usage: cd web && npx vitest bench --run bench/rooms.bench.ts
import { bench, describe } from 'vitest';
import { renderEmojiContent } from '../chat/emoji';
import { groupMembersByRole, treeLabel, treeLabelFontPx, treeTooltip } from '../chat/memberNames';
import { Reactions } from '../chat/reactions';
import { elementRowTooltip } from '../chat/roomTree';
import type { RoomElement } from '../chat/rooms';
import { sanitizeHtml } from '../chat/sanitize';

const roles = ['novice', 'member', 'moderator', 'admin', 'super-admin'];
const elements: RoomElement[] = Array.from({ length: 2000 }, (_, i) => ({
  id: i + 1,
  room_id: 1 + (i % 20),
  name: `Элемент ${i + 1}`,
  element_type: i % 3 === 0 ? 'voice_chat' : 'text_chat',
  max_users: i % 5 === 0 ? 10 : null,
}));
const members = new Map<number, { user_id: string; username: string; game_nickname: string; real_name: string; role: string }[]>();
for (let u = 0; u < 500; u++) {
  const id = 1 + ((u * 7) % 2000);
  const list = members.get(id) ?? [];
  list.push({ user_id: String(u), username: `user${u}`, game_nickname: `Ник${u}`, real_name: `Имя Фамилия ${u}`, role: roles[u % 5] });
  members.set(id, list);
}

/** What the tree computes per redraw: every row's tooltip and every listed member's label, size and group. */
function treeRedraw() {
  let n = 0;
  for (const e of elements) {
    const listed = members.get(e.id) ?? [];
    n += elementRowTooltip(e, listed.length).length;
    for (const g of groupMembersByRole(listed)) for (const row of g.rows) for (const m of row) n += treeLabelFontPx(treeLabel(m)) + treeTooltip(m).length;
  }
  return n;
}

describe('room tree, 2,000 elements and 500 members', () => {
  bench('tree redraw computations', () => void treeRedraw());
  bench('reference: one pass over the elements and a sort of 500 names', () => {
    let n = 0;
    for (const e of elements) n += e.name.length;
    [...members.values()].flat().map((m) => m.real_name).sort();
    return void n;
  });
});

const catalogue = [{ id: 1, name: 'corvin', file_url: '/uploads/emojis/corvin.svg', size_only: 64, size_with_text: 28 }];
const messages = Array.from({ length: 1000 }, (_, i) =>
  i % 3 === 0 ? '<p>🔥🔥</p>' : i % 3 === 1 ? `<p>Текст ${i} <img class="custom-emoji" src="/uploads/emojis/corvin.svg"></p>` : `<p>Обычное сообщение номер ${i} со ссылкой</p>`,
);

describe('1,000 displayed messages', () => {
  const view = { origin: 'http://svc', catalogue, emojiScale: 100 };
  bench('renderEmojiContent', () => {
    for (const m of messages) renderEmojiContent(m, view);
  });
  bench('reference: sanitizeHtml alone', () => {
    for (const m of messages) sanitizeHtml(m);
  });
});

describe('1,000 reaction_update frames', () => {
  const log = { log() {}, warn() {}, error() {} };
  const frames = Array.from({ length: 1000 }, (_, i) => ({
    type: 'reaction_update',
    message_id: 1 + (i % 200),
    reactions: { likes: i % 7, dislikes: i % 3, users: [{ user_id: String(i % 50), type: 'like', real_name: 'Имя' }] },
  }));
  bench('Reactions.frame', () => {
    const r = new Reactions({ api: { origin: () => '', token: () => '' }, dialogs: { confirm: async () => false, alert() {} }, log, changed() {}, role: () => 'member' });
    for (const f of frames) r.frame(f);
  });
  bench('reference: the same records into one Map', () => {
    const m = new Map<number, unknown>();
    for (const f of frames) m.set(f.message_id, { ...f.reactions });
  });
});
