import { describe, expect, it } from 'vitest';
import { dmHubFrameHandler } from '$dm/frames';
import { DISPATCH_ORDER, KNOWN_FRAME_TYPES, dispatchFrame, type FrameHandlerName, type FrameHandlers } from './frameDispatch';

// Every typed frame of the protocol, in the fixed order, with the owner's handler that takes it.
const ORDER: Array<[string, FrameHandlerName]> = [
  ['client_diagnostic_log', 'clientDiagnosticLog'],
  ['voice_broadcast_sessions_snapshot', 'voiceBroadcastSessionsSnapshot'],
  ['voice_broadcast_session_upserted', 'voiceBroadcastSessionUpserted'],
  ['voice_broadcast_session_closed', 'voiceBroadcastSessionClosed'],
  ['voice_broadcast_error', 'voiceBroadcastError'],
  ['voice_room_transport_changed', 'voiceRoomTransportChanged'],
  ['voice_isolation_state_snapshot', 'voiceIsolationStateSnapshot'],
  ['voice_isolation_vote_opened', 'voiceIsolationVoteOpened'],
  ['voice_isolation_vote_closed', 'voiceIsolationVoteClosed'],
  ['voice_isolation_lock_applied', 'voiceIsolationLockApplied'],
  ['voice_isolation_lock_released', 'voiceIsolationLockReleased'],
  ['voice_isolation_error', 'voiceIsolationError'],
  ['voice_broadcast_offer', 'voiceBroadcastSignal'],
  ['voice_broadcast_answer', 'voiceBroadcastSignal'],
  ['voice_broadcast_ice', 'voiceBroadcastSignal'],
  ['voice_broadcast_leave', 'voiceBroadcastSignal'],
  ['voice_rtc_offer', 'voiceRtcSignal'],
  ['voice_rtc_answer', 'voiceRtcSignal'],
  ['voice_rtc_ice', 'voiceRtcSignal'],
  ['voice_rtc_leave', 'voiceRtcSignal'],
  ['ui_assets_updated', 'uiAssetsUpdated'],
  ['branding_updated', 'brandingUpdated'],
  ['infrastructure_status_updated', 'infrastructureChanged'],
  ['infrastructure_post_created', 'infrastructureChanged'],
  ['infrastructure_post_updated', 'infrastructureChanged'],
  ['infrastructure_post_deleted', 'infrastructureChanged'],
  ['emoji_update', 'emojiUpdate'],
  ['emoji_settings_update', 'emojiSettingsUpdate'],
  ['reaction_update', 'reactionUpdate'],
  ['message_edited', 'messageChanged'],
  ['message_deleted', 'messageChanged'],
  ['message_restored', 'messageChanged'],
  ['message_final_deleted', 'messageChanged'],
  ['typing_update', 'typingUpdate'],
  ['rooms_updated', 'roomsUpdated'],
  ['room_members_updated', 'roomMembersUpdated'],
  ['element_members_updated', 'elementMembersUpdated'],
  ['voice_member_state_updated', 'voiceMemberStateUpdated'],
  ['voice_member_state_removed', 'voiceMemberStateRemoved'],
  ['bdo_presence_updated', 'bdoPresenceUpdated'],
  ['game_presence_updated', 'gamePresenceUpdated'],
  ['dm_rtc_offer', 'directMessageFrame'],
  ['dm_rtc_answer', 'directMessageFrame'],
  ['dm_rtc_ice', 'directMessageFrame'],
  ['dm_rtc_hangup', 'directMessageFrame'],
  ['dm_summary_changed', 'directMessageFrame'],
  ['dm_message', 'directMessageFrame'],
  ['dm_message_status', 'directMessageFrame'],
  ['birthday_greeting_delivery', 'birthdayGreetingDelivery'],
  ['room_member_moved', 'roomMemberMoved'],
  ['wake_alarm', 'wakeAlarm'],
  ['personal_notification', 'personalNotification'],
  ['file_swarm_update', 'fileSwarmUpdate'],
  ['smart_attachment_payload_ready', 'smartAttachmentPayloadReady'],
  ['chat_info_banner_updated', 'chatInfoBannerUpdated'],
  ['chat_history_invalidated', 'chatHistoryInvalidated'],
];

function recording(dmAccepts: (f: Record<string, unknown>) => boolean | Promise<boolean> = dmHubFrameHandler) {
  const calls: string[] = [];
  const handlers = new Proxy({} as FrameHandlers, {
    get: (_t, name: string) => (frame: Record<string, unknown>) => {
      if (name === 'directMessageFrame') {
        calls.push(`ask-dm:${String(frame.type)}`);
        return dmAccepts(frame);
      }
      calls.push(name);
      return undefined;
    },
  });
  return { handlers, calls };
}

describe('frame dispatch order', () => {
  it('names 56 frame types, each once, in the fixed order', () => {
    expect(KNOWN_FRAME_TYPES).toHaveLength(56);
    expect(new Set(KNOWN_FRAME_TYPES).size).toBe(56);
    expect(KNOWN_FRAME_TYPES).toEqual(ORDER.map(([t]) => t));
    expect(DISPATCH_ORDER.map((r) => r.row)).toEqual(Array.from({ length: 38 }, (_, i) => i + 1));
  });

  it.each(ORDER)('%s goes to %s, and only there', async (type, handler) => {
    const { handlers, calls } = recording();
    const frame = { type, branding: { guild_name: 'x' } };
    expect(await dispatchFrame(frame, handlers)).toBe(handler);
    const owners = calls.filter((c) => !c.startsWith('ask-dm:'));
    expect(owners).toEqual(handler === 'directMessageFrame' ? [] : [handler]);
    // The direct-message hub is asked only after rows 1 to 29.
    const row = ORDER.findIndex(([t]) => t === type);
    expect(calls.some((c) => c.startsWith('ask-dm:'))).toBe(row >= ORDER.findIndex(([, h]) => h === 'directMessageFrame'));
  });

  it.each([
    ['an untyped chat message', { id: 1, content: 'hi', created_at: 't' }],
    ['an unknown type', { type: 'something_new', id: 1, content: 'x', created_at: 't' }],
    ['branding_updated without its record', { type: 'branding_updated' }],
    ['a numeric type', { type: 5, content: 'x' }],
  ])('%s reaches the chat message rule', async (_name, frame) => {
    const { handlers, calls } = recording();
    expect(await dispatchFrame(frame as Record<string, unknown>, handlers)).toBe('chatMessage');
    expect(calls[calls.length - 1]).toBe('chatMessage');
  });

  it('a direct-message frame the hub refuses goes on to the chat message rule', async () => {
    const { handlers, calls } = recording(() => false);
    expect(await dispatchFrame({ type: 'dm_message' }, handlers)).toBe('chatMessage');
    expect(calls).toEqual(['ask-dm:dm_message', 'chatMessage']);
  });

  it('the hub may take a frame of a later row first', async () => {
    const { handlers } = recording(() => true);
    expect(await dispatchFrame({ type: 'wake_alarm' }, handlers)).toBe('directMessageFrame');
  });

  it('awaits an owner that answers a promise', async () => {
    const order: string[] = [];
    const { handlers } = recording();
    const slow = new Proxy(handlers, {
      get: (t, name: string) =>
        name === 'voiceRtcSignal'
          ? async () => {
              await new Promise((r) => setTimeout(r, 5));
              order.push('owner-done');
            }
          : Reflect.get(t, name),
    });
    await dispatchFrame({ type: 'voice_rtc_ice' }, slow);
    order.push('dispatch-done');
    expect(order).toEqual(['owner-done', 'dispatch-done']);
  });
});
