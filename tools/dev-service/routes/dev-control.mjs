// Control paths for tests and local runs (never part of the real service): the mail outbox,
// injected faults, direct token handling and pushed picture manifests.
import { HttpError } from '../lib/http.mjs';

export function register({ router, state, hub }) {
  // Mail the service "sent": codes for registration, password reset and e-mail change.
  router.get('/__dev/outbox', ({ query }) => {
    const to = (query.get('to') ?? '').trim().toLowerCase();
    return { messages: state.outbox.filter((m) => to === '' || m.to.toLowerCase() === to) };
  });

  // {method?, path, status?, delayMs?, body?}: answer that path with the status after the delay
  // (a delay alone only slows the real handler). {path, clear: true} removes it.
  router.post('/__dev/faults', ({ body }) => {
    if (typeof body.path !== 'string' || !body.path.startsWith('/')) throw new HttpError(422, 'path required');
    const key = `${(body.method ?? '*').toUpperCase()} ${body.path}`;
    if (body.clear) {
      router.faults.delete(key);
      return { faults: [...router.faults.keys()] };
    }
    router.faults.set(key, {
      status: Number.isInteger(body.status) ? body.status : 0,
      delayMs: Number.isFinite(body.delayMs) ? body.delayMs : 0,
      body: body.body,
    });
    return { faults: [...router.faults.keys()] };
  });
  router.post('/__dev/faults/clear', () => {
    router.faults.clear();
    return { faults: [] };
  });

  // Issues a token for a seeded member without a password (tests of restored sessions).
  router.post('/__dev/tokens', ({ body }) => {
    const user = state.findByUsername(body.username);
    if (!user) throw new HttpError(404, 'unknown user');
    return { token: state.issueToken(user), user_id: user.id };
  });
  router.post('/__dev/tokens/expire', ({ body }) => {
    state.expireToken(String(body.token ?? ''));
    return { ok: true };
  });

  // Lays members over a seeded profile as stored, unchecked: tests place values the real checks
  // would refuse (a "javascript:" link, markup, a timestamp without "T").
  router.post('/__dev/profile', ({ body }) => {
    const user = state.findByUsername(body.username);
    if (!user) throw new HttpError(404, 'unknown user');
    if (!body.members || typeof body.members !== 'object') throw new HttpError(422, 'members required');
    Object.assign(user.profile, structuredClone(body.members));
    return state.ownProfile(user);
  });

  router.get('/__dev/presence', () => ({
    online: state.onlineUserIds(),
    tokens: [...state.presence.values()].map((p) => p.userId),
    disconnects: state.disconnects ?? [],
  }));

  // Replaces the picture manifest and tells every connected client, as the real admin panel does.
  router.post('/__dev/ui-assets', ({ body }) => {
    state.uiAssets = {
      revision: Number.isFinite(body.revision) ? body.revision : state.uiAssets.revision + 1,
      assets: Array.isArray(body.assets) ? body.assets : [],
      assignments: Array.isArray(body.assignments) ? body.assignments : [],
      defaults: Array.isArray(body.defaults) ? body.defaults : [],
    };
    hub.broadcast({ type: 'ui_assets_updated', revision: state.uiAssets.revision });
    return state.uiAssets;
  });
}
