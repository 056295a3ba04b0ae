// The floating voice broadcast window. Broadcasts are built by their own work; until then the
// panel's "1→N" items open nothing.
export function openVoiceBroadcastWindow(_source: { user_id?: unknown; username?: unknown }): void {}
