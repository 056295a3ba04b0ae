import { HttpError } from '../lib/http.mjs';

export function register({ router, state, hub }) {
  router.get('/api/public/branding', () => ({ ...state.branding }));
  router.get('/api/admin/branding', () => ({ ...state.branding }), { auth: 'super-admin' });
  router.post('/api/admin/branding', ({ body }) => {
    const name = body.guildName ?? body.guild_name;
    if (typeof name !== 'string') throw new HttpError(422, 'Укажите название гильдии');
    const branding = state.setBranding({ guild_name: name });
    hub.broadcast({ type: 'branding_updated', branding });
    return branding;
  }, { auth: 'super-admin' });
}
