import { describe, expect, it } from 'vitest';
import { normalizeChatMessage } from './chatMessage';
import { applyChatMessageRule, buildFrameHandlers, hiddenByRoomRules, systemSoundKey, type ChatFrameContext } from './chatFrames';
import { dispatchFrame } from './frameDispatch';
import { ChatTimeline } from './timeline';
import { quietLog } from './testing/fakeSocket';
import { installTransferEngine } from '$transfer/frames';
import { transferHostOver } from '$transfer/testing/fakeHost';

const OPEN = 10;
const OTHER_TEXT = 11;
const OTHER_VOICE = 12;

function setup(overrides: Partial<ChatFrameContext> = {}) {
  const timeline = new ChatTimeline({
    api: { origin: () => 'http://h', token: () => 't', fetch: (() => Promise.reject(new Error('offline'))) as unknown as typeof fetch },
    activeTextChats: () => [],
    log: quietLog,
  });
  timeline.elementId = OPEN;
  timeline.elementType = 'text_chat';
  timeline.loading = false;
  timeline.historyLoaded = true;
  timeline.ownUserId = '4';
  const seen = { typing: [] as unknown[], sounds: [] as unknown[], count: null as number | null, toasts: 0 };
  const ctx: ChatFrameContext = {
    timeline,
    ownUserId: () => '4',
    viewerRole: () => 'member',
    openElement: () => ({ id: OPEN, type: 'text_chat' }),
    elementType: (id) => ({ [OPEN]: 'text_chat', [OTHER_TEXT]: 'text_chat', [OTHER_VOICE]: 'voice_chat' })[id],
    elementSwitching: () => false,
    setTypingUsers: (list) => {
      seen.typing = list;
    },
    reloadRooms: () => {},
    reloadHistory: async () => {},
    setNotificationCount: (n) => {
      seen.count = n;
    },
    notificationsPanelOpen: () => false,
    rerender: () => {},
    afterRender: async () => {},
    scrollToBottom: () => {},
    toastImportant: () => {
      seen.toasts++;
    },
    shell: { diagnostic: () => {}, uiAssetsUpdated: () => {}, brandingUpdated: () => {} },
    playSound: (e) => seen.sounds.push(e),
    log: quietLog,
    ...overrides,
  };
  const handlers = buildFrameHandlers(ctx);
  return { ctx, timeline, seen, dispatch: (f: Record<string, unknown>) => dispatchFrame(f, handlers) };
}

const msg = (extra: Record<string, unknown>) => ({ id: 100, user_id: 7, element_id: OPEN, content: 'hi', created_at: '2026-12-15T10:00:00Z', ...extra });

describe('the chat message rule', () => {
  it.each([
    ['a plain message', msg({}), 'added'],
    ['empty content and nothing else', msg({ content: '' }), 'dropped'],
    ['white space only', msg({ content: '   ' }), 'dropped'],
    ['a picture without content', { id: 101, image_url: '/uploads/a.png', created_at: 't', element_id: OPEN }, 'added'],
    ['a file shape without content', msg({ content: undefined, file_name: 'a.zip' }), 'added'],
    ['an embed without content', msg({ content: '', embed_payload_json: '{"provider":"youtube"}' }), 'added'],
    ['an embed without provider', msg({ content: '', embed_payload_json: '{"provider":""}' }), 'dropped'],
    ['no created_at', msg({ created_at: undefined }), 'dropped'],
    ['no id', msg({ id: undefined }), 'dropped'],
    ['an object id', msg({ id: {} }), 'dropped'],
    ['a typed frame of the open element', msg({ type: 'unknown_type' }), 'dropped'],
    ['decimal string ids', msg({ id: '205', element_id: ' 10 ' }), 'added'],
    ['another element', msg({ element_id: OTHER_VOICE }), 'other-element'],
  ])('%s: %s', async (_name, frame, outcome) => {
    const { ctx } = setup();
    expect(await applyChatMessageRule(frame as Record<string, unknown>, ctx)).toBe(outcome);
  });

  it('decimal string ids are kept as numbers', async () => {
    const { timeline, dispatch } = setup();
    await dispatch(msg({ id: '205', element_id: '10' }));
    expect(timeline.messages[0]).toMatchObject({ id: 205, element_id: 10 });
  });

  it('a repeated frame is added once', async () => {
    const { timeline, dispatch } = setup();
    await dispatch(msg({ id: 5 }));
    await dispatch(msg({ id: '5' }));
    expect(timeline.messages).toHaveLength(1);
  });

  it.each([
    ['a member message in another text chat', msg({ element_id: OTHER_TEXT }), 1],
    ['the same with a string element id', msg({ element_id: String(OTHER_TEXT) }), 1],
    ['a presence line', msg({ element_id: OTHER_TEXT, message_kind: 'system', system_event_type: 'user_entered_room' }), 0],
    ['another scope', msg({ element_id: OTHER_TEXT, message_scope: 'system_chat' }), 0],
    ['the member\'s own message', msg({ element_id: OTHER_TEXT, user_id: '4' }), 0],
    ['a voice room', msg({ element_id: OTHER_VOICE }), 0],
    ['a typed frame of another chat', msg({ element_id: OTHER_TEXT, type: 'x' }), 1],
  ])('unread of other elements: %s adds %i', async (_name, frame, delta) => {
    const { timeline, dispatch } = setup();
    await dispatch(frame as Record<string, unknown>);
    const id = Number((frame as { element_id: unknown }).element_id);
    expect(timeline.summary.get(id)?.unread_count ?? 0).toBe(delta);
    expect(timeline.messages).toHaveLength(0);
  });

  it('no other-element counting while the runtime history is unavailable', async () => {
    const { timeline, dispatch } = setup();
    timeline.runtimeAvailable = false;
    await dispatch(msg({ element_id: OTHER_TEXT }));
    expect(timeline.summary.size).toBe(0);
  });

  it('a member message in the open element counts as unread; an own one does not', async () => {
    const { timeline, dispatch } = setup();
    await dispatch(msg({ id: 1 }));
    await dispatch(msg({ id: 2, user_id: 4 }));
    await dispatch(msg({ id: 3 }));
    expect([timeline.firstUnread, timeline.unreadCount]).toEqual([1, 2]);
  });

  it('an own message in the open element queues reading up to it; one in the system scope does not', async () => {
    const { timeline, dispatch } = setup();
    await dispatch(msg({ id: 1 }));
    await dispatch(msg({ id: 2, user_id: 4, message_scope: 'system_chat' }));
    expect(timeline.pendingMarkRead).toBeNull();
    await dispatch(msg({ id: 3, user_id: 4 }));
    expect(timeline.pendingMarkRead).toBe(3);
    timeline.dispose();
  });

  it('sounds: receive for others, none for own messages, wake alarms and moved lines', async () => {
    const { seen, dispatch } = setup();
    await dispatch(msg({ id: 1 }));
    await dispatch(msg({ id: 2, user_id: '4' }));
    await dispatch(msg({ id: 3, message_kind: 'wake_alarm' }));
    await dispatch(msg({ id: 4, message_kind: 'system', system_event_type: 'user_moved_room' }));
    await dispatch(msg({ id: 5, message_kind: 'system', system_event_type: 'user_entered_room', role: 'admin' }));
    expect(seen.sounds).toEqual([
      { direction: 'receive', messageKind: 'user' },
      { direction: 'receive', messageKind: 'system', systemEventType: 'boss_sees_you', overrideSound: undefined },
    ]);
  });

  it('no sound before the history has loaded', async () => {
    const { timeline, seen, dispatch } = setup();
    timeline.historyLoaded = false;
    await dispatch(msg({ id: 1 }));
    expect(seen.sounds).toEqual([]);
    expect(timeline.messages).toHaveLength(1);
  });

  it('a burst asks for each receive sound once per frame; a sound of its own each time', async () => {
    let frame: () => void = () => {};
    let frameWait: Promise<void> | null = null;
    const { timeline, seen, dispatch } = setup({
      // One frame for every waiter until it comes, as the page's render wait is.
      afterRender: () =>
        (frameWait ??= new Promise<void>((resolve) => {
          frame = () => {
            frameWait = null;
            resolve();
          };
        })),
    });
    const burst = [
      dispatch(msg({ id: 1 })),
      dispatch(msg({ id: 2 })),
      dispatch(msg({ id: 3, message_kind: 'system', system_event_type: 'user_entered_room' })),
      dispatch(msg({ id: 4, message_kind: 'system', system_event_type: 'user_entered_room' })),
      dispatch(msg({ id: 5, message_kind: 'system', system_event_type: 'birthday_greeting' })),
      dispatch(msg({ id: 6, message_kind: 'system', system_event_type: 'birthday_greeting' })),
      dispatch(msg({ id: 7 })),
    ];
    await Promise.resolve();
    expect(seen.sounds.map((e) => (e as { systemEventType?: string }).systemEventType ?? 'plain')).toEqual(['plain', 'room_enter', 'birthday_greeting', 'birthday_greeting']);
    frame();
    await Promise.all(burst);
    // Every message is in the list and counted, whatever it asked of the sound.
    expect(timeline.messages.map((m) => m.id)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(timeline.unreadCount).toBe(5);
    // The next frame's message asks again.
    const next = dispatch(msg({ id: 8 }));
    await Promise.resolve();
    frame();
    await next;
    expect(seen.sounds).toHaveLength(5);
  });

  it.each([
    [{ role: 'admin' }, 'member', 'boss_sees_you'],
    [{ role: 'super-admin' }, 'admin', 'boss_sees_you'],
    [{ role: 'super-admin' }, 'member', 'room_enter'],
    [{ role: 'member' }, 'admin', 'room_enter'],
  ])('the room-enter sound key of %o seen by %s is %s', (author, viewer, key) => {
    const m = normalizeChatMessage(msg({ message_kind: 'system', system_event_type: 'room_enter', ...author }));
    expect(systemSoundKey(m, viewer)).toBe(key);
  });

  it('a super-admin announcement raises the important toast', async () => {
    const { seen, dispatch } = setup();
    await dispatch(msg({ id: 1, message_kind: 'system', system_event_type: 'super_admin_announcement', message_scope: 'system_chat' }));
    await dispatch(
      msg({ id: 2, message_kind: 'system', system_event_type: 'admin_notice', message_scope: 'system_chat', system_payload_json: { sound_key: 'system_super_admin_announcement' } }),
    );
    await dispatch(msg({ id: 3, message_kind: 'system', system_event_type: 'admin_notice' }));
    expect(seen.toasts).toBe(2);
  });

  it('presence lines are hidden by the room rule, kept otherwise', () => {
    const line = normalizeChatMessage(msg({ message_kind: 'system', system_event_type: 'user_went_online' }));
    expect(hiddenByRoomRules(line, 'text_chat', false)).toBe(true);
    expect(hiddenByRoomRules(line, 'text_chat', true)).toBe(false);
    expect(hiddenByRoomRules(line, 'guide', false)).toBe(false);
    expect(hiddenByRoomRules(normalizeChatMessage(msg({})), 'text_chat', false)).toBe(false);
  });
});

describe('the dispatcher\'s own handlers', () => {
  it('typing_update: the open element only, without the member\'s own entry', async () => {
    const { seen, dispatch } = setup();
    await dispatch({ type: 'typing_update', element_id: '10', typing_users: [{ user_id: 4, username: 'me' }, { user_id: 7, username: 'ann' }] });
    expect(seen.typing).toEqual([{ user_id: 7, username: 'ann' }]);
    await dispatch({ type: 'typing_update', element_id: OTHER_TEXT, typing_users: [] });
    expect(seen.typing).toEqual([{ user_id: 7, username: 'ann' }]);
    await dispatch({ type: 'typing_update', element_id: OPEN });
    expect(seen.typing).toEqual([]);
  });

  it.each([
    [{ target_user_id: '9', unread_count: 3 }, null],
    [{ unread_count: 3 }, 3],
    [{ target_user_id: '4', unread_count: -2 }, 0],
    [{ target_user_id: ' 4 ', unread_count: 'x' }, null],
  ])('personal_notification %o sets the counter to %s', async (frame, count) => {
    const { seen, dispatch } = setup();
    await dispatch({ type: 'personal_notification', ...frame });
    expect(seen.count).toBe(count);
  });

  it('file_swarm_update changes seeds and peers only when all three numbers read', async () => {
    const { timeline, dispatch } = setup();
    installTransferEngine(transferHostOver(timeline), { storage: null, log: quietLog });
    await dispatch(msg({ id: 50, file_message_id: 50, file_name: 'a.zip' }));
    await dispatch({ type: 'file_swarm_update', file_message_id: '50', seeds: 2, file_peers: '3' });
    expect(timeline.messages[0]).toMatchObject({ file_seeds: 2, file_peers: 3 });
    await dispatch({ type: 'file_swarm_update', file_message_id: 50, file_seeds: 'many' });
    expect(timeline.messages[0]).toMatchObject({ file_seeds: 2, file_peers: 3 });
  });

  it('smart_attachment_payload_ready replaces an attachment with the same id, else appends', async () => {
    const { timeline, dispatch } = setup();
    await dispatch(msg({ id: 60, smart_attachments_json: '[{"id":"a","v":1}]' }));
    await dispatch({ type: 'smart_attachment_payload_ready', message_id: 60, attachment: { id: 'a', v: 2 } });
    await dispatch({ type: 'smart_attachment_payload_ready', message_id: '60', attachment: { id: 'b' } });
    await dispatch({ type: 'smart_attachment_payload_ready', message_id: 60, attachment: { v: 3 } });
    expect(timeline.messages[0].smart_attachments).toEqual([{ id: 'a', v: 2 }, { id: 'b' }]);
    expect(JSON.parse(timeline.messages[0].smart_attachments_json!)).toEqual([{ id: 'a', v: 2 }, { id: 'b' }]);
  });

  it('chat_history_invalidated reloads the open text chat only when it is affected', async () => {
    let reloads = 0;
    const { dispatch } = setup({ reloadHistory: async () => void reloads++ });
    await dispatch({ type: 'chat_history_invalidated', affected_element_ids: [OTHER_TEXT] });
    await dispatch({ type: 'chat_history_invalidated', affected_element_ids: ['10'] });
    await dispatch({ type: 'chat_history_invalidated' });
    expect(reloads).toBe(1);
  });

  it('wake_alarm and room_member_moved sound only for the member or for everyone', async () => {
    const { seen, dispatch } = setup();
    await dispatch({ type: 'wake_alarm', target_user_id: '9' });
    await dispatch({ type: 'wake_alarm', target_user_id: '4' });
    await dispatch({ type: 'room_member_moved' });
    expect(seen.sounds).toEqual([
      { direction: 'receive', systemEventType: 'wake_alarm', volumeBoostPercent: 20 },
      { direction: 'receive', messageKind: 'system', systemEventType: 'room_member_moved' },
    ]);
  });
});
