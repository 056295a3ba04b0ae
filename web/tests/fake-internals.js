// A stand-in for the object the host injects as window.__CORVANE_INTERNALS__, for unit and browser
// tests. It keeps the host's event rules (only subscribed names are delivered; emit reaches every
// listening page, emit_to only the named window) and passes arguments and answers through JSON as
// the real bridge does. Self-contained so that a browser test can inject it with
// page.evaluateOnNewDocument(createFakeInternals, options).

/**
 * @param {{label?: string, env?: Record<string,string>, windows?: string[],
 *          handlers?: Record<string, (args: any, fake: any) => unknown>, install?: boolean}} [options]
 *   handlers answer a command (or throw / reject with the error text) in place of the built-in answer.
 */
export function createFakeInternals(options = {}) {
  const label = options.label ?? 'main';
  const handlers = options.handlers ?? {};
  const windows = new Set(options.windows ?? [label]);
  /** @type {{cmd: string, args: any}[]} */
  const calls = [];
  /** @type {((event: string, payload: unknown) => void)[]} */
  const sinks = [];
  /** @type {Map<string, Set<number>>} event name -> subscription ids */
  const subscriptions = new Map();
  let nextId = 1;
  // As the host's bridge does, a Uint8Array argument arrives as a list of bytes.
  const viaJson = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value, (_k, v) => (v instanceof Uint8Array ? Array.from(v) : v))));

  function deliver(event, payload) {
    if (!subscriptions.get(event)?.size) return false;
    for (const sink of [...sinks]) sink(event, viaJson(payload));
    return true;
  }

  // The window's sound folder: the customization file kept in memory, as the host keeps it on disk.
  const soundFolder = '/fake-home/CorvaneSounds';
  const soundFiles = new Map();
  const inSoundFolder = (path) => {
    if (typeof path !== 'string' || !path.startsWith(`${soundFolder}/`)) throw `forbidden path: ${path}`;
    return path;
  };

  const builtins = {
    get_or_create_sound_library_dir: () => soundFolder,
    'plugin:path|join': ({ paths }) => paths.join('/').replace(/\/+/g, '/'),
    'plugin:fs|exists': ({ path }) => soundFiles.has(inSoundFolder(path)),
    'plugin:fs|read_text_file': ({ path }) => {
      if (!soundFiles.has(inSoundFolder(path))) throw `No such file or directory: ${path}`;
      return soundFiles.get(path);
    },
    'plugin:fs|write_text_file': ({ path, data }) => {
      soundFiles.set(inSoundFolder(path), String(data));
      return null;
    },
    'plugin:fs|rename': ({ oldPath, newPath }) => {
      if (!soundFiles.has(inSoundFolder(oldPath))) throw `No such file or directory: ${oldPath}`;
      soundFiles.set(inSoundFolder(newPath), soundFiles.get(oldPath));
      soundFiles.delete(oldPath);
      return null;
    },
    'plugin:event|listen': ({ event }) => {
      const id = nextId++;
      if (!subscriptions.has(event)) subscriptions.set(event, new Set());
      subscriptions.get(event).add(id);
      return id;
    },
    'plugin:event|unlisten': ({ event, eventId }) => {
      subscriptions.get(event)?.delete(eventId);
      return null;
    },
    'plugin:event|emit': ({ event, payload }) => {
      deliver(event, payload);
      return null;
    },
    'plugin:event|emit_to': ({ target, event, payload }) => {
      if (target === label) deliver(event, payload);
      return null;
    },
    'plugin:app|version': () => '1.0.2',
    'plugin:app|name': () => 'Corvane',
    'plugin:app|identifier': () => 'com.velkoran.corvane',
    'plugin:window|get_all_windows': () => [...windows],
    'plugin:window|close': ({ label: target }) => {
      windows.delete(target);
      return null;
    },
    'plugin:window|destroy': ({ label: target }) => {
      windows.delete(target);
      return null;
    },
    'plugin:window|show': () => null,
    'plugin:window|set_focus': () => null,
    'plugin:window|is_visible': () => true,
    'plugin:window|is_minimized': () => false,
    'plugin:webview|create_webview_window': ({ options: opts }) => {
      if (windows.has(opts.label)) throw `a window with label "${opts.label}" already exists`;
      windows.add(opts.label);
      return null;
    }
  };

  const fake = {
    label,
    env: options.env ?? {},
    invoke(cmd, args) {
      const sent = viaJson(args ?? {});
      calls.push({ cmd, args: sent });
      const body = handlers[cmd] ?? builtins[cmd];
      return new Promise((resolve, reject) => {
        if (!body) return reject(`command ${cmd} not found`);
        Promise.resolve()
          .then(() => body(sent, fake))
          .then((answer) => resolve(viaJson(answer)), reject);
      });
    },
    addEventSink(sink) {
      sinks.push(sink);
    }
  };
  // Test-side handles, kept off the enumerable surface that the page sees.
  Object.defineProperties(fake, {
    calls: { value: calls },
    windows: { value: windows },
    sinkCount: { get: () => sinks.length },
    deliver: { value: deliver },
    builtin: { value: (cmd, args) => builtins[cmd](args, fake) },
    subscribed: { value: (event) => [...(subscriptions.get(event) ?? [])] }
  });
  if (options.install) globalThis.__CORVANE_INTERNALS__ = fake;
  return fake;
}
