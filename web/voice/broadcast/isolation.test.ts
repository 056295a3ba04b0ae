import { describe, expect, it } from 'vitest';
import { VoiceIsolation, durationLabel, normalizeIsolationLock, normalizeIsolationVote, remainingText, type IsolationElement, type IsolationHost, type IsolationMember } from './isolation';

const ELEMENTS: IsolationElement[] = [
  { id: 4, name: 'Голосовая', element_type: 'voice_chat' },
  { id: 2, name: 'Общий чат', element_type: 'text_chat' },
  { id: 21, name: 'Комната отдыха', element_type: 'isolation_voice' },
];
const three = [{ user_id: '1' }, { user_id: '2' }, { user_id: '3' }];

function rig(over: Partial<IsolationHost> = {}, elements = ELEMENTS, members: IsolationMember[] = three) {
  const dialogs: string[] = [];
  const sent: Record<string, unknown>[] = [];
  const sounds: unknown[] = [];
  const entered: number[] = [];
  let current: number | null = 4;
  const host: IsolationHost = {
    userId: () => '1',
    role: () => 'member',
    elements: () => elements,
    currentElementId: () => current,
    membersOf: () => members,
    socketOpen: () => true,
    send: (f) => (sent.push(f), true),
    showDialog: async (m, t, k) => void dialogs.push(`${k}|${t}|${m}`),
    enterElement: async (id) => {
      entered.push(id);
      current = id;
    },
    playSound: (e) => void sounds.push(e),
    changed: () => {},
    log: { warn() {} },
    ...over,
  };
  return { iso: new VoiceIsolation(host), dialogs, sent, sounds, entered };
}

const vote = (over: Record<string, unknown> = {}) => ({ vote_id: 'v1', source_element_id: 4, target_user_id: '2', destination_element_id: 21, created_at: '2026-01-01T00:00:00Z', ...over });

describe('the start check', () => {
  it.each([
    ['no target', {}, null, 4, ELEMENTS, three, 'Нет выбранного пользователя.'],
    ['a novice', { role: (): string => 'novice' }, { user_id: '2' }, 4, ELEMENTS, three, 'Начать голосование может участник и выше.'],
    ['an unknown role', { role: (): string => 'guest' }, { user_id: '2' }, 4, ELEMENTS, three, 'Начать голосование может участник и выше.'],
    ['no id', {}, { user_id: ' ' }, 4, ELEMENTS, three, 'У пользователя нет корректного идентификатора.'],
    ['oneself', {}, { user_id: '1' }, 4, ELEMENTS, three, 'Себя временно изолировать не нужно.'],
    ['from the rest room', {}, { user_id: '2' }, 21, ELEMENTS, three, 'Голосование запускается только из обычной голосовой комнаты.'],
    ['two members', {}, { user_id: '2' }, 4, ELEMENTS, three.slice(0, 2), 'Для старта нужно минимум 3 человека в голосовой комнате, включая цель.'],
    ['target gone', {}, { user_id: '9' }, 4, ELEMENTS, three, 'Пользователь уже не находится в этой голосовой комнате.'],
    ['no rest room', {}, { user_id: '2' }, 4, ELEMENTS.slice(0, 2), three, 'Сначала создайте элемент «Комната отдыха».'],
    ['a moderator may', { role: (): string => 'moderator' }, { user_id: '2' }, 4, ELEMENTS, three, ''],
  ] as const)('%s', (_name, over, target, elementId, elements, members, text) => {
    const { iso } = rig(over as Partial<IsolationHost>, [...elements], [...members]);
    expect(iso.startCheck(target, elementId)).toBe(text);
  });

  it('the start window sends the chosen vote, or keeps the error when the socket is down', async () => {
    let open = false;
    const { iso, sent } = rig({ socketOpen: () => open });
    await iso.openStart({ user_id: '2', username: 'b' }, 4);
    expect(iso.start).toMatchObject({ selected: 21, duration: 30, options: [{ elementId: 21, name: 'Комната отдыха' }] });
    iso.setStartChoice({ duration: 180 });
    iso.submitStart();
    expect(iso.start?.error).toBe('Нет подключения к серверу.');
    open = true;
    iso.submitStart();
    expect(sent).toEqual([{ type: 'voice_isolation_vote_create', source_element_id: 4, target_user_id: '2', destination_element_id: 21, duration_minutes: 180 }]);
    expect(iso.start).toBeNull();
  });
});

describe('the start window and the element list', () => {
  it('a rest room deleted while the window is open leaves the options, the choice moving to the next', async () => {
    const elements = [...ELEMENTS, { id: 22, name: 'Тихая', element_type: 'isolation_voice' }];
    const { iso } = rig({}, elements);
    await iso.openStart({ user_id: '2', username: 'b' }, 4);
    expect(iso.start).toMatchObject({ selected: 21, options: [{ elementId: 21 }, { elementId: 22 }] });
    const shown = iso.start;
    iso.refreshStartOptions();
    expect(iso.start).toBe(shown);
    elements.splice(2, 1);
    iso.refreshStartOptions();
    expect(iso.start).toMatchObject({ selected: 22, options: [{ elementId: 22, name: 'Тихая' }] });
    elements.splice(2, 1);
    iso.refreshStartOptions();
    expect(iso.start).toMatchObject({ selected: null, options: [] });
  });
});

describe('records and frames', () => {
  it('normalises votes and locks; required members drop the record', () => {
    expect(normalizeIsolationVote(vote({ duration_minutes: 0, votes_by_user: { 1: 'yes', 2: 'maybe' }, eligible_user_ids: [1, '', null] }))).toMatchObject({
      target_display_name: 'Пользователь',
      destination_element_name: 'Комната отдыха',
      duration_minutes: 30,
      votes_by_user: { 1: 'yes' },
      eligible_user_ids: ['1'],
      state: 'active',
    });
    expect(normalizeIsolationVote(vote({ destination_element_id: 'x' }))).toBeNull();
    expect(normalizeIsolationLock({ target_user_id: '1', destination_element_id: 0 })).toBeNull();
    expect(durationLabel(45)).toBe('45 мин.');
    expect(durationLabel(720)).toBe('12 часов');
  });

  it('counts down as m:ss; an unreadable end gives no countdown', () => {
    const now = Date.parse('2026-01-01T00:00:00Z');
    expect(remainingText('2026-01-01T00:01:04.200Z', now)).toEqual({ text: '1:05', seconds: 65 });
    expect(remainingText('2025-12-31T00:00:00Z', now)).toEqual({ text: '0:00', seconds: 0 });
    expect(remainingText('soon', now)).toBeNull();
  });

  it('shows the earliest vote not dismissed; a dismissed vote stays hidden when sent again', () => {
    const { iso, sounds } = rig();
    iso.voteOpened({ vote: vote({ vote_id: 'late', created_at: '2026-01-02' }) });
    iso.voteOpened({ vote: vote({ vote_id: 'early', created_at: '2026-01-01' }) });
    iso.voteOpened({ vote: 'broken' });
    expect(sounds).toHaveLength(3);
    expect(iso.shownVote()?.vote_id).toBe('early');
    iso.dismiss('early');
    iso.snapshot({ votes: [vote({ vote_id: 'early', created_at: '2026-01-01' }), vote({ vote_id: 'late', created_at: '2026-01-02' })], lock: null });
    expect(iso.shownVote()?.vote_id).toBe('late');
    iso.voteClosed({ vote_id: 'early', outcome: 'approved', message: 'x' });
    expect(iso.dismissed.has('early')).toBe(false);
  });

  it('a lock for the member moves him into the rest room and keeps him there; an admin is exempt', async () => {
    let role = 'member';
    const { iso, entered, dialogs, sounds } = rig({ role: () => role });
    await iso.lockApplied({ lock: { target_user_id: '1', destination_element_id: 21, destination_element_name: 'Комната отдыха' } });
    expect(entered).toEqual([21]);
    expect(sounds.at(-1)).toEqual({ direction: 'receive', systemEventType: 'voice_isolation_applied_to_me', volumeBoostPercent: 25 });
    expect(iso.lockRefusal(2)).toBe('Сейчас вы временно находитесь в «Комната отдыха». Самостоятельно выйти можно после окончания таймера.');
    expect(iso.lockRefusal(21)).toBe('');
    role = 'admin';
    expect(iso.lockRefusal(2)).toBe('');
    iso.lockReleased({ target_user_id: '7', reason: 'expired' });
    expect(iso.lock).not.toBeNull();
    iso.lockReleased({ reason: 'expired' });
    expect(iso.lock).toBeNull();
    await Promise.resolve();
    expect(dialogs).toEqual(['info|Комната отдыха|Ограничение комнаты отдыха истекло.']);
  });

  it('a lock for an unknown rest room is held without a move; a snapshot naming another member clears it', async () => {
    const { iso, entered } = rig();
    await iso.lockApplied({ lock: { target_user_id: '1', destination_element_id: 99 } });
    expect(entered).toEqual([]);
    expect(iso.lock?.destination_element_id).toBe(99);
    iso.snapshot({ votes: [], lock: { target_user_id: '2', destination_element_id: 21 } });
    expect(iso.lock).toBeNull();
  });
});
