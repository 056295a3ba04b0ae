// Openers of the contacts features for the member menu: the own entry's alarms dialog, another
// member's wake alarm. The chat page binds what answers them.
export interface ContactOpeners {
  openSelfAlarms(): void;
  wake(member: { user_id: string; username: string; real_name?: string; game_nickname?: string }): void;
}

let bound: ContactOpeners | null = null;

export function bindContactOpeners(next: ContactOpeners | null): void {
  bound = next;
}

/** "Создать будильник" on the own entry, "Разбудить" on another member's. */
export function openWakeAlarm(member: { user_id: string; username: string; real_name?: string; game_nickname?: string }, own: boolean): void {
  if (own) bound?.openSelfAlarms();
  else bound?.wake(member);
}
