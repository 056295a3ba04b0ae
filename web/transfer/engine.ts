// The transfer engine of the main window's chat page: one object that owns the task store, the
// debug log and the swarm services, and that the sending, receiving, resync and deletion flows
// share. The chat page hands it a `TransferHost` with what it knows (session, open element,
// loaded messages).
import type { ChatMessage } from '$chat/chatMessage';
import { noteRefusedToken } from '$shell/sessionEnd';
import { localStore, readText } from '$shell/storage';
import { nativeInvoke, type NativeInvoke } from './constants';
import { TransferDebugLog, getTransferDebugErrorText, type DebugLevel } from './debugLog';
import { positiveNumber } from './fileMessage';
import { P2pSwarmCoordinator, TransferPeerStateReporter, type PeerState } from './swarm';
import { TransferTaskStore } from './taskStore';

export interface TransferHost {
  /** The service origin as known when the chat page started. */
  apiUrl: string;
  token(): string;
  userId(): string;
  username(): string;
  profile(): { gameNickname: string; realName: string; role: string };
  currentElementId(): number | null;
  messages(): readonly ChatMessage[];
  /** Replaces every loaded message with this file message id; answers whether one changed. */
  updateFileMessages(fileMessageId: number, change: (m: ChatMessage) => ChatMessage): boolean;
  appendMessage(m: ChatMessage): void;
  hasMessage(id: number): boolean;
  connected(): boolean;
  /** The cards, composer or panel show something new. */
  changed(): void;
  scrollToBottom(): void;
  /** The chat's ordinary deletion (30 seconds to restore; reports its own failures). */
  deleteMessageWithRestore?(m: ChatMessage): Promise<void>;
  /** The chat's immediate deletion of a loaded message (asks unless skipQuestion). */
  deleteMessageNow?(m: ChatMessage, skipQuestion: boolean): Promise<void>;
  /** Starts (a deletion with 30 seconds to restore) or drops the chat's restore countdown of a message. */
  restoreCountdown?(messageId: number, running: boolean): void;
  /** Whether the member may delete this loaded message. */
  canDeleteMessage?(m: ChatMessage): boolean;
}

export interface DialogPort {
  confirm(message: string, options: { title: string; kind: 'warning' | 'error' | 'info' }): Promise<boolean>;
  message(message: string, options: { title?: string; kind: 'warning' | 'error' | 'info' }): Promise<void>;
  openFiles(options: { title: string; multiple: boolean; directory: boolean; defaultPath?: string }): Promise<string | string[] | null>;
}

export interface EngineDeps {
  native?: NativeInvoke;
  fetch?: typeof fetch;
  storage?: Storage | null;
  dialog?: DialogPort;
  now?: () => number;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
  /** The host's events (the chat page's); without them transfers are only polled. */
  events?: { listen(event: string, handler: (payload: unknown) => void): Promise<() => void> };
}

export class TransferEngine {
  readonly host: TransferHost;
  readonly native: NativeInvoke;
  readonly fetch: typeof fetch;
  readonly now: () => number;
  readonly log: Pick<Console, 'log' | 'warn' | 'error'>;
  readonly dialog: DialogPort | null;
  readonly store: TransferTaskStore;
  readonly debug: TransferDebugLog;
  readonly reporter: TransferPeerStateReporter;
  readonly swarm: P2pSwarmCoordinator;
  /** Files whose message the service no longer knows: their announces, peer-states and polls end. */
  readonly goneFiles = new Set<number>();
  /** The token the service refused: no transfer request goes out with it again. */
  private refusedToken: string | null = null;
  /** A file's seeds rose (a download still waiting for data asks for its peers again). */
  onSeedsRise: (fileMessageId: number) => void = () => {};

  constructor(host: TransferHost, deps: EngineDeps = {}) {
    this.host = host;
    this.native = deps.native ?? nativeInvoke;
    this.fetch = deps.fetch ?? ((input, init) => fetch(input, init));
    this.now = deps.now ?? (() => Date.now());
    this.log = deps.log ?? console;
    this.dialog = deps.dialog ?? null;
    const storage = deps.storage === undefined ? localStore() : deps.storage;
    this.store = new TransferTaskStore({
      storage,
      native: this.native,
      messages: () => host.messages(),
      addDebug: (id, level, text) => this.addTransferDebugLog(id, level, text),
      reportPeerState: (id, state, progress) => this.reportPeerState(id, state as PeerState, progress),
      changed: () => host.changed(),
      now: this.now,
      log: this.log,
      // Read at load, before the page has its profile: the sign-in stored whose session this is.
      memberId: () => host.userId() || readText('user_id', '', storage),
    });
    this.debug = new TransferDebugLog({
      entries: this.store.debugEntries,
      save: () => this.store.save(),
      ensureDownloadDir: () => this.store.ensureDownloadDirReady(),
      ownerLogin: () => host.username(),
      native: this.native,
      now: this.now,
      log: this.log,
    });
    const options = {
      apiUrl: host.apiUrl,
      getToken: () => this.requestToken(),
      isGone: (id: number) => this.goneFiles.has(id),
      answered: (id: number, status: number) => this.serviceAnswered(id, status),
      addTransferDebugLog: (id: number, level: DebugLevel, text: string) => this.addTransferDebugLog(id, level, text),
      getTransferDebugErrorText,
      applyFileSwarmUpdate: (id: number, seeds: number, peers: number) => this.applyFileSwarmUpdate(id, seeds, peers),
      native: this.native,
      fetch: this.fetch,
      now: this.now,
      log: this.log,
    };
    this.reporter = new TransferPeerStateReporter(options);
    this.swarm = new P2pSwarmCoordinator(options);
  }

  /** The bearer token for transfer requests: none once the service refused it (until a new sign-in). */
  requestToken(): string {
    const token = this.host.token();
    return token && token === this.refusedToken ? '' : token;
  }

  /**
   * The service's answer to a file's swarm request: a refused token stops every transfer request
   * until the member signs in again; a file message it no longer knows stops that file's requests
   * and polling (the task stays listed).
   */
  serviceAnswered(fileMessageId: number, status: number): void {
    if (status === 401) {
      const token = this.host.token();
      if (token && this.refusedToken !== token) {
        this.refusedToken = token;
        this.log.warn('⚠️ Сервер отклонил токен: запросы передач остановлены до нового входа');
        // The shell's one handler ends the session in every window (the page then drops the token).
        noteRefusedToken(status, token);
      }
      return;
    }
    if (status === 404 && fileMessageId > 0 && !this.goneFiles.has(fileMessageId)) {
      this.goneFiles.add(fileMessageId);
      this.addTransferDebugLog(fileMessageId, 'warn', 'Файл больше не найден на сервере: раздача и опрос остановлены');
      this.host.changed();
    }
  }

  addTransferDebugLog(fileMessageId: unknown, level: DebugLevel, text: string): void {
    this.debug.add(fileMessageId, level, text);
  }

  reportPeerState(fileMessageId: number, state: PeerState, progress = 0): void {
    this.reporter.reportFilePeerState(fileMessageId, state, progress);
  }

  isOwn(m: { user_id?: unknown } | null | undefined): boolean {
    const own = this.host.userId();
    const author = m?.user_id === null || m?.user_id === undefined ? '' : String(m.user_id);
    return own !== '' && author !== '' && author === own;
  }

  messageOfFile(fileMessageId: number): ChatMessage | null {
    return this.host.messages().find((m) => m.file_message_id === fileMessageId) ?? null;
  }

  /** New swarm counts for every loaded message of the file; a change rechecks stalled downloads. */
  applyFileSwarmUpdate(fileMessageId: unknown, seeds: number, peers: number): void {
    const id = Number(fileMessageId);
    if (!Number.isFinite(id)) return;
    const before = Number(this.messageOfFile(id)?.file_seeds) || 0;
    const changed = this.host.updateFileMessages(id, (m) => ({ ...m, file_seeds: seeds, file_peers: peers }));
    if (changed) this.store.recheckStallsFromSeeds();
    if (changed && seeds > before) this.onSeedsRise(id);
  }

  /** The frame "file_swarm_update". */
  applySwarmFrame(frame: Record<string, unknown>): void {
    const num = (v: unknown) => (v === null || v === undefined || v === '' || typeof v === 'boolean' ? NaN : Number(v));
    const id = num(frame.file_message_id);
    const seeds = num(frame.file_seeds ?? frame.seeds ?? 0);
    const peers = num(frame.file_peers ?? frame.peers ?? 0);
    if (![id, seeds, peers].every(Number.isFinite)) return;
    this.applyFileSwarmUpdate(id, seeds, peers);
  }

  fileName(m: { file_name?: unknown; file_message_id?: unknown }): string {
    const name = typeof m.file_name === 'string' ? m.file_name.trim() : '';
    return name || `Файл #${positiveNumber(m.file_message_id) ?? 0}`;
  }
}
