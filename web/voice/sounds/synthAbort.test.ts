import { afterEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '$shell/testing/memoryStorage';

// The output choice is held until the case releases it (a slow device lookup).
const choice = vi.hoisted(() => ({ release: vi.fn(), resolve: (() => {}) as () => void }));
vi.mock('$voice/audio/output', async (real) => ({
  ...(await real<typeof import('$voice/audio/output')>()),
  contextOutputNode: () =>
    new Promise((ok) => {
      choice.resolve = () => ok({ node: {}, plan: {}, release: choice.release });
    }),
}));

const { playSynthSound } = await import('./synth');

class FakeContext {
  currentTime = 0;
  closed = false;
  async close() {
    this.closed = true;
  }
}

afterEach(() => {
  delete (globalThis as { AudioContext?: unknown }).AudioContext;
});

describe('a synthesised sound stopped while its output is chosen', () => {
  it('ends at once, and the hidden element made for the output goes when the choice arrives', async () => {
    installStorage();
    (globalThis as { AudioContext?: unknown }).AudioContext = FakeContext;
    const abort = new AbortController();
    const run = playSynthSound({ type: 'simple', notes: [{ freq: 440, duration: 0.2 }] }, { signal: abort.signal });
    abort.abort();
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(choice.release).not.toHaveBeenCalled();
    choice.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(choice.release).toHaveBeenCalledTimes(1);
  });
});
