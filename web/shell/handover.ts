// Secondary windows ask the main window for the live session; the main window answers each
// request to the label it names, and only for the application's own windows.
import { applyClientSession, sessionOrigin, storedSession, type ClientSession } from './session';

export const REQUEST_SESSION_EVENT = 'cv:secondary-window:request-session';
export const SESSION_EVENT_PREFIX = 'cv:secondary-window:session:';
export const HANDOVER_TIMEOUT_MS = 1800;

export const APP_WINDOW_LABELS = Object.freeze([
  'main',
  'settings-v2-window',
  'dm-window',
  'guild-games-window',
  'community-point-window',
  'infrastructure-window',
  'max-easter-window',
]);

/** What the hand-over needs from the shell's events and windows. */
export interface ShellEvents {
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  /** Labels of the open windows. */
  windowLabels(): Promise<string[]>;
}

export interface SessionRequest {
  source?: string;
  targetLabel?: string;
  sentAt?: number;
}

/** The label a request names: trimmed, empty or missing means the settings window. */
export function requestTarget(payload: unknown): string {
  const raw = (payload as SessionRequest | null)?.targetLabel;
  const target = typeof raw === 'string' ? raw.trim() : '';
  return target === '' ? 'settings-v2-window' : target;
}

/**
 * Main window: answers every request with buildSession(), but only to a label of the
 * application's windows that is open now. Answers the function that stops listening.
 */
export async function answerSessionRequests(
  events: ShellEvents,
  buildSession: () => ClientSession,
): Promise<() => void> {
  try {
    return await events.listen(REQUEST_SESSION_EVENT, (payload) => {
      const target = requestTarget(payload);
      if (target === 'main' || !APP_WINDOW_LABELS.includes(target)) return;
      void (async () => {
        try {
          const open = await events.windowLabels();
          if (!open.includes(target)) return;
          await events.emitTo(target, SESSION_EVENT_PREFIX + target, buildSession());
        } catch (error) {
          console.warn('⚠️ Не удалось передать сессию во вторичное окно:', error);
        }
      })();
    });
  } catch (error) {
    console.warn('⚠️ Не удалось включить межоконный мост сессии:', error);
    return () => {};
  }
}

export interface RequestWarnings {
  listenFailed?: string;
  emitFailed?: string;
}

/** One-shot request: the reply, or null after HANDOVER_TIMEOUT_MS or on a failure. */
export function requestLiveSession(
  events: ShellEvents,
  source: string,
  label: string,
  warnings: RequestWarnings = {},
  timeoutMs = HANDOVER_TIMEOUT_MS,
): Promise<ClientSession | null> {
  return new Promise((resolve) => {
    let settled = false;
    let unlisten: (() => void) | null = null;
    const finish = (value: ClientSession | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      unlisten?.();
      resolve(value);
    };
    const timer = setTimeout(() => finish(null), timeoutMs);
    events
      .listen(SESSION_EVENT_PREFIX + label, (payload) => finish(payload as ClientSession))
      .then(
        (stop) => {
          if (settled) {
            stop();
            return;
          }
          unlisten = stop;
          events
            .emitTo('main', REQUEST_SESSION_EVENT, { source, targetLabel: label, sentAt: Date.now() })
            .catch((error) => {
              if (warnings.emitFailed) console.warn(warnings.emitFailed, error);
              finish(null);
            });
        },
        (error) => {
          if (warnings.listenFailed) console.warn(warnings.listenFailed, error);
          finish(null);
        },
      );
  });
}

export { sessionOrigin };

/** Standing subscription: stored session at once (when a token is stored), every reply after. */
export async function followLiveSession(
  events: ShellEvents,
  label: string,
  action: (session: ClientSession, origin: string) => void,
): Promise<() => void> {
  const stop = await events.listen(SESSION_EVENT_PREFIX + label, (payload) => {
    const session = payload as ClientSession;
    applyClientSession(session);
    action(session, sessionOrigin(session));
  });
  const stored = storedSession();
  if (stored.token) action(stored, stored.server_base_url);
  events.emitTo('main', REQUEST_SESSION_EVENT, { targetLabel: label }).catch(() => {});
  return stop;
}
