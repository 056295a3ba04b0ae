// The order in which an incoming frame's type is tested. The first row that matches hands the
// frame to its owner and ends the dispatch; a frame no row takes goes to the chat message rule.

export type Frame = Record<string, unknown>;

export type FrameHandlerName =
  | 'clientDiagnosticLog'
  | 'voiceBroadcastSessionsSnapshot'
  | 'voiceBroadcastSessionUpserted'
  | 'voiceBroadcastSessionClosed'
  | 'voiceBroadcastError'
  | 'voiceRoomTransportChanged'
  | 'voiceIsolationStateSnapshot'
  | 'voiceIsolationVoteOpened'
  | 'voiceIsolationVoteClosed'
  | 'voiceIsolationLockApplied'
  | 'voiceIsolationLockReleased'
  | 'voiceIsolationError'
  | 'voiceBroadcastSignal'
  | 'voiceRtcSignal'
  | 'uiAssetsUpdated'
  | 'brandingUpdated'
  | 'infrastructureChanged'
  | 'emojiUpdate'
  | 'emojiSettingsUpdate'
  | 'reactionUpdate'
  | 'messageChanged'
  | 'typingUpdate'
  | 'roomsUpdated'
  | 'roomMembersUpdated'
  | 'elementMembersUpdated'
  | 'voiceMemberStateUpdated'
  | 'voiceMemberStateRemoved'
  | 'bdoPresenceUpdated'
  | 'gamePresenceUpdated'
  | 'directMessageFrame'
  | 'birthdayGreetingDelivery'
  | 'roomMemberMoved'
  | 'wakeAlarm'
  | 'personalNotification'
  | 'fileSwarmUpdate'
  | 'smartAttachmentPayloadReady'
  | 'chatInfoBannerUpdated'
  | 'chatHistoryInvalidated'
  | 'chatMessage';

export interface DispatchRow {
  /** Position in the order, from 1. */
  row: number;
  handler: FrameHandlerName;
  /** The frame types the row takes; empty for the direct-message row, which asks its hub. */
  types: readonly string[];
  /** A further condition on the frame (branding_updated needs its record). */
  when?: (frame: Frame) => boolean;
}

const row = (n: number, handler: FrameHandlerName, types: string[], when?: (f: Frame) => boolean): DispatchRow =>
  Object.freeze({ row: n, handler, types: Object.freeze(types), when });

/** The direct-message hub's frame types (it may still refuse one). */
export const DM_FRAME_TYPES = Object.freeze([
  'dm_rtc_offer',
  'dm_rtc_answer',
  'dm_rtc_ice',
  'dm_rtc_hangup',
  'dm_summary_changed',
  'dm_message',
  'dm_message_status',
]);

export const DISPATCH_ORDER: readonly DispatchRow[] = Object.freeze([
  row(1, 'clientDiagnosticLog', ['client_diagnostic_log']),
  row(2, 'voiceBroadcastSessionsSnapshot', ['voice_broadcast_sessions_snapshot']),
  row(3, 'voiceBroadcastSessionUpserted', ['voice_broadcast_session_upserted']),
  row(4, 'voiceBroadcastSessionClosed', ['voice_broadcast_session_closed']),
  row(5, 'voiceBroadcastError', ['voice_broadcast_error']),
  row(6, 'voiceRoomTransportChanged', ['voice_room_transport_changed']),
  row(7, 'voiceIsolationStateSnapshot', ['voice_isolation_state_snapshot']),
  row(8, 'voiceIsolationVoteOpened', ['voice_isolation_vote_opened']),
  row(9, 'voiceIsolationVoteClosed', ['voice_isolation_vote_closed']),
  row(10, 'voiceIsolationLockApplied', ['voice_isolation_lock_applied']),
  row(11, 'voiceIsolationLockReleased', ['voice_isolation_lock_released']),
  row(12, 'voiceIsolationError', ['voice_isolation_error']),
  row(13, 'voiceBroadcastSignal', ['voice_broadcast_offer', 'voice_broadcast_answer', 'voice_broadcast_ice', 'voice_broadcast_leave']),
  row(14, 'voiceRtcSignal', ['voice_rtc_offer', 'voice_rtc_answer', 'voice_rtc_ice', 'voice_rtc_leave']),
  row(15, 'uiAssetsUpdated', ['ui_assets_updated']),
  row(16, 'brandingUpdated', ['branding_updated'], (f) => Boolean(f.branding)),
  row(17, 'infrastructureChanged', [
    'infrastructure_status_updated',
    'infrastructure_post_created',
    'infrastructure_post_updated',
    'infrastructure_post_deleted',
  ]),
  row(18, 'emojiUpdate', ['emoji_update']),
  row(19, 'emojiSettingsUpdate', ['emoji_settings_update']),
  row(20, 'reactionUpdate', ['reaction_update']),
  row(21, 'messageChanged', ['message_edited', 'message_deleted', 'message_restored', 'message_final_deleted']),
  row(22, 'typingUpdate', ['typing_update']),
  row(23, 'roomsUpdated', ['rooms_updated']),
  row(24, 'roomMembersUpdated', ['room_members_updated']),
  row(25, 'elementMembersUpdated', ['element_members_updated']),
  row(26, 'voiceMemberStateUpdated', ['voice_member_state_updated']),
  row(27, 'voiceMemberStateRemoved', ['voice_member_state_removed']),
  row(28, 'bdoPresenceUpdated', ['bdo_presence_updated']),
  row(29, 'gamePresenceUpdated', ['game_presence_updated']),
  row(30, 'directMessageFrame', []),
  row(31, 'birthdayGreetingDelivery', ['birthday_greeting_delivery']),
  row(32, 'roomMemberMoved', ['room_member_moved']),
  row(33, 'wakeAlarm', ['wake_alarm']),
  row(34, 'personalNotification', ['personal_notification']),
  row(35, 'fileSwarmUpdate', ['file_swarm_update']),
  row(36, 'smartAttachmentPayloadReady', ['smart_attachment_payload_ready']),
  row(37, 'chatInfoBannerUpdated', ['chat_info_banner_updated']),
  row(38, 'chatHistoryInvalidated', ['chat_history_invalidated']),
]);

/** Every frame type a row names, in the order of the rows. */
export const KNOWN_FRAME_TYPES: readonly string[] = Object.freeze(
  DISPATCH_ORDER.flatMap((r) => (r.handler === 'directMessageFrame' ? DM_FRAME_TYPES : r.types)),
);

/**
 * The owners' handlers. The direct-message row's handler answers whether its hub took the frame;
 * every other handler's answer is ignored (it may be a promise, which the dispatch awaits).
 */
export type FrameHandlers = {
  [K in Exclude<FrameHandlerName, 'directMessageFrame'>]: (frame: Frame) => unknown;
} & {
  directMessageFrame: (frame: Frame) => boolean | Promise<boolean>;
};

// Rows by type, for the common case of a typed frame; the dm row sits between 29 and 31.
const BY_TYPE = new Map<string, DispatchRow>();
for (const r of DISPATCH_ORDER) for (const t of r.types) BY_TYPE.set(t, r);

/**
 * Hands the frame to its owner and answers the handler that took it. A typed frame that no row
 * takes, and an untyped one, go to the chat message rule.
 */
export async function dispatchFrame(frame: Frame, handlers: FrameHandlers): Promise<FrameHandlerName> {
  const type = frame.type;
  const candidate = typeof type === 'string' ? BY_TYPE.get(type) : undefined;
  if (candidate && candidate.row < 30 && (!candidate.when || candidate.when(frame))) {
    await handlers[candidate.handler](frame);
    return candidate.handler;
  }
  // The direct-message hub is asked about every frame the first 29 rows did not take.
  if (await handlers.directMessageFrame(frame)) return 'directMessageFrame';
  if (candidate && candidate.row > 30 && (!candidate.when || candidate.when(frame))) {
    await handlers[candidate.handler](frame);
    return candidate.handler;
  }
  await handlers.chatMessage(frame);
  return 'chatMessage';
}
