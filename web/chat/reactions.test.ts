import { describe, expect, it } from 'vitest';
import { normalizeChatMessage } from './chatMessage';
import type { ChatDialogs } from './dialogs';
import { Reactions } from './reactions';
import { httpDouble, type Route } from './testing/httpDouble';
import { quietLog } from './testing/fakeSocket';

const msg = (id: number, extra: Record<string, unknown> = {}) =>
  normalizeChatMessage({ id, user_id: 'x', username: 'x', element_id: 3, content: 'т', created_at: '2026-12-15T10:00:00Z', ...extra });

function setup(routes: Record<string, Route>, role = 'member') {
  const http = httpDouble(routes);
  const alerts: string[] = [];
  const dialogs: ChatDialogs = { confirm: async () => false, alert: (m) => void alerts.push(m) };
  const redraws = { count: 0 };
  const r = new Reactions({ api: { origin: () => 'http://svc', token: () => 't', fetch: http.fetch }, dialogs, log: quietLog, changed: () => void redraws.count++, role: () => role });
  return { r, http, alerts, redraws };
}

describe('loading the reactions of a history', () => {
  it('asks for the last 200 messages, newest first, at most six at a time; system lines get an empty record without a request', async () => {
    let inFlight = 0;
    let peak = 0;
    const { r, http } = setup({});
    http.routes['GET /api/chat/x/reactions'] = () => ({});
    const messages = Array.from({ length: 230 }, (_, i) => msg(i + 1, i === 229 ? { message_kind: 'system' } : {}));
    const route: Route = async () => {
      inFlight++;
      peak = Math.max(peak, inFlight);
      await new Promise((res) => setTimeout(res, 1));
      inFlight--;
      return { body: { likes: 1, dislikes: 0, users: [] } };
    };
    for (const m of messages) http.routes[`GET /api/chat/${m.id}/reactions`] = route;
    await r.loadForHistory(messages, () => false);
    expect(peak).toBe(6);
    expect(http.requests).toHaveLength(199);
    // The newest (drawn at the list's bottom) first; 230 is the system line.
    expect(http.requests.slice(0, 2).map((q) => q.key)).toEqual(['GET /api/chat/229/reactions', 'GET /api/chat/228/reactions']);
    expect(http.requests.at(-1)?.key).toBe('GET /api/chat/31/reactions');
    expect(r.get(230)).toEqual({ likes: 0, dislikes: 0, users: [] });
    expect(r.get(31).likes).toBe(1);
  });

  it('redraws the page only for answers that change a record', async () => {
    const { r, http, redraws } = setup({});
    const messages = Array.from({ length: 20 }, (_, i) => msg(i + 1, i === 0 ? { message_kind: 'system' } : {}));
    for (const m of messages) http.routes[`GET /api/chat/${m.id}/reactions`] = () => ({ body: m.id === 7 ? { likes: 2, dislikes: 0, users: [] } : { likes: 0, dislikes: 0 } });
    await r.loadForHistory(messages, () => false);
    expect(redraws.count).toBe(1);
    expect(r.records.get(7)?.likes).toBe(2);
    expect(r.get(8)).toEqual({ likes: 0, dislikes: 0, users: [] });
    // Read again: the same records, no redraw; a record that went back to none is one.
    await r.loadForHistory(messages, () => false);
    expect(redraws.count).toBe(1);
    http.routes['GET /api/chat/7/reactions'] = () => ({ body: { likes: 0, dislikes: 0 } });
    await r.load(msg(7));
    expect(redraws.count).toBe(2);
    expect(r.records.get(7)?.likes).toBe(0);
  });

  it('stops taking messages once a new history load starts', async () => {
    let stale = false;
    const { r, http } = setup({});
    const messages = Array.from({ length: 50 }, (_, i) => msg(i + 1));
    for (const m of messages)
      http.routes[`GET /api/chat/${m.id}/reactions`] = async () => {
        // The tenth request stands for a new history load.
        if (http.requests.length === 10) stale = true;
        await new Promise((res) => setTimeout(res, 1));
        return { body: { likes: 0, dislikes: 0 } };
      };
    await r.loadForHistory(messages, () => stale);
    expect(http.requests).toHaveLength(10);
  });

  it('an answer asked before the last frame is dropped', async () => {
    let release: () => void = () => {};
    const { r } = setup({
      'GET /api/chat/1/reactions': async () => {
        await new Promise<void>((res) => (release = res));
        return { body: { likes: 1, dislikes: 0, users: [] } };
      },
    });
    const loading = r.load(msg(1));
    await new Promise((res) => setTimeout(res, 0));
    r.frame({ type: 'reaction_update', message_id: 1, reactions: { likes: 5, dislikes: 2, users: [{ user_id: 7, type: 'dislike' }] } });
    release();
    await loading;
    expect(r.get(1)).toEqual({ likes: 5, dislikes: 2, users: [{ user_id: '7', type: 'dislike', real_name: '' }] });
  });
});

describe('the records the view reads', () => {
  it('a burst of frames shows its last count; the view gets a new map after a change and the same one without', () => {
    const { r } = setup({});
    const before = r.records;
    for (let i = 0; i < 1000; i++) r.frame({ type: 'reaction_update', message_id: 1 + (i % 50), reactions: { likes: i, dislikes: 0, users: [] } });
    r.frame({ type: 'reaction_update', message_id: 50, reactions: { likes: 4242, dislikes: 0, users: [] } });
    const after = r.records;
    expect(after).not.toBe(before);
    expect(r.records).toBe(after);
    expect(after.get(50)?.likes).toBe(4242);
    expect(after.get(1)?.likes).toBe(950);
    expect(before.size).toBe(0);
    r.clear();
    expect(r.records).not.toBe(after);
    expect(r.records.size).toBe(0);
  });
});

describe('reacting', () => {
  it('a novice is refused before any request; a frame without reactions changes nothing', async () => {
    const { r, http, alerts } = setup({}, 'novice');
    await r.react(msg(1), 'like');
    expect(alerts).toEqual(['Новички не могут ставить реакции!']);
    expect(http.requests).toEqual([]);
    r.frame({ type: 'reaction_update', message_id: 1 });
    expect(r.records.size).toBe(0);
  });

  it('the answer becomes the record', async () => {
    const { r, http } = setup({ 'POST /api/chat/1/react': () => ({ body: { likes: 1, dislikes: 0, users: [{ user_id: 'me', type: 'like', real_name: 'Я' }] } }) });
    await r.react(msg(1), 'like');
    expect(http.requests[0].body).toEqual({ type: 'like' });
    expect(r.get(1).users).toEqual([{ user_id: 'me', type: 'like', real_name: 'Я' }]);
  });

  it.each([
    ['a live update of the message came while the answer was out: the newer count stays', 1, 2],
    ['a live update of another message only: the answer counts', 2, 1],
  ])('%s', async (_label, frameFor, likes) => {
    let release: () => void = () => {};
    const { r } = setup({
      'POST /api/chat/1/react': async () => {
        await new Promise<void>((res) => (release = res));
        return { body: { likes: 1, dislikes: 0, users: [{ user_id: 'me', type: 'like', real_name: 'Я' }] } };
      },
    });
    const reacting = r.react(msg(1), 'like');
    await new Promise((res) => setTimeout(res, 0));
    const both = { likes: 2, dislikes: 0, users: [{ user_id: 'me', type: 'like' }, { user_id: 'x2', type: 'like' }] };
    r.frame({ type: 'reaction_update', message_id: frameFor, reactions: both });
    release();
    await reacting;
    expect(r.get(1).likes).toBe(likes);
  });

  it('a live update before the request left does not hold back its answer', async () => {
    const { r } = setup({ 'POST /api/chat/1/react': () => ({ body: { likes: 3, dislikes: 0, users: [] } }) });
    r.frame({ type: 'reaction_update', message_id: 1, reactions: { likes: 2, dislikes: 0, users: [] } });
    await r.react(msg(1), 'like');
    expect(r.get(1).likes).toBe(3);
  });
});
