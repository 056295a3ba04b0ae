// The chat page's one WebSocket: heartbeat while open, reconnect after every close, and a page
// reload (at most once a minute per tab, draft saved) when the connection comes back after a long
// outage. Frames are handed to the dispatcher; sends answer whether the frame left.
import { everyOnClock } from '$shell/clockTicks';
import { logLinesPrint } from '$shell/consoleCapture';

export const HEARTBEAT_MS = 1000;
export const RECONNECT_MS = 3000;
export const OUTAGE_RELOAD_MS = 60_000;
export const RECOVERY_SPACING_MS = 60_000;
export const RECOVERY_DELAY_MS = 1000;
export const RECOVERY_KEY = 'chat_server_recovery_reload_at';

const OPEN = 1;

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: { code?: number; reason?: string; wasClean?: boolean }) => void) | null;
  onerror: ((ev: { type?: string }) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

export interface ChatSocketDeps {
  /** The socket address, built at every connect (the token may change). */
  url(): string;
  createSocket(url: string): SocketLike;
  /** Hands one parsed frame to its owner; a throw or rejection is logged and the socket stays. */
  dispatch(frame: Record<string, unknown>): unknown;
  /** Everything the page sends and starts at an open, after the heartbeat is set. */
  opened?(): unknown;
  /**
   * A socket closed without ever opening: the service may have refused its token (the browser
   * does not tell a refused upgrade from a lost service), so the page asks the service.
   */
  closedUnopened?(): void;
  /** The socket closed or failed: typing list emptied, voice transports stopped. */
  lost?(kind: 'close' | 'error'): void;
  saveDraft(): void;
  reload(): void;
  tabStorage?: Storage | null;
  now?: () => number;
  /** The online member ids, for the console lines about a frame's author. */
  onlineUserIds?: () => readonly unknown[];
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

/** The last recovery reload in this tab, or 0 when none (or not a positive number) is stored. */
export function readLastRecoveryReload(store: Storage | null | undefined): number {
  try {
    const value = Number(store?.getItem(RECOVERY_KEY) ?? '');
    return Number.isFinite(value) && value > 0 ? value : 0;
  } catch {
    return 0;
  }
}

/** The address with its token hidden, for the console: the token is a credential. */
export function redactSocketUrl(url: string): string {
  return url.replace(/([?&]token=)[^&#]*/g, '$1***');
}

export class ChatSocketHub {
  socket: SocketLike | null = null;
  connected = false;
  reconnectWanted = true;
  hasBeenConnected = false;
  disconnectStart: number | null = null;
  lastRecoveryReload: number;
  typingSent = false;
  private opened = false;

  private stopHeartbeat: (() => void) | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private recoveryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly deps: ChatSocketDeps;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  private readonly now: () => number;

  constructor(deps: ChatSocketDeps) {
    this.deps = deps;
    this.log = deps.log ?? console;
    this.now = deps.now ?? (() => Date.now());
    this.lastRecoveryReload = readLastRecoveryReload(deps.tabStorage);
  }

  connect(): void {
    if (!this.reconnectWanted) return;
    this.connected = false;
    this.opened = false;
    const socket = this.deps.createSocket(this.deps.url());
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) void this.handleOpen();
    };
    socket.onmessage = (ev) => {
      if (this.socket === socket) void this.handleMessage(ev.data);
    };
    socket.onclose = (ev) => {
      if (this.socket === socket) this.handleClose(ev ?? {});
    };
    socket.onerror = (ev) => {
      if (this.socket === socket) this.handleError(ev ?? {});
    };
  }

  /** Connected, or the socket is open. */
  isConnected(): boolean {
    return this.connected || (this.socket !== null && this.socket.readyState === OPEN);
  }

  /** Sends the frame while the socket is open; answers false (nothing sent, nothing queued) otherwise. */
  send(frame: Record<string, unknown>): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return false;
    try {
      socket.send(JSON.stringify(frame));
      return true;
    } catch (error) {
      this.log.warn('⚠️ Не удалось отправить кадр через WebSocket:', error);
      return false;
    }
  }

  /** Page teardown: no reconnect, no outage bookkeeping, every timer cleared. */
  teardown(): void {
    this.reconnectWanted = false;
    this.clearHeartbeat();
    this.clearTimer('reconnectTimer');
    this.clearTimer('recoveryTimer');
    const socket = this.socket;
    this.socket = null;
    this.connected = false;
    if (socket) {
      socket.onclose = null;
      socket.onerror = null;
      socket.onmessage = null;
      socket.onopen = null;
      try {
        socket.close();
      } catch {
        /* already closed */
      }
    }
  }

  private async handleOpen(): Promise<void> {
    this.clearTimer('reconnectTimer');
    this.connected = true;
    this.opened = true;
    this.hasBeenConnected = true;
    this.log.log('🔌 WebSocket подключён', {
      readyState: this.socket?.readyState,
      shouldReconnect: this.reconnectWanted,
      connected: this.connected,
    });
    this.applyOutageRule();
    this.clearHeartbeat();
    // Every second on the page's clock (shell/clockTicks.ts), the first within a second.
    this.stopHeartbeat = everyOnClock(HEARTBEAT_MS, () => {
      if (this.socket?.readyState === OPEN) this.send({ type: 'heartbeat' });
    });
    try {
      await this.deps.opened?.();
    } catch (error) {
      this.log.warn('⚠️ Ошибка при подготовке подключения чата:', error);
    }
  }

  private async handleMessage(data: unknown): Promise<void> {
    try {
      const frame = JSON.parse(String(data));
      if (frame === null || typeof frame !== 'object' || Array.isArray(frame)) throw new Error('кадр не является объектом');
      // A burst brings a thousand frames; the online list is scanned only for lines that print.
      if (logLinesPrint(this.log)) {
        this.log.log('📩 WebSocket сообщение:', frame);
        if (frame.user_id) {
          const online = this.deps.onlineUserIds?.() ?? [];
          this.log.log('🔍 user_id из сообщения:', frame.user_id);
          this.log.log('🟢 Текущий onlineUsers:', online);
          this.log.log('✅ Включает ли user_id:', online.some((id) => String(id) === String(frame.user_id)));
        }
      }
      await this.deps.dispatch(frame);
    } catch (error) {
      this.log.error('Ошибка парсинга сообщения:', error);
    }
  }

  private handleClose(ev: { code?: number; reason?: string; wasClean?: boolean }): void {
    this.log.warn('⚠️ WebSocket закрыт', {
      code: ev.code,
      reason: ev.reason,
      wasClean: ev.wasClean,
      readyState: this.socket?.readyState,
      shouldReconnect: this.reconnectWanted,
      connected: this.connected,
    });
    this.noteOutageStart();
    this.markLost('close');
    if (!this.opened) this.deps.closedUnopened?.();
    if (this.reconnectWanted) {
      this.clearTimer('reconnectTimer');
      this.reconnectTimer = setTimeout(() => {
        this.reconnectTimer = null;
        if (this.reconnectWanted) this.connect();
      }, RECONNECT_MS);
    }
  }

  private handleError(ev: { type?: string }): void {
    this.log.warn('⚠️ WebSocket ошибка', {
      readyState: this.socket?.readyState,
      shouldReconnect: this.reconnectWanted,
      connected: this.connected,
      eventType: ev.type,
    });
    this.noteOutageStart();
    this.markLost('error');
  }

  private markLost(kind: 'close' | 'error'): void {
    this.connected = false;
    this.typingSent = false;
    this.clearHeartbeat();
    this.deps.lost?.(kind);
  }

  private noteOutageStart(): void {
    if (!this.hasBeenConnected) return;
    if (this.disconnectStart === null) this.disconnectStart = this.now();
    this.clearTimer('recoveryTimer');
  }

  private applyOutageRule(): void {
    if (this.disconnectStart === null) return;
    const now = this.now();
    const outage = now - this.disconnectStart;
    this.disconnectStart = null;
    if (outage < OUTAGE_RELOAD_MS || now - this.lastRecoveryReload < RECOVERY_SPACING_MS) return;
    this.clearTimer('recoveryTimer');
    this.recoveryTimer = setTimeout(() => {
      this.recoveryTimer = null;
      this.lastRecoveryReload = this.now();
      try {
        this.deps.tabStorage?.setItem(RECOVERY_KEY, String(this.lastRecoveryReload));
      } catch {
        /* storage refused: the spacing then holds for this page only */
      }
      this.deps.saveDraft();
      this.deps.reload();
    }, RECOVERY_DELAY_MS);
  }

  private clearHeartbeat(): void {
    this.stopHeartbeat?.();
    this.stopHeartbeat = null;
  }

  private clearTimer(name: 'reconnectTimer' | 'recoveryTimer'): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }
}
