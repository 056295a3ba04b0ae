// The member's presence: one heartbeat per tick while a token is stored, one disconnect when the
// token disappears after an accepted heartbeat, and one when the document unloads.
import { everyOnClock } from './clockTicks';
import { getApiUrl } from './serverOrigin';
import { readText } from './storage';
import { apiPath, authHeaders, isOk } from './rest';

export const HEARTBEAT_INTERVAL_MS = 1500;

export interface HeartbeatDeps {
  readToken: () => string;
  origin: () => string;
  fetch: typeof fetch;
}

const defaultDeps = (): HeartbeatDeps => ({
  readToken: () => readText('token'),
  origin: getApiUrl,
  fetch: (...args) => globalThis.fetch(...args),
});

export class PresenceHeartbeat {
  confirmedToken = '';
  confirmedOrigin = '';
  busy = false;
  private stopTicks: (() => void) | null = null;
  private readonly deps: HeartbeatDeps;

  constructor(deps: Partial<HeartbeatDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  async tick(): Promise<void> {
    if (this.busy) return;
    const token = this.deps.readToken();
    if (!token) {
      if (this.confirmedToken) {
        this.busy = true;
        try {
          await this.disconnect();
        } finally {
          this.busy = false;
        }
      }
      return;
    }
    const origin = this.deps.origin();
    this.busy = true;
    try {
      // The default cache mode on purpose: any other mode also bypasses the engine's cache of
      // CORS preflights, and this POST carries an Authorization header, so 'no-store' sent an
      // OPTIONS request before every heartbeat. A POST's answer is never stored anyway.
      const res = await this.deps.fetch(apiPath(origin, '/api/app-presence/heartbeat'), {
        method: 'POST',
        headers: authHeaders(token),
      });
      if (isOk(res.status)) {
        this.confirmedToken = token;
        this.confirmedOrigin = origin;
      }
    } catch {
      // A heartbeat the service did not get is simply tried again at the next tick.
    } finally {
      this.busy = false;
    }
  }

  async disconnect(): Promise<void> {
    const token = this.confirmedToken || this.deps.readToken();
    const origin = this.confirmedOrigin || this.deps.origin();
    if (!token) return;
    this.confirmedToken = '';
    this.confirmedOrigin = '';
    try {
      await this.deps.fetch(apiPath(origin, '/api/app-presence/disconnect'), {
        method: 'POST',
        headers: authHeaders(token),
        keepalive: true,
      });
    } catch {
      /* never reported, never retried */
    }
  }

  /** A tick every 1.5 s on the page's clock (shell/clockTicks.ts), the first within 1.5 s. */
  start(): void {
    this.stopTicks ??= everyOnClock(HEARTBEAT_INTERVAL_MS, () => void this.tick());
  }

  stop(): void {
    this.stopTicks?.();
    this.stopTicks = null;
  }
}
