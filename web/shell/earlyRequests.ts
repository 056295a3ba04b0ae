// GET requests sent before the step that reads them. A page's start asks at once for what does
// not depend on an earlier step's answer (each request to the service is another origin's and
// pays a preflight of its own, so a chain of them is slow); each step still sends its request in
// its own turn, through `fetch` here, and gets the answer that was asked for ahead when its
// address and headers are the same. An answer is handed out once; `clear` drops what no step read.

type Asked = { headers: string; response: Promise<Response> };

function headerKey(init?: RequestInit): string {
  return JSON.stringify([...new Headers(init?.headers).entries()].sort());
}

export class EarlyRequests {
  private readonly asked = new Map<string, Asked>();

  constructor(private readonly base: () => typeof fetch = () => globalThis.fetch) {}

  /**
   * Sends GET `url` now; a later `fetch` of it with the same headers takes the answer. With
   * `peek` (on the first ask of an address) the answer is also read here: a copy of it, made
   * before the step can read the body.
   */
  ask(url: string, headers: Record<string, string>, { peek = false } = {}): Promise<Response> {
    const key = headerKey({ headers });
    let known = this.asked.get(url);
    if (known?.headers !== key) {
      const response = this.base()(url, { method: 'GET', headers });
      // A failure belongs to the step that reads it; until then it is no unhandled rejection.
      response.catch(() => {});
      known = { headers: key, response };
      this.asked.set(url, known);
    }
    return peek ? known.response.then((r) => r.clone()) : known.response;
  }

  readonly fetch: typeof fetch = (input, init) => {
    const url = typeof input === 'string' ? input : null;
    const known = url === null ? undefined : this.asked.get(url);
    if (known && url !== null && (init?.method ?? 'GET').toUpperCase() === 'GET' && !init?.body && !init?.signal) {
      this.asked.delete(url);
      if (known.headers === headerKey(init)) return known.response;
    }
    return this.base()(input, init);
  };

  clear(): void {
    this.asked.clear();
  }
}
