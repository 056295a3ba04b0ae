// Authenticated fetches of addresses the service hands out (attachments, files, sounds): the
// address is resolved against the service origin and the request with the token goes out only
// when it stays http(s) on that origin; "//host/x" or "@host/x" would carry the token away.
import { resolveServiceAddress } from '$shell/rest';

export class ForeignAddressError extends Error {
  constructor(address: string) {
    super(`Адрес вне сервиса: ${address}`);
    this.name = 'ForeignAddressError';
  }
}

/** The absolute address on the service origin, or null for anything else. */
export function serviceOwnUrl(origin: string, address: string): string | null {
  const resolved = resolveServiceAddress(origin, address);
  return resolved && resolved.sameOrigin ? resolved.url : null;
}

/** GET with the bearer token of a service-given address; refuses other origins before any request. */
export async function fetchServiceOwned(origin: string, address: string, token: string, init: RequestInit = {}): Promise<Response> {
  const url = serviceOwnUrl(origin, address);
  if (!url) throw new ForeignAddressError(address);
  const headers = new Headers(init.headers ?? {});
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return fetch(url, { ...init, headers });
}
