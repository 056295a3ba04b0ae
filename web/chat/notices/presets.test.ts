import { describe, expect, test } from 'vitest';
import { broadcastSoundAsset, cutChars, movePreset, normalizePresetList, presetBody, soundFetchPlan } from './presets';
import { bannerTooltip, broadcastSender, notificationText } from './texts';

describe('presets', () => {
  test('reading: non-numbers dropped from targets, order by sortOrder then id', () => {
    const list = normalizePresetList([
      { id: 3, title: 'B', content: 'x', target_element_ids: ['x', 3], sort_order: 1 },
      { id: 2, title: 7, content: null, sort_order: 1 },
      { id: 9, sort_order: 'z' },
      null,
    ]);
    expect(list.map((p) => p.id)).toEqual([9, 2, 3]);
    expect(list[2].targetElementIds).toEqual([3]);
    expect(list[1]).toMatchObject({ title: '', content: '', soundKey: null, targetElementIds: [] });
  });

  test('the body: trimmed, cut by characters (an emoji stays whole), distinct finite targets', () => {
    const body = presetBody({ title: `  ${'a'.repeat(63)}🎉🎉 `, content: '🎉'.repeat(140), targets: [3, 3, 'x', Number.NaN, 5], soundKey: undefined });
    expect(body.title).toBe(`${'a'.repeat(63)}🎉`);
    expect([...body.content]).toHaveLength(132);
    expect(body.content.endsWith('🎉')).toBe(true);
    expect(body.target_element_ids).toEqual([3, 5]);
    expect(body.sound_key).toBeNull();
    expect(cutChars('ab', 5)).toBe('ab');
  });

  test('moving renumbers from 0; the ends cannot move out', () => {
    const list = normalizePresetList([{ id: 1, sort_order: 5 }, { id: 2, sort_order: 6 }]);
    expect(movePreset(list, 2, -1)?.map((p) => [p.id, p.sortOrder])).toEqual([[2, 0], [1, 1]]);
    expect(movePreset(list, 1, -1)).toBeNull();
    expect(movePreset(list.slice(0, 1), 1, 1)).toBeNull();
  });
});

describe('sounds', () => {
  test.each([
    ['/uploads/sounds/a.wav', true, 'http://127.0.0.1:3000/uploads/sounds/a.wav'],
    ['http://127.0.0.1:3000/x.wav', true, 'http://127.0.0.1:3000/x.wav'],
    ['https://cdn.example/x.wav', false, 'https://cdn.example/x.wav'],
    ['http://127.0.0.1:4000/x.wav', false, 'http://127.0.0.1:4000/x.wav'],
  ])('%s: bearer %s', (url, bearer, href) => {
    const plan = soundFetchPlan(url, 'http://127.0.0.1:3000', 'tok');
    expect(plan?.url).toBe(href);
    expect(plan?.headers.Authorization).toBe(bearer ? 'Bearer tok' : undefined);
  });

  test('only http and https addresses are fetched', () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:audio/wav;base64,AA']) expect(soundFetchPlan(url, 'http://127.0.0.1:3000', 't')).toBeNull();
  });

  test('a broadcast sound needs id, file name and address', () => {
    expect(broadcastSoundAsset({ sound_asset: { id: 4, file_name: 'a.wav', file_url: ' ' } })).toBeUndefined();
    expect(broadcastSoundAsset({ sound_asset: 'x' })).toBeUndefined();
    expect(broadcastSoundAsset(null)).toBeUndefined();
    expect(broadcastSoundAsset({ sound_asset: { id: 4, file_name: 'a.wav', file_url: '/s/a.wav', original_name: '' } })).toMatchObject({ id: 4, original_name: 'a.wav', file_url: '/s/a.wav' });
  });
});

describe('texts', () => {
  test.each([
    ['reply', 'Анна', 'anna', 'Анна ответил(а) на ваше сообщение'],
    ['mention', '', 'anna', 'anna упомянул(а) или процитировал(а) вас'],
    ['vote', '', '', 'Пользователь: уведомление'],
  ])('%s', (notification_type, actor_real_name, actor_username, text) => {
    expect(notificationText({ notification_type, actor_real_name, actor_username })).toBe(text);
  });

  test('the banner tooltip: nothing without text, then author and time lines when known', () => {
    expect(bannerTooltip({ text: ' ', author: 'A', updatedAt: null })).toBe('');
    expect(bannerTooltip({ text: 'Тут', author: '', updatedAt: 'nonsense' })).toBe('Тут');
    const now = Date.parse('2026-01-01T12:00:00Z');
    expect(bannerTooltip({ text: 'Тут', author: 'Анна', updatedAt: '2026-01-01T11:00:00Z' }, now).split('\n')).toHaveLength(3);
  });

  test('the broadcast sender: payload name, else the author, else "Пользователь"', () => {
    const base = { real_name: '', game_nickname: '', username: '', role: 'moderator', custom_title: '' };
    expect(broadcastSender({ ...base, system_payload_json: '{"sender_display_name":" Анна "}', username: 'x' })).toBe('Анна');
    expect(broadcastSender({ ...base, system_payload_json: '[1]', username: 'bob' })).toBe('bob (Модератор)');
    expect(broadcastSender({ ...base, system_payload_json: null })).toBe('Пользователь');
  });
});
