import { invokePlugin } from './core';
import { requireInternals, type CorvaneInternals } from './internals';

/** One delivered event, as listeners see it. */
export interface NativeEvent<T = unknown> {
  event: string;
  /** The host's id of the subscription that received it. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
/** Ends one subscription; calling it again does nothing. */
export type UnlistenFn = () => void;

/** Where the host should take the event from; accepted by the host and not used beyond that. */
export type EventTarget = { kind: 'Any' } | { kind: 'WebviewWindow'; label: string };

interface Subscription {
  handler: EventHandler<any>;
  hostId: number;
}

// Per injected object: its sink is added once, and each subscription is kept by a local key
// from before the host answers, so an event the host sends right after subscribing is not lost.
interface Registry {
  byEvent: Map<string, Map<number, Subscription>>;
  nextKey: number;
}
const registries = new WeakMap<CorvaneInternals, Registry>();

function registryOf(internals: CorvaneInternals): Registry {
  let registry = registries.get(internals);
  if (!registry) {
    const created: Registry = { byEvent: new Map(), nextKey: 1 };
    internals.addEventSink((event, payload) => deliver(created, event, payload));
    registries.set(internals, created);
    registry = created;
  }
  return registry;
}

function deliver(registry: Registry, event: string, payload: unknown): void {
  const subscriptions = registry.byEvent.get(event);
  if (!subscriptions) return;
  // A handler may unlisten itself or others while we go through the list.
  for (const [key, sub] of [...subscriptions]) {
    if (!subscriptions.has(key)) continue;
    try {
      sub.handler({ event, id: sub.hostId, payload });
    } catch (error) {
      console.error(`native event ${event}: a listener threw`, error);
    }
  }
}

function checkEventName(fn: string, event: string): void {
  if (typeof event !== 'string' || event.length === 0) {
    throw new TypeError(`${fn}: the event name must be a non-empty string`);
  }
}

/** Subscribes to a host or shell event; resolves once the host has registered the subscription. */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: { target?: EventTarget } = {}
): Promise<UnlistenFn> {
  checkEventName('listen', event);
  if (typeof handler !== 'function') throw new TypeError(`listen ${event}: the handler must be a function`);
  const registry = registryOf(requireInternals(`listen ${event}`));
  const key = registry.nextKey++;
  const sub: Subscription = { handler, hostId: 0 };
  let subscriptions = registry.byEvent.get(event);
  if (!subscriptions) registry.byEvent.set(event, (subscriptions = new Map()));
  subscriptions.set(key, sub);

  const drop = () => {
    const current = registry.byEvent.get(event);
    if (!current?.delete(key)) return false;
    if (current.size === 0) registry.byEvent.delete(event);
    return true;
  };

  try {
    sub.hostId = await invokePlugin<number>('event', 'listen', { event, target: options.target ?? { kind: 'Any' } });
  } catch (error) {
    drop();
    throw error;
  }

  return () => {
    if (!drop()) return;
    invokePlugin('event', 'unlisten', { event, eventId: sub.hostId }).catch((error) => {
      console.warn(`native event ${event}: unlisten failed`, error);
    });
  };
}

/** Like listen, for the first delivery only; the subscription ends before the handler runs. */
export async function once<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: { target?: EventTarget } = {}
): Promise<UnlistenFn> {
  if (typeof handler !== 'function') throw new TypeError(`once ${event}: the handler must be a function`);
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  unlisten = await listen<T>(
    event,
    (e) => {
      if (fired) return;
      fired = true;
      unlisten?.();
      handler(e);
    },
    options
  );
  // Delivered while the host's answer to the subscription was still on its way.
  if (fired) unlisten();
  return unlisten;
}

/** Sends an event to every listening page of every window, this one included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  checkEventName('emit', event);
  await invokePlugin('event', 'emit', { event, payload: payload ?? null });
}

/** Sends an event to the listening pages of the window `label` only. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  if (typeof label !== 'string' || label.length === 0) {
    throw new TypeError('emitTo: the window label must be a non-empty string');
  }
  checkEventName('emitTo', event);
  await invokePlugin('event', 'emit_to', { target: label, event, payload: payload ?? null });
}
