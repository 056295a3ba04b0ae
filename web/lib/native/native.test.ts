import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeInternals, type FakeInternals } from '../../tests/fake-internals';
import {
  createWebviewWindow,
  dialog,
  emit,
  emitTo,
  fs,
  getAllWindows,
  getCurrentWindow,
  getVersion,
  getWindow,
  globalShortcut,
  hasNativeBridge,
  hostEnv,
  invoke,
  listen,
  NativeBridgeMissingError,
  notification,
  once,
  opener,
  path,
  shell
} from './index';

let fake: FakeInternals;

function install(options: Parameters<typeof createFakeInternals>[0] = {}): FakeInternals {
  fake = createFakeInternals({ ...options, install: true });
  return fake;
}

const lastCall = () => fake.calls[fake.calls.length - 1];
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  delete globalThis.__CORVANE_INTERNALS__;
  vi.restoreAllMocks();
});

describe('without the bridge (a plain browser tab)', () => {
  it('reports its absence and fails every call with a clear error', async () => {
    expect(hasNativeBridge()).toBe(false);
    expect(hostEnv()).toEqual({});
    await expect(invoke('greet', { name: 'x' })).rejects.toThrow(NativeBridgeMissingError);
    await expect(invoke('greet')).rejects.toThrow(/invoke greet: .*__CORVANE_INTERNALS__ is missing/);
    await expect(listen('cv:x', () => {})).rejects.toBeInstanceOf(NativeBridgeMissingError);
    await expect(getVersion()).rejects.toBeInstanceOf(NativeBridgeMissingError);
    expect(() => getCurrentWindow()).toThrow(NativeBridgeMissingError);
  });

  it('ignores a global of the same name that is no bridge', async () => {
    (globalThis as any).__CORVANE_INTERNALS__ = { label: 'main' };
    expect(hasNativeBridge()).toBe(false);
    await expect(invoke('greet')).rejects.toBeInstanceOf(NativeBridgeMissingError);
  });
});

describe('invoke', () => {
  beforeEach(() => install({ label: 'dm-window', env: { serviceOrigin: 'http://127.0.0.1:3000' } }));

  it('passes the name and arguments and resolves with the answer', async () => {
    install({ handlers: { greet: ({ name }) => `Hello, ${name}!` } });
    await expect(invoke('greet', { name: 'Вера' })).resolves.toBe('Hello, Вера!');
    expect(fake.calls).toEqual([{ cmd: 'greet', args: { name: 'Вера' } }]);
  });

  it('rejects with the host error text unchanged', async () => {
    install({
      handlers: {
        dm_list_local_messages: () => Promise.reject('Не удалось открыть базу: disk I/O error'),
        greet: () => {
          throw 'invalid args `name` for command `greet`: invalid type: null, expected a string';
        }
      }
    });
    await expect(invoke('dm_list_local_messages', { ownerUserId: '7' })).rejects.toBe('Не удалось открыть базу: disk I/O error');
    await expect(invoke('greet', { name: null })).rejects.toBe(
      'invalid args `name` for command `greet`: invalid type: null, expected a string'
    );
    await expect(invoke('no_such_command')).rejects.toBe('command no_such_command not found');
  });

  it('refuses a call that cannot be sent', async () => {
    await expect(invoke('')).rejects.toBeInstanceOf(TypeError);
    await expect(invoke('greet', [] as any)).rejects.toBeInstanceOf(TypeError);
    await expect(invoke('greet', null as any)).rejects.toBeInstanceOf(TypeError);
    expect(fake.calls).toEqual([]);
  });

  it('exposes the window label and the host settings', () => {
    expect(hasNativeBridge()).toBe(true);
    expect(getCurrentWindow().label).toBe('dm-window');
    expect(hostEnv()).toEqual({ serviceOrigin: 'http://127.0.0.1:3000' });
  });
});

describe('wrappers send the commands of the bridge contract', () => {
  beforeEach(() => install({ label: 'main', handlers: new Proxy({}, { get: () => () => null }) }));

  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['app version', () => getVersion(), 'plugin:app|version', {}],
    ['window set_focus', () => getCurrentWindow().setFocus(), 'plugin:window|set_focus', { label: 'main' }],
    ['window is_minimized', () => getCurrentWindow().isMinimized(), 'plugin:window|is_minimized', { label: 'main' }],
    ['window close', () => getCurrentWindow().close(), 'plugin:window|close', { label: 'main' }],
    [
      'create window',
      () => createWebviewWindow('dm-window', { url: '/dm', title: 'Личные сообщения', width: 1120 }),
      'plugin:webview|create_webview_window',
      { options: { url: '/dm', title: 'Личные сообщения', width: 1120, label: 'dm-window' } }
    ],
    ['download folder', () => path.downloadDir(), 'plugin:path|resolve_directory', { directory: 'Download' }],
    ['open url', () => opener.openUrl('https://example.org/'), 'plugin:opener|open_url', { url: 'https://example.org/' }],
    ['reveal one item', () => opener.revealItemInDir('/tmp/a.txt'), 'plugin:opener|reveal_item_in_dir', { paths: ['/tmp/a.txt'] }],
    ['write bytes', () => fs.writeFile('/tmp/a.bin', new Uint8Array([0, 255, 7])), 'plugin:fs|write_file', { path: '/tmp/a.bin', data: [0, 255, 7] }],
    ['write text', () => fs.writeTextFile('/tmp/a.txt', 'привет'), 'plugin:fs|write_text_file', { path: '/tmp/a.txt', data: 'привет' }],
    ['rename', () => fs.rename('/tmp/a', '/tmp/b'), 'plugin:fs|rename', { oldPath: '/tmp/a', newPath: '/tmp/b' }],
    ['message with a title', () => dialog.message('Текст', 'Заголовок'), 'plugin:dialog|message', { message: 'Текст', title: 'Заголовок' }],
    [
      'confirm with a kind',
      () => dialog.confirm('Удалить?', { kind: 'warning' }),
      'plugin:dialog|confirm',
      { message: 'Удалить?', kind: 'warning' }
    ],
    ['text prompt with its start value', () => dialog.prompt('Новое название папки:', { value: 'Общая' }), 'plugin:dialog|prompt', { message: 'Новое название папки:', value: 'Общая' }],
    ['file chooser', () => dialog.open({ multiple: true }), 'plugin:dialog|open', { options: { multiple: true } }],
    ['notify by title', () => notification.sendNotification('Новое сообщение'), 'plugin:notification|notify', { options: { title: 'Новое сообщение' } }],
    ['shell open', () => shell.open('/tmp'), 'plugin:shell|open', { path: '/tmp' }],
    ['shortcut query', () => globalShortcut.isRegistered('Ctrl+M'), 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+M' }]
  ];

  it.each(cases)('%s', async (_name, call, cmd, args) => {
    await call();
    expect(lastCall()).toEqual({ cmd, args });
  });
});

describe('windows', () => {
  beforeEach(() => install({ label: 'main', windows: ['main', 'settings-v2-window'] }));

  it('looks windows up by label', async () => {
    expect((await getAllWindows()).map((w) => w.label)).toEqual(['main', 'settings-v2-window']);
    expect((await getWindow('settings-v2-window'))?.label).toBe('settings-v2-window');
    expect(await getWindow('dm-window')).toBeNull();
  });

  it('creates a window once and passes the refusal of a taken label', async () => {
    const dm = await createWebviewWindow('dm-window', { url: '/dm' });
    expect(dm.label).toBe('dm-window');
    expect(await getWindow('dm-window')).not.toBeNull();
    await expect(createWebviewWindow('dm-window', { url: '/dm' })).rejects.toBe('a window with label "dm-window" already exists');
    await expect(createWebviewWindow('', { url: '/dm' })).rejects.toBeInstanceOf(TypeError);
    await expect(createWebviewWindow('x', {} as any)).rejects.toBeInstanceOf(TypeError);
  });
});

describe('events', () => {
  beforeEach(() => install());

  // A host that sends events on the new subscription before its answer to the subscription arrives.
  const installDeliveringOnSubscribe = (...payloads: unknown[]) =>
    install({
      handlers: {
        'plugin:event|listen': (args, f) => {
          const id = f.builtin('plugin:event|listen', args);
          for (const payload of payloads) f.deliver(args.event, payload);
          return id;
        }
      }
    });

  it('delivers to every listener of the name and to no other', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    await listen('cv:x', a);
    await listen('cv:x', b);
    await listen('cv:y', other);
    expect(fake.sinkCount).toBe(1);
    fake.deliver('cv:x', { n: 1 });
    expect(a).toHaveBeenCalledWith({ event: 'cv:x', id: fake.subscribed('cv:x')[0], payload: { n: 1 } });
    expect(b).toHaveBeenCalledWith({ event: 'cv:x', id: fake.subscribed('cv:x')[1], payload: { n: 1 } });
    expect(other).not.toHaveBeenCalled();
  });

  it('unlisten ends one subscription at the host, once', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listen('cv:x', a);
    await listen('cv:x', b);
    const [idA, idB] = fake.subscribed('cv:x');
    stopA();
    stopA();
    await flush();
    expect(fake.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'cv:x', eventId: idA } }
    ]);
    expect(fake.subscribed('cv:x')).toEqual([idB]);
    fake.deliver('cv:x', 2);
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });

  it('a listener that throws or unlistens another does not break delivery', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    let stopLast = () => {};
    await listen('cv:x', () => {
      seen.push('first');
      throw new Error('boom');
    });
    await listen('cv:x', () => {
      seen.push('second');
      stopLast();
    });
    stopLast = await listen('cv:x', () => seen.push('last'));
    fake.deliver('cv:x', null);
    expect(seen).toEqual(['first', 'second']);
    expect(console.error).toHaveBeenCalledOnce();
  });

  it('keeps an event that arrives before the host has answered the subscription', async () => {
    installDeliveringOnSubscribe('early');
    const seen = vi.fn();
    await listen('cv:early', seen);
    expect(seen.mock.calls.map((c) => c[0].payload)).toEqual(['early']);
  });

  it('a refused subscription leaves no handler behind', async () => {
    let refuse = true;
    install({
      handlers: {
        'plugin:event|listen': (args, f) =>
          refuse ? Promise.reject('event.listen not allowed on window "x"') : f.builtin('plugin:event|listen', args)
      }
    });
    const refused = vi.fn();
    await expect(listen('cv:x', refused)).rejects.toBe('event.listen not allowed on window "x"');
    refuse = false;
    const accepted = vi.fn();
    await listen('cv:x', accepted);
    fake.deliver('cv:x', 1);
    expect(accepted).toHaveBeenCalledOnce();
    expect(refused).not.toHaveBeenCalled();
  });

  it('once fires a single time even when the event beats the subscription answer', async () => {
    installDeliveringOnSubscribe('early', 'second');
    const handler = vi.fn();
    await once('cv:x', handler);
    fake.deliver('cv:x', 'late');
    expect(handler.mock.calls.map((c) => c[0].payload)).toEqual(['early']);
    await flush();
    expect(fake.subscribed('cv:x')).toEqual([]);
  });

  it('once fires a single time and unsubscribes', async () => {
    const handler = vi.fn();
    await once('cv:x', handler);
    fake.deliver('cv:x', 1);
    fake.deliver('cv:x', 2);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0][0].payload).toBe(1);
    await flush();
    expect(fake.subscribed('cv:x')).toEqual([]);
  });

  it('emit reaches this page; emitTo only the named window', async () => {
    const handler = vi.fn();
    await listen('cv:secondary-window:session:main', handler);
    await emit('cv:secondary-window:session:main', { token: 't' });
    await emitTo('dm-window', 'cv:secondary-window:session:main', { token: 'other' });
    await emitTo('main', 'cv:secondary-window:session:main');
    expect(handler.mock.calls.map((c) => c[0].payload)).toEqual([{ token: 't' }, null]);
    expect(fake.calls.find((c) => c.cmd === 'plugin:event|emit_to')).toEqual({
      cmd: 'plugin:event|emit_to',
      args: { target: 'dm-window', event: 'cv:secondary-window:session:main', payload: { token: 'other' } }
    });
    await expect(emitTo('', 'cv:x')).rejects.toBeInstanceOf(TypeError);
    await expect(emit('')).rejects.toBeInstanceOf(TypeError);
  });

  it('a window listen names its target', async () => {
    await getCurrentWindow().listen('cv:x', () => {});
    expect(lastCall()).toEqual({ cmd: 'plugin:event|listen', args: { event: 'cv:x', target: { kind: 'WebviewWindow', label: 'main' } } });
  });
});

describe('plugins', () => {
  it('readFile answers bytes and refuses another answer as the bridge does', async () => {
    install({ handlers: { 'plugin:fs|read_file': ({ path: p }) => (p === '/models/x' ? [1, 2, 255] : 'oops') } });
    const bytes = await fs.readFile('/models/x');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 255]);
    await expect(fs.readFile('/other')).rejects.toBe('command plugin:fs|read_file: the answer is not bytes');
  });

  it('global shortcuts reach the handler of their own accelerator until unregistered', async () => {
    install({ handlers: { 'plugin:global-shortcut|register': () => null, 'plugin:global-shortcut|unregister': () => null } });
    const mute = vi.fn();
    const talk = vi.fn();
    await globalShortcut.register('Ctrl+M', mute);
    await globalShortcut.register(['Ctrl+T', 'F8'], talk);
    expect(fake.calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(1);
    expect(lastCall()).toEqual({ cmd: 'plugin:global-shortcut|register', args: { shortcuts: ['Ctrl+T', 'F8'] } });

    fake.deliver(globalShortcut.SHORTCUT_EVENT, { shortcut: 'F8', state: 'Pressed' });
    fake.deliver(globalShortcut.SHORTCUT_EVENT, { shortcut: 'Ctrl+M', state: 'Released' });
    fake.deliver(globalShortcut.SHORTCUT_EVENT, 'malformed');
    expect(talk).toHaveBeenCalledWith({ shortcut: 'F8', state: 'Pressed' });
    expect(mute).toHaveBeenCalledWith({ shortcut: 'Ctrl+M', state: 'Released' });

    await globalShortcut.unregister('F8');
    fake.deliver(globalShortcut.SHORTCUT_EVENT, { shortcut: 'F8', state: 'Pressed' });
    expect(talk).toHaveBeenCalledTimes(1);
  });

  it('a refused shortcut registers no handler', async () => {
    install({ handlers: { 'plugin:global-shortcut|register': () => Promise.reject('shortcut F13 is not supported') } });
    const handler = vi.fn();
    await expect(globalShortcut.register('F13', handler)).rejects.toBe('shortcut F13 is not supported');
    fake.deliver(globalShortcut.SHORTCUT_EVENT, { shortcut: 'F13', state: 'Pressed' });
    expect(handler).not.toHaveBeenCalled();
  });
});
