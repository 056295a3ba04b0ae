import { describe, expect, it } from 'vitest';
import { activityCurve, buildRows, groupRows, rowTexts, tone, type PanelInputs } from './panelRows';

const quiet = { log() {} };
const inputs = (over: Partial<PanelInputs> = {}): PanelInputs => ({
  members: [],
  currentUser: null,
  currentVoiceMemberState: null,
  voiceMemberStatesByUserId: {},
  voiceConnectionStatesByUserId: {},
  localPeerMutedByUserId: {},
  peerVolumeOffsetByUserId: {},
  ...over,
});
const live = (user_id: string, over: Record<string, unknown> = {}) => ({
  user_id,
  element_id: 4,
  mic_level_percent: 100,
  output_volume_percent: 100,
  mic_activity_percent: 0,
  is_muted: false,
  input_mode: 'always' as const,
  is_transmitting: false,
  ...over,
});

describe('tones and the activity curve', () => {
  it.each([
    [50, 'medium'],
    [51, 'high'],
    [10, 'medium'],
    [9, 'low'],
  ])('%d is %s', (v, t) => expect(tone(v, true)).toBe(t));

  it('maps activity 1 to 7 and 50 to 67', () => {
    expect(activityCurve(1)).toBe(7);
    expect(activityCurve(50)).toBe(67);
    expect(activityCurve(0)).toBe(0);
    expect(activityCurve(150)).toBe(100);
  });
});

describe('rows', () => {
  it('shows the signed-in member alone when the list is empty', () => {
    const rows = buildRows(inputs({ currentUser: { user_id: '1', username: 'me' } }), quiet);
    expect(rows.map((r) => [r.userId, r.isCurrentUser, r.hasLiveAudioState])).toEqual([['1', true, false]]);
  });

  it('sorts by role weight, keeps list order among equals, and takes unknown roles as members', () => {
    const members = [
      { user_id: '1', role: 'guest', username: 'g' },
      { user_id: '2', role: 'admin', username: 'a' },
      { user_id: '3', role: 'super-admin', username: 's' },
      { user_id: '4', role: 'novice', username: 'n' },
    ];
    const rows = buildRows(inputs({ members }), quiet);
    expect(rows.map((r) => r.userId)).toEqual(['2', '3', '1', '4']);
    expect(rows[2].roleLabel).toBe('Участник');
    expect(groupRows(rows).map((g) => [g.group, g.rows.length])).toEqual([['admin', 2], ['member', 2]]);
  });

  it('mute overrides tones and status; connection states name the link', () => {
    const members = [{ user_id: '2', real_name: 'Вера', game_nickname: 'Лиса' }];
    const muted = buildRows(inputs({ members, voiceMemberStatesByUserId: { '2': live('2', { is_muted: true, is_transmitting: true }) } }), quiet)[0];
    expect(muted.name).toBe('Вера [Лиса]');
    expect(rowTexts(muted)).toMatchObject({ status: 'muted', micTone: 'muted' });
    expect(muted.connectionState).toBe('muted');
    const retrying = buildRows(inputs({ members, voiceMemberStatesByUserId: { '2': live('2', { output_volume_percent: 9 }) }, voiceConnectionStatesByUserId: { '2': 'retrying' } }), quiet)[0];
    expect(rowTexts(retrying).status).toBe('чиню связь');
    expect(rowTexts(retrying).output).toBe('Вера [Лиса] отключил вывод звука или установил его ниже 10%. Это видно всем.');
    const unknown = buildRows(inputs({ members }), quiet)[0];
    expect(rowTexts(unknown).output).toBe('Состояние вывода звука Вера [Лиса] пока не получено.');
    expect(rowTexts(unknown).micTone).toBe('unknown');
  });

  it('shows a member\'s non-zero offset signed in the settings title', () => {
    const rows = buildRows(inputs({ members: [{ user_id: '2', username: 'v' }], peerVolumeOffsetByUserId: { '2': 20 } }), quiet);
    expect(rowTexts(rows[0]).settings).toContain(' Сейчас: +20.');
  });
});

describe('presence and a missing microphone', () => {
  const game = (game_id: number, is_running: boolean) => ({ game_id, display_name: `g${game_id}`, is_running }) as never;
  it.each([
    ['a running BDO client', { '2': { is_running: true, display_name: 'BDO' } as never }, {}, true],
    ['a BDO presence that stopped', { '2': { is_running: false } as never }, {}, false],
    ['one running game among stopped ones', {}, { '2': [game(1, false), game(2, true)] }, true],
    ['only stopped games', {}, { '2': [game(1, false)] }, false],
    ['nothing known', {}, {}, false],
  ])('%s marks the row: %s', (_what, bdo, games, marked) => {
    const row = buildRows(inputs({ members: [{ user_id: '2', username: 'v' }, { user_id: '3', username: 'w' }], bdoPresenceByUserId: bdo, gamePresenceByUserId: games }), quiet)[0];
    expect(row.hasGameActivity).toBe(marked);
    expect(buildRows(inputs({ members: [{ user_id: '3', username: 'w' }], bdoPresenceByUserId: bdo, gamePresenceByUserId: games }), quiet)[0].hasGameActivity).toBe(false);
  });

  it('only the own row says the member listens without a microphone', () => {
    const rows = buildRows(inputs({ members: [{ user_id: '1', username: 'me' }, { user_id: '2', username: 'v' }], currentUser: { user_id: '1' }, listenOnly: true }), quiet);
    expect(rows.map((r) => [r.userId, r.listenOnly, rowTexts(r).status])).toEqual([
      ['1', true, 'только слушает'],
      ['2', false, 'ожидание'],
    ]);
  });
});
