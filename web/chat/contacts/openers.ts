// Openers of the contacts and wake-alarm features; the windows themselves are not built yet.

/** "Создать будильник" on the own entry, "Разбудить" on another member's. */
export function openWakeAlarm(_member: { user_id: string; username: string }, _own: boolean): void {}
