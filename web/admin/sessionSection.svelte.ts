// A tab's state that follows the panel's session: the address, the token and the role, and a
// reload of its lists only when one of them changed.
import { onDestroy, untrack } from 'svelte';
import { SessionKey } from './sessionKey';

export abstract class SessionSection {
  apiUrl = $state('');
  token = $state('');
  role = $state('novice');
  private readonly session = new SessionKey();

  get owner(): boolean {
    return this.role === 'super-admin';
  }

  setSession(apiUrl: string, token: string, role: string): void {
    this.apiUrl = apiUrl;
    this.token = token;
    this.role = role || 'novice';
    if (this.session.changed(apiUrl, token, this.role)) this.reload();
  }

  /** Starts the loads of the tab's lists. */
  protected abstract reload(): void;
}

/**
 * Keeps a tab's state on the component's session properties and disposes it with the component;
 * called while the component starts.
 */
export function followSession(section: SessionSection & { dispose(): void }, session: () => readonly [string, string, string]): void {
  $effect(() => {
    const [apiUrl, token, role] = session();
    untrack(() => section.setSession(apiUrl, token, role));
  });
  onDestroy(() => section.dispose());
}
