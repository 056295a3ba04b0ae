import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service;
let clock = Date.parse('2026-03-01T12:00:00Z');
let api;

before(async () => {
  api = await startClient({ stateOptions: { now: () => clock } });
  service = api.service;
});
after(() => service.close());

describe('games and presence', () => {
  test('paths need a sign-in', async () => {
    for (const [method, path] of [['POST', '/api/games/resolve'], ['GET', '/api/games/popular'], ['POST', '/api/bdo-presence'], ['GET', '/api/game-presence/active']]) {
      assert.equal((await api.call(method, path, { body: method === 'POST' ? {} : undefined })).status, 401, path);
    }
  });

  test('resolve matches by source url or by name ignoring case; save answers the existing card', async () => {
    const token = await api.tokenOf('member');
    const r = await api.call('POST', '/api/games/resolve', { token, body: { candidates: [
      { candidate_id: 'a', display_name: 'x', igromania_url: 'http://127.0.0.1:9/games/warframe' },
      { candidate_id: 'b', display_name: 'шахматный КЛУБ', igromania_url: null },
      { candidate_id: 'c', display_name: 'Unknown' },
      { display_name: 'no id' },
    ] } });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json.results.map((x) => [x.candidate_id, x.card?.display_name]), [['a', 'Warframe'], ['b', 'Шахматный клуб'], ['c', undefined]]);
    // A seed card keeps a source url that is no web address.
    assert.equal(r.json.results[1].card.source_url, 'steam://run/1');

    assert.equal((await api.call('POST', '/api/games', { token, body: { display_name: '  ' } })).status, 422);
    const made = await api.call('POST', '/api/games', { token, body: { display_name: 'Factorio', source_kind: 'manual' } });
    const again = await api.call('POST', '/api/games', { token, body: { display_name: 'factorio', source_kind: 'manual' } });
    assert.equal(again.json.id, made.json.id);
    const byUrl = await api.call('POST', '/api/games', { token, body: { display_name: 'Other name', source_kind: 'igromania', source_url: 'http://127.0.0.1:9/games/warframe' } });
    assert.equal(byUrl.json.display_name, 'Warframe');
  });

  test('reports are broadcast, listed, carried by profiles, counted for popularity and time out', async () => {
    const watcher = await api.socketOf('admin');
    const token = await api.tokenOf('member');
    const memberId = (await api.call('GET', '/api/auth/profile', { token })).json.id;
    assert.equal((await api.call('POST', '/api/bdo-presence', { token, body: { running: 'yes' } })).status, 400);
    assert.equal((await api.call('POST', '/api/bdo-presence', { token, body: { running: true } })).status, 200);
    const bdo = await watcher.next((f) => f.type === 'bdo_presence_updated');
    assert.equal(bdo.user_id, String(memberId));
    assert.equal(bdo.presence.is_running, true);

    assert.equal((await api.call('POST', '/api/game-presence', { token, body: { active_games: [1] } })).status, 400);
    assert.equal((await api.call('POST', '/api/game-presence', { token, body: { active_games: [{ game_id: 999 }] } })).status, 422);
    assert.equal((await api.call('POST', '/api/game-presence', { token, body: { active_games: [{ game_id: 1 }] } })).status, 200);
    const games = await watcher.next((f) => f.type === 'game_presence_updated');
    assert.deepEqual(games.games.map((g) => [g.game_id, g.display_name, g.is_running]), [[1, 'Warframe', true]]);

    const other = await api.tokenOf('moderator');
    await api.call('POST', '/api/game-presence', { token: other, body: { active_games: [{ game_id: 2 }, { game_id: 1 }] } });
    const popular = (await api.call('GET', '/api/games/popular', { token })).json.games;
    assert.deepEqual(popular.map((g) => [g.game_id, g.player_count]), [[1, 2], [2, 1]]);

    const active = (await api.call('GET', '/api/bdo-presence/active', { token })).json.users;
    assert.deepEqual(active.map((u) => u.user_id), [String(memberId)]);
    const profile = (await api.call('GET', '/api/users/member')).json;
    assert.equal(profile.bdo_presence.is_running, true);
    assert.equal(profile.game_presence[0].game_id, 1);

    // A member who stops reporting stops playing; popularity stays.
    clock += 6 * 60_000;
    assert.deepEqual((await api.call('GET', '/api/bdo-presence/active', { token })).json.users, []);
    assert.deepEqual((await api.call('GET', '/api/game-presence/active', { token })).json.users, []);
    assert.equal((await api.call('GET', '/api/games/popular', { token })).json.games.length, 2);
    watcher.ws.close();
  });
});

describe('community point', () => {
  const base = '/api/community-point';
  const vote = (over = {}) => ({ title: 'Т', body: '', response_mode: 'single', options: ['a', 'b'], duration_hours: 24, ...over });

  test('novice gets 403 on every path, nobody signed in 401', async () => {
    const token = await api.tokenOf('novice');
    for (const [method, path] of [['GET', '/votes?status=active&sort=new'], ['GET', '/votes/unvoted-status'], ['POST', '/votes'], ['GET', '/announcements?status=all&sort=old'], ['GET', '/events/recent?since=2026-01-01T00:00:00Z']]) {
      const body = method === 'POST' ? vote() : undefined;
      assert.equal((await api.call(method, base + path, { token, body })).status, 403, path);
      assert.equal((await api.call(method, base + path, { body })).status, 401, path);
    }
  });

  test('vote form limits', async () => {
    const token = await api.tokenOf('member');
    const cases = [
      { title: 'x'.repeat(51) }, { title: '' }, { body: 'x'.repeat(501) }, { options: ['a'] },
      { options: Array.from({ length: 21 }, (_, i) => `o${i}`) }, { options: ['a', ''] }, { options: ['a', 'x'.repeat(101)] },
      { duration_hours: 0 }, { duration_hours: 721 }, { duration_hours: 1.5 },
    ];
    for (const over of cases) assert.equal((await api.call('POST', `${base}/votes`, { token, body: vote(over) })).status, 422, JSON.stringify(over));
    assert.equal((await api.call('POST', `${base}/votes`, { token, body: vote({ title: 'x'.repeat(50), duration_hours: 720 }) })).status, 200);
  });

  test('answering, results, rights and ending', async () => {
    const author = await api.tokenOf('member');
    const other = await api.tokenOf('moderator');
    const admin = await api.tokenOf('admin');
    const created = (await api.call('POST', `${base}/votes`, { token: author, body: vote({ title: 'Ответы' }) })).json.vote;
    assert.equal(created.can_delete, true);
    const seen = (await api.call('GET', `${base}/votes/${created.id}`, { token: other })).json.vote;
    assert.deepEqual([seen.results_visible, seen.can_delete, seen.user_has_voted], [false, false, false]);
    assert.equal((await api.call('GET', `${base}/votes/${created.id}`, { token: admin })).json.vote.results_visible, true);
    assert.equal((await api.call('GET', `${base}/votes/unvoted-status`, { token: other })).json.has_unvoted_active_votes, true);

    assert.equal((await api.call('POST', `${base}/votes/${created.id}/response`, { token: other, body: { option_ids: [1, 2] } })).status, 422);
    const answered = (await api.call('POST', `${base}/votes/${created.id}/response`, { token: other, body: { option_ids: [2] } })).json.vote;
    assert.deepEqual([answered.user_has_voted, answered.results_visible, answered.options[1].vote_count], [true, true, 1]);
    assert.equal((await api.call('POST', `${base}/votes/${created.id}/response`, { token: other, body: { option_ids: [1] } })).status, 409);

    await api.call('POST', `/__dev/community-point/votes/${created.id}/end`, { body: {} });
    assert.equal((await api.call('POST', `${base}/votes/${created.id}/response`, { token: author, body: { option_ids: [1] } })).status, 409);
    const finished = (await api.call('GET', `${base}/votes?status=finished&sort=new`, { token: author })).json.votes;
    assert.ok(finished.some((v) => v.id === created.id && v.results_visible && !v.is_active));

    assert.equal((await api.call('DELETE', `${base}/votes/${created.id}`, { token: other })).status, 403);
    assert.equal((await api.call('DELETE', `${base}/votes/${created.id}`, { token: admin })).status, 204);
  });

  test('announcements: moderators publish, authors and admins edit, markup kept as sent', async () => {
    const member = await api.tokenOf('member');
    const moderator = await api.tokenOf('moderator');
    const admin = await api.tokenOf('admin');
    const body = { title: 'Сбор', body_html: '<p onclick="x()">Сбор</p><script>1</script>', body_text: 'Сбор' };
    assert.equal((await api.call('POST', `${base}/announcements`, { token: member, body })).status, 403);
    const made = (await api.call('POST', `${base}/announcements`, { token: moderator, body })).json.announcement;
    assert.equal(made.body_html, body.body_html);
    assert.equal(made.updated_at, '');
    assert.equal((await api.call('PUT', `${base}/announcements/${made.id}`, { token: member, body })).status, 403);
    const edited = (await api.call('PUT', `${base}/announcements/${made.id}`, { token: admin, body: { ...body, title: 'Сбор 2' } })).json.announcement;
    assert.equal(edited.title, 'Сбор 2');
    assert.notEqual(edited.updated_at, '');
    assert.deepEqual((await api.call('GET', `${base}/announcements?status=finished&sort=new`, { token: member })).json.announcements, []);
  });

  test('recent events compare instants; an unparsable since is 400', async () => {
    const token = await api.tokenOf('member');
    assert.equal((await api.call('GET', `${base}/events/recent?since=later`, { token })).status, 400);
    clock += 1000;
    const since = new Date(clock).toISOString().replace('Z', '+00:00');
    clock += 1000;
    const made = (await api.call('POST', `${base}/votes`, { token, body: vote({ title: 'Свежее' }) })).json.vote;
    const events = (await api.call('GET', `${base}/events/recent?since=${encodeURIComponent(since)}`, { token })).json.events;
    assert.deepEqual(events.map((e) => [e.kind, e.item_id, e.title]), [['vote', made.id, 'Свежее']]);
  });
});
