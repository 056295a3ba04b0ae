// The owner's mail settings: the mail mode (this double writes letters to its outbox) and the
// e-mail confirmation of registrations, which drives the double's own registration.
import { HttpError } from '../lib/http.mjs';

export function register({ router, state }) {
  const view = () => ({ mail_mode: state.mailMode ?? 'log', registration_email_verification: state.requireEmailConfirmation });
  router.get('/api/admin/mail-settings', view, { auth: 'super-admin', textErrors: true });
  router.put('/api/admin/mail-settings', ({ body }) => {
    if (typeof body.registration_email_verification !== 'boolean') throw new HttpError(422, 'registration_email_verification: true или false');
    state.requireEmailConfirmation = body.registration_email_verification;
    return view();
  }, { auth: 'super-admin', textErrors: true });
}
