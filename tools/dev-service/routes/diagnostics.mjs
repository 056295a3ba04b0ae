// Remote client diagnostics: a member's "client_diagnostic_log" frame is stamped with the
// member's id and the receive time, kept (the newest 200) and relayed to the other connections
// of administrators, which print it.
import { roleRank } from '../lib/http.mjs';

const KEEP = 200;
const text = (v) => (typeof v === 'string' ? v : undefined);

export function register({ router, hub }) {
  const kept = [];

  hub.on('client_diagnostic_log', ({ client }, frame) => {
    const record = {
      type: 'client_diagnostic_log',
      category: text(frame.category),
      event: text(frame.event),
      level: text(frame.level),
      client_timestamp: text(frame.client_timestamp),
      data: frame.data && typeof frame.data === 'object' ? frame.data : null,
      source_user_id: String(client.user.id),
      server_received_at: new Date().toISOString(),
    };
    kept.push(record);
    if (kept.length > KEEP) kept.splice(0, kept.length - KEEP);
    hub.broadcast(record, (other) => other !== client && roleRank(other.user.profile.role) >= 4);
  });

  router.get('/__dev/diagnostics', () => ({ diagnostics: kept }));
}
