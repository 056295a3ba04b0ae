// The end of a session, heard by every window: sign-out, another member signing in, or the
// service refusing the token. The first 401 for the stored token ends its session; the token is
// gone from shared storage at once, so every later 401 (in this window or another) finds nothing
// left to end.
import { emit, listen } from '$lib/native/event';
import { hasNativeBridge } from '$lib/native/internals';
import { TOKEN_ORIGIN_KEY } from './serverOrigin';
import { announceRecord, subscribeRecord, type SharedRecordNames } from './sharedRecord';
import { readKey, readText, removeKey, tabStore, writeKey } from './storage';

export type SessionEndReason = 'sign-out' | 'other-member' | 'expired';

export interface SessionEnd {
  /** Tells one end from another: a window may hear the same end more than once. */
  id: string;
  reason: SessionEndReason;
  /** The member whose session ended (their stored id at that moment; empty when unknown). */
  memberId: string;
  at: number;
}

export const SESSION_EXPIRED_TEXT = 'Сессия истекла. Войдите снова.';

const NAMES: SharedRecordNames = {
  key: 'session_end',
  event: 'cv:session-end',
  channel: 'cv-session-end',
  tag: '[session-end]',
};

/** The notice the main window's sign-in page shows once after an expired session. */
const NOTICE_KEY = 'session_end_notice';

const REASONS: readonly SessionEndReason[] = ['sign-out', 'other-member', 'expired'];

function readEnd(value: unknown): SessionEnd | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || v.id === '' || !REASONS.includes(v.reason as SessionEndReason)) return null;
  return {
    id: v.id,
    reason: v.reason as SessionEndReason,
    memberId: typeof v.memberId === 'string' ? v.memberId : '',
    at: typeof v.at === 'number' ? v.at : 0,
  };
}

function loadEnd(): SessionEnd | null {
  try {
    return readEnd(JSON.parse(readKey(NAMES.key) ?? 'null'));
  } catch {
    return null;
  }
}

function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/**
 * Ends the session in every window. Sign-out and an expired token take the token and the login
 * out of shared storage; another member's sign-in keeps the new member's token.
 */
export function endSession(reason: SessionEndReason, memberId: string = readText('user_id')): SessionEnd {
  const end: SessionEnd = { id: newId(), reason, memberId, at: Date.now() };
  if (reason !== 'other-member') {
    removeKey('token');
    removeKey('username');
    removeKey(TOKEN_ORIGIN_KEY);
  }
  writeKey(NAMES.key, JSON.stringify(end));
  announceRecord(NAMES, end);
  // The host's own event reaches every window too, whatever storage its pages share.
  if (hasNativeBridge()) emit(NAMES.event, end).catch((error) => console.warn(`${NAMES.tag} event failed`, error));
  return end;
}

/**
 * Calls the handler once for each session end any window announces from now on. An end announced
 * before (a sign-in's end of the member before, still on its way through the channel) is not one
 * of the listener's session.
 */
export function onSessionEnded(handler: (end: SessionEnd) => void, now: () => number = Date.now): () => void {
  const heard = new Set<string>();
  const since = now();
  const hear = (end: SessionEnd | null) => {
    if (!end || heard.has(end.id) || end.at < since) return;
    heard.add(end.id);
    handler(end);
  };
  const stopRecord = subscribeRecord(NAMES, readEnd, loadEnd, hear);
  let stopped = false;
  let stopEvent: (() => void) | null = null;
  if (hasNativeBridge()) {
    listen<unknown>(NAMES.event, (e) => hear(readEnd(e.payload))).then(
      (unlisten) => (stopped ? unlisten() : (stopEvent = unlisten)),
      (error) => console.warn(`${NAMES.tag} listen failed`, error),
    );
  }
  return () => {
    stopped = true;
    stopRecord();
    stopEvent?.();
  };
}

/**
 * The one handler of a refused token: a 401 for the stored token ends the session (once); a 401
 * for a token that is no longer the stored one (an answer of an earlier session) ends nothing.
 * Answers whether the status was a refused token, so the caller shows no error of its own.
 */
export function noteRefusedToken(status: number, token?: string | null): boolean {
  if (status !== 401) return false;
  const current = readText('token');
  if (current === '') return true;
  if (token && token !== current) return true;
  endSession('expired');
  return true;
}

/** Which windows follow the main window's session, and how. */
export interface SessionFollower {
  /** This window's label: "main" goes back to sign-in; every other window leaves. */
  windowLabel: string;
  toSignIn(): void;
  /** Hides what the window shows at once, before it closes. */
  hide(): void;
  closeWindow(): Promise<void> | void;
  log?: Pick<Console, 'warn'>;
}

export function followSessionEnd(w: SessionFollower): () => void {
  return onSessionEnded((end) => {
    if (w.windowLabel === 'main') {
      // Sign-out and another member's sign-in happen in this window, which goes on by itself.
      if (end.reason !== 'expired') return;
      writeKey(NOTICE_KEY, SESSION_EXPIRED_TEXT, tabStore());
      w.toSignIn();
      return;
    }
    w.hide();
    Promise.resolve()
      .then(() => w.closeWindow())
      .catch((error) => (w.log ?? console).warn('⚠️ Не удалось закрыть окно после конца сессии:', error));
  });
}

/** The notice of an expired session, once: the sign-in page takes it at its mount. */
export function takeSessionNotice(): string {
  const store = tabStore();
  const text = readText(NOTICE_KEY, '', store);
  if (text) removeKey(NOTICE_KEY, store);
  return text;
}
