// Opening the floating voice broadcast window from a member card of the voice room panel.
import { voiceBroadcasts } from '../frames';

export function openVoiceBroadcastWindow(member: { user_id?: unknown; username?: unknown; game_nickname?: unknown; real_name?: unknown; role?: unknown }, event?: MouseEvent | null): void {
  event?.stopPropagation?.();
  voiceBroadcasts()?.open(member, event ?? null, typeof window !== 'undefined' ? window : null);
}
