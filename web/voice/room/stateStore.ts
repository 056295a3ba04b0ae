// Every member's voice state per element, as the service relays them and the own one as sent.
// The map is replaced on every change and counted by its revision.
import { parseVoiceStateSnapshot, readElementIdOf, readVoiceMemberState, type VoiceMemberState, type VoiceMemberStateMap } from './memberState';

export interface VoiceStateStoreHost {
  userId(): string;
  sessionElementId(): number | null;
  currentElementId(): number | null;
  memberIdsOf(elementId: number): string[];
  /** A state of this sender arrived (the supervision checks him against the mesh). */
  stateFrom(elementId: number, userId: string): void;
  line(tag: string, data: Record<string, unknown>): void;
  changed(): void;
}

export class VoiceStateStore {
  states: VoiceMemberStateMap = {};
  revision = 0;
  /** Whether the service keeps voice states (its members listing carries them). */
  serviceKeepsStates = false;

  constructor(private readonly host: VoiceStateStoreHost) {}

  put(state: VoiceMemberState): void {
    const byUser = { ...(this.states[state.element_id] ?? {}), [state.user_id]: state };
    this.states = { ...this.states, [state.element_id]: byUser };
    this.revision++;
    this.host.changed();
  }

  remove(elementId: number, userId: string): void {
    const byUser = this.states[elementId];
    if (!byUser || !(userId in byUser)) return;
    const { [userId]: _gone, ...rest } = byUser;
    const next = { ...this.states };
    if (Object.keys(rest).length) next[elementId] = rest;
    else delete next[elementId];
    this.states = next;
    this.revision++;
    this.host.changed();
  }

  clear(): void {
    this.states = {};
    this.revision++;
    this.host.changed();
  }

  updated(frame: Record<string, unknown>): void {
    const state = readVoiceMemberState(frame.state, frame.element_id);
    const raw = (frame.state ?? {}) as Record<string, unknown>;
    this.host.line('recv-ws', {
      element_id: frame.element_id,
      raw_user_id: raw.user_id,
      normalized_user_id: state?.user_id ?? null,
      mic_level_percent: state?.mic_level_percent,
      output_volume_percent: state?.output_volume_percent,
      mic_activity_percent: state?.mic_activity_percent,
      current_element_id: this.host.currentElementId(),
    });
    if (!state) return;
    this.put(state);
    this.host.line('ui-upsert', { element_id: state.element_id, user_id: state.user_id });
    this.host.stateFrom(state.element_id, state.user_id);
  }

  removed(frame: Record<string, unknown>): void {
    const elementId = readElementIdOf(frame.element_id);
    const userId = typeof frame.user_id === 'string' ? frame.user_id.trim() : typeof frame.user_id === 'number' ? String(frame.user_id) : '';
    if (elementId === null || !userId) return;
    this.remove(elementId, userId);
  }

  /** After every successful members listing; the own state of the session survives it. */
  snapshot(answer: Record<string, unknown>): void {
    this.serviceKeepsStates = Object.prototype.hasOwnProperty.call(answer ?? {}, 'voice_member_states');
    const next = parseVoiceStateSnapshot(answer?.voice_member_states);
    const me = this.host.userId();
    const session = this.host.sessionElementId();
    const own = session !== null ? this.states[session]?.[me] : undefined;
    if (session !== null && own && !next[session]?.[me]) next[session] = { ...(next[session] ?? {}), [me]: own };
    this.states = next;
    this.revision++;
    const current = this.host.currentElementId();
    this.host.line('members-snapshot', {
      current_element_id: current,
      member_ids: current === null ? [] : this.host.memberIdsOf(current),
      voice_state_users: current === null ? [] : Object.keys(next[current] ?? {}),
      transport_available: this.serviceKeepsStates,
    });
    this.host.changed();
  }
}
