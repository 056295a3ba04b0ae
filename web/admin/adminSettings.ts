// Build settings of the administration pieces: the root owner's account and the provider's
// payment page. Neither has a built-in value; the host's environment may name the root owner
// for tests and local runs, as it names the service origin.
import { hostEnv } from '$lib/native/internals';

const buildEnv: Record<string, string | undefined> =
  ((import.meta as unknown as { env?: Record<string, string | undefined> }).env) ?? {};

export function rootOwnerUsername(): string {
  return (hostEnv().rootOwnerUsername || buildEnv.VITE_CORVANE_ROOT_OWNER_USERNAME || '').trim();
}

export function infrastructurePaymentUrl(): string {
  return (buildEnv.VITE_CORVANE_INFRASTRUCTURE_PAYMENT_URL || '').trim();
}
