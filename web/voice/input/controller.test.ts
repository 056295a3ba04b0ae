// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import type { ShortcutEvent } from '$lib/native/plugins/global-shortcut';
import { VoiceInputModeController, type ControllerPlatform, type VoiceInputMouseShortcutEvent } from './controller';
import { normalizeVoiceInputMode, type VoiceInputModeState } from './modeSettings';

function fakeSession(frames: { time: number[] } = { time: new Array(512).fill(128) }) {
  const ramps: number[] = [];
  const gain = {
    value: 1,
    cancelScheduledValues() {},
    setValueAtTime() {},
    linearRampToValueAtTime(v: number) {
      ramps.push(v);
      gain.value = v;
    },
  };
  const analyser = {
    fftSize: 512,
    frequencyBinCount: 256,
    getByteTimeDomainData(a: Uint8Array) {
      a.set(frames.time.slice(0, a.length));
    },
    getByteFrequencyData(a: Uint8Array) {
      a.fill(0);
    },
  };
  return { session: { gateNode: { gain }, analyser, audioContext: { currentTime: 0, sampleRate: 48000 }, plan: { input: { identityKey: 'mic-1' } } } as never, gain, ramps, frames };
}

const made: VoiceInputModeController[] = [];
afterEach(async () => {
  for (const c of made.splice(0)) await c.dispose();
});

function rig(state: Partial<VoiceInputModeState>, opts: { registerDelay?: Promise<void>; withSession?: boolean } = {}) {
  const calls: string[] = [];
  const handlers = new Map<string, (e: ShortcutEvent) => void>();
  let mouse: ((p: VoiceInputMouseShortcutEvent | null) => void) | null = null;
  let tick: (() => void) | null = null;
  let now = 0;
  const lines: string[] = [];
  const reports: boolean[] = [];
  const platform: Partial<ControllerPlatform> = {
    async registerShortcut(a, h) {
      calls.push(`register ${a}`);
      await opts.registerDelay;
      handlers.set(a, h);
    },
    async unregisterShortcut(a) {
      calls.push(`unregister ${a}`);
      handlers.delete(a);
    },
    async listenMouse(h) {
      calls.push('listen mouse');
      mouse = h;
      return () => {
        calls.push('unlisten mouse');
        mouse = null;
      };
    },
    tick(fn) {
      tick = fn;
      return () => {
        if (tick === fn) tick = null;
      };
    },
    now: () => now,
    window,
    log: { log: (_tag: string, message: string) => void lines.push(message), warn() {} },
  };
  const s = fakeSession();
  const c = new VoiceInputModeController({
    state: normalizeVoiceInputMode(state),
    session: opts.withSession === false ? null : s.session,
    manualMuted: false,
    onTransmittingChange: (on) => void reports.push(on),
    platform,
  });
  made.push(c);
  return {
    c,
    s,
    calls,
    lines,
    reports,
    key: (shortcut: string, state: 'Pressed' | 'Released') => handlers.get(shortcut)?.({ shortcut, state }),
    mouse: (p: VoiceInputMouseShortcutEvent) => mouse?.(p),
    hasMouse: () => mouse !== null,
    frame: (at: number) => {
      now = at;
      tick?.();
    },
    ticking: () => tick !== null,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('push-to-talk on a key', () => {
  it.each([
    ['hold', [['Pressed', 1], ['Pressed', 1], ['Released', 0], ['Pressed', 1], ['Released', 0]]],
    ['toggle', [['Pressed', 1], ['Released', 1], ['Pressed', 0], ['Released', 0], ['Pressed', 1]]],
  ] as const)('%s: gate after each message', async (behavior, steps) => {
    const t = rig({ mode: 'ptt', pttShortcut: ' CommandOrControl + K ', pttBehavior: behavior });
    await t.c.idle();
    expect(t.calls).toEqual(['register CommandOrControl+K']);
    expect(t.s.gain.value).toBe(0);
    for (const [state, gate] of steps) {
      t.key('CommandOrControl+K', state);
      expect(t.s.gain.value, `${state}`).toBe(gate);
    }
    expect(t.reports).toEqual(behavior === 'hold' ? [true, false, true, false] : [true, false, true]);
  });

  it('toggle: a repeated press before the release changes and logs nothing', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'F5', pttBehavior: 'toggle' });
    await t.c.idle();
    t.key('F5', 'Pressed');
    const before = t.lines.length;
    t.key('F5', 'Pressed');
    expect(t.lines.length).toBe(before);
    expect(t.s.gain.value).toBe(1);
  });

  it('manual mute closes a toggled-open gate, ignores presses, and unmute reopens it', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'F5', pttBehavior: 'toggle' });
    await t.c.idle();
    t.key('F5', 'Pressed');
    t.key('F5', 'Released');
    t.c.setManualMuted(true);
    expect([t.s.gain.value, t.c.transmitting]).toEqual([0, false]);
    t.key('F5', 'Pressed');
    t.key('F5', 'Released');
    expect(t.s.gain.value).toBe(0);
    t.c.setManualMuted(false);
    expect([t.s.gain.value, t.c.transmitting]).toEqual([1, true]);
  });

  it('modifiers alone register nothing and keep the gate closed', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'CommandOrControl+Shift' });
    await t.c.idle();
    expect(t.calls).toEqual([]);
    expect(t.lines).toContain('ptt shortcut missing');
    expect(t.s.gain.value).toBe(0);
  });

  it('a new shortcut replaces the old one and clears the press; the same one registers nothing again', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'F5' });
    await t.c.idle();
    t.key('F5', 'Pressed');
    t.c.updateState(normalizeVoiceInputMode({ mode: 'ptt', pttShortcut: 'F6' }));
    await t.c.idle();
    expect(t.calls).toEqual(['register F5', 'unregister F5', 'register F6']);
    expect(t.s.gain.value).toBe(0);
    t.c.updateState(normalizeVoiceInputMode({ mode: 'ptt', pttShortcut: ' F6 ' }));
    await t.c.idle();
    expect(t.calls).toHaveLength(3);
    t.c.updateState(normalizeVoiceInputMode({ mode: 'always', pttShortcut: 'F6' }));
    await t.c.idle();
    expect(t.calls.at(-1)).toBe('unregister F6');
    expect(t.s.gain.value).toBe(1);
  });

  it('a failed registration is tried again at the next application', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'F5' });
    await t.c.idle();
    const failing = rig({ mode: 'always' });
    let fail = true;
    const c = new VoiceInputModeController({
      state: normalizeVoiceInputMode({ mode: 'ptt', pttShortcut: 'F7' }),
      session: failing.s.session,
      manualMuted: false,
      onTransmittingChange: () => {},
      platform: {
        registerShortcut: async () => {
          if (fail) throw new Error('taken');
        },
        unregisterShortcut: async () => {},
        log: { log: (_t: string, m: string) => void failing.lines.push(m), warn() {} },
      },
    });
    await c.idle();
    expect(failing.lines).toContain('ptt shortcut register failed');
    fail = false;
    c.setManualMuted(false);
    await c.idle();
    expect(c.registeredShortcut).toBe('F7');
    await c.dispose();
  });

  it('a registration that completes after dispose is undone, and later presses open nothing', async () => {
    let resolve!: () => void;
    const t = rig({ mode: 'ptt', pttShortcut: 'F9' }, { registerDelay: new Promise<void>((r) => (resolve = r)) });
    await settle();
    const disposed = t.c.dispose('leave');
    resolve();
    await disposed;
    await t.c.idle();
    expect(t.calls).toEqual(['register F9', 'unregister F9']);
    expect(t.c.registeredShortcut).toBe('');
    t.key('F9', 'Pressed');
    expect(t.s.gain.value).toBe(0);
  });

  it('dispose ends the grab, closes the gate and reports the stop once', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'F5' });
    await t.c.idle();
    t.key('F5', 'Pressed');
    await t.c.dispose('leave');
    await t.c.dispose('again');
    expect(t.calls).toEqual(['register F5', 'unregister F5']);
    expect(t.s.gain.value).toBe(0);
    expect(t.reports).toEqual([true, false]);
  });
});

describe('push-to-talk on a mouse button', () => {
  const press = (shortcut: string, button: string, state = 'Pressed') => ({ shortcut, button, state });

  it.each([
    [press('MouseBack', 'MouseBack'), 0],
    [press('CommandOrControl+MouseBack', 'MouseBack'), 1],
    [press('CommandOrControl+MouseMiddle', 'MouseMiddle'), 0],
    [press('CommandOrControl+MouseForward', 'MouseForward'), 0],
  ])('Ctrl+MouseBack: %j gives gate %i', async (event, gate) => {
    const t = rig({ mode: 'ptt', pttShortcut: 'CommandOrControl+MouseBack' });
    await t.c.idle();
    t.mouse(event);
    expect(t.s.gain.value).toBe(gate);
  });

  it('the release ends the hold whatever modifiers are held', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'CommandOrControl+MouseBack' });
    await t.c.idle();
    t.mouse(press('CommandOrControl+MouseBack', 'MouseBack'));
    t.mouse(press('MouseBack', 'MouseBack', 'Released'));
    expect(t.s.gain.value).toBe(0);
  });

  it('the window guard swallows the button inside the window while registered', async () => {
    const t = rig({ mode: 'ptt', pttShortcut: 'CommandOrControl+MouseBack' });
    await t.c.idle();
    const reached: string[] = [];
    const onPage = (e: Event) => reached.push(`${e.type}:${(e as MouseEvent).button}`);
    for (const type of ['mousedown', 'mouseup', 'auxclick']) document.body.addEventListener(type, onPage);
    const fire = (type: string, button: number) => {
      const e = new MouseEvent(type, { button, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect([fire('mousedown', 3), fire('mouseup', 3), fire('auxclick', 3)]).toEqual([true, true, true]);
    expect([fire('mousedown', 0), fire('auxclick', 1)]).toEqual([false, false]);
    expect(reached).toEqual(['mousedown:0', 'auxclick:1']);
    // Leaving "ptt" ends the subscription and the guard.
    t.c.updateState(normalizeVoiceInputMode({ mode: 'always', pttShortcut: 'CommandOrControl+MouseBack' }));
    await t.c.idle();
    expect(t.hasMouse()).toBe(false);
    expect(t.calls).toEqual(['listen mouse', 'unlisten mouse']);
    expect(fire('mousedown', 3)).toBe(false);
    for (const type of ['mousedown', 'mouseup', 'auxclick']) document.body.removeEventListener(type, onPage);
  });
});

describe('voice activation', () => {
  const square = (amplitude: number) => Array.from({ length: 512 }, (_, i) => 128 + (i % 8 < 4 ? amplitude : -amplitude));

  it('opens on speech and holds for the hangover of the smartness (medium 380 ms)', async () => {
    const t = rig({ mode: 'voice', voiceSmartness: 'medium' });
    expect(t.ticking()).toBe(true);
    t.s.frames.time = square(40); // level well above 18 %
    t.frame(1000);
    expect([t.s.gain.value, t.c.transmitting]).toEqual([1, true]);
    t.s.frames.time = new Array(512).fill(128);
    t.frame(1379);
    expect(t.s.gain.value).toBe(1);
    t.frame(1380);
    expect([t.s.gain.value, t.c.transmitting]).toEqual([0, false]);
    expect(t.lines.filter((l) => l.startsWith('voice gate'))).toEqual(['voice gate open', 'voice gate close']);
  });

  it('without a session the gate stays closed; the first frame after setSession measures', async () => {
    const t = rig({ mode: 'voice' }, { withSession: false });
    t.frame(10);
    expect(t.c.transmitting).toBe(false);
    t.s.frames.time = square(40);
    t.c.setSession(t.s.session);
    t.frame(20);
    expect([t.s.gain.value, t.c.transmitting]).toEqual([1, true]);
  });

  it('a session arriving in "always" ramps the gate open and reports transmitting', () => {
    const t = rig({ mode: 'always' }, { withSession: false });
    expect(t.reports).toEqual([]);
    t.c.setSession(t.s.session);
    expect(t.s.ramps.at(-1)).toBe(1);
    expect(t.reports).toEqual([true]);
  });
});
