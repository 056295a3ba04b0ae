// A tab loads its lists again only when the service, the session or the role changed, not each
// time the page redraws its properties.
export class SessionKey {
  private last = '';

  /** The key last accepted, so a late answer can tell whether the session moved on meanwhile. */
  get current(): string {
    return this.last;
  }

  /** True, and remembered, when the address and the token are set and the key is not the last one. */
  changed(apiUrl: string, token: string, ...more: string[]): boolean {
    if (!apiUrl || !token) return false;
    const key = [apiUrl, token, ...more].join('::');
    if (key === this.last) return false;
    this.last = key;
    return true;
  }
}
