export function register({ router, state }) {
  router.post('/api/app-presence/heartbeat', ({ user, token }) => {
    state.heartbeat(token, user);
    return { ok: true };
  }, { auth: true });
  router.post('/api/app-presence/disconnect', ({ user, token }) => {
    state.disconnect(token, user);
    return { ok: true };
  }, { auth: true });
  router.get('/api/stats/online', () => ({ online: state.onlineUserIds().length, total: state.users.size }));
  router.get('/api/users/online', () => ({ user_ids: state.onlineUserIds() }));
}
