// The history half of the chat-data tab: the lazily loaded tree, expansion that survives a
// reload, the owner's selection and physical deletion, and the jump to a message in "main".
import { failureText } from './adminApi';
import { chatDataUrl, postJson, type ChatDataFetch } from './chatDataApi';
import {
  ancestorKeysOf,
  deleteTarget,
  deletionQuestion,
  indexNodes,
  jumpTargetOf,
  levelQuery,
  ROOT_KEY,
  toggleSelection,
  visibleRows,
  type ChatDataNode,
} from './chatDataTree';
import { TabFeedback } from './feedback.svelte';

const TREE_PATH = '/api/admin/chat-data/tree';
const JUMP_NOTE = 'Переход к сообщению отправлен в главное окно.';
const REEXPAND_ROUNDS = 64;
// The child lists a refresh asks for ahead, beside the root's answer. The engine itself sends six
// at a time to one origin and keeps the rest in its own queue, from which a freed connection
// takes the next at once; asking for only six left each connection idle until the page had read
// an answer and asked for the next. The bound is there for the time-out: each request's 6 s run
// from the moment it is asked for, so a request waits behind at most eight per connection.
const AHEAD_AT_ONCE = 48;

export interface ChatDataTreeDeps {
  fetch: ChatDataFetch;
  confirm: (message: string, options: { title: string; kind: 'warning' }) => Promise<boolean>;
  emitJump: (messageId: number) => Promise<void>;
  /** The section's refresh after a deletion (tree, totals and the open file list). */
  refresh: () => Promise<void>;
}

/** Starts `tasks` with at most `limit` under way at once; the promises come back in the tasks' order. */
export function startLimited<T>(tasks: Array<() => Promise<T>>, limit: number): Promise<T>[] {
  const waiting: Array<() => void> = [];
  let running = 0;
  const done = () => {
    running--;
    waiting.shift()?.();
  };
  return tasks.map(
    (task) =>
      new Promise<T>((resolve, reject) => {
        const start = () => {
          running++;
          task().then(resolve, reject).finally(done);
        };
        if (running < limit) start();
        else waiting.push(start);
      }),
  );
}

const nodeList = (value: unknown): ChatDataNode[] =>
  Array.isArray(value) ? value.filter((n): n is ChatDataNode => !!n && typeof n === 'object' && typeof (n as ChatDataNode).node_key === 'string') : [];

export class ChatDataTreeState {
  apiUrl = '';
  token = '';
  role = 'novice';

  roots = $state.raw<ChatDataNode[]>([]);
  children = $state.raw<Map<string, ChatDataNode[]>>(new Map());
  expanded = $state.raw<Set<string>>(new Set());
  loaded = $state.raw<Set<string>>(new Set());
  loading = $state.raw<Set<string>>(new Set());
  selected = $state.raw<string[]>([]);
  treeLoading = $state(false);
  deleting = $state(false);
  readonly feedback = new TabFeedback();

  readonly index = $derived(indexNodes(this.roots, this.children));
  readonly rows = $derived(visibleRows(this.roots, this.children, this.expanded, this.loading));
  /** Only the owner selects and deletes. */
  owner = $state(false);
  // A reload makes earlier child answers stale: a list from before a deletion must not return.
  private generation = 0;

  constructor(private readonly deps: ChatDataTreeDeps) {}

  setSession(apiUrl: string, token: string, role: string): void {
    this.apiUrl = apiUrl;
    this.token = token;
    this.role = role;
    this.owner = role === 'super-admin';
  }

  private url(query: Record<string, string>): string {
    return chatDataUrl(this.apiUrl, TREE_PATH, query);
  }

  async reload(preserveExpansion: boolean, clearSelection: boolean): Promise<void> {
    if (!this.apiUrl || !this.token) return;
    const pending = preserveExpansion ? [...this.expanded] : [];
    const known = this.index;
    if (clearSelection) this.selected = [];
    this.feedback.clear();
    this.generation++;
    const generation = this.generation;
    let ahead = new Map<string, Promise<unknown>>();
    let rootFailed = false;
    this.children = new Map();
    this.expanded = new Set();
    this.loaded = new Set();
    this.loading = new Set();
    try {
      this.treeLoading = true;
      const root = this.deps.fetch(this.url(levelQuery(null)), this.token);
      // An open node's query is known from the node as last loaded, so its list is asked for now,
      // not once its parent's answer is back: the refresh waits about one round of answers in all.
      ahead = this.askAhead(pending.map((key) => known.get(key)), () => generation === this.generation && !rootFailed);
      try {
        const answer = await root.catch((error: unknown) => {
          rootFailed = true;
          throw error;
        });
        if (generation !== this.generation) return;
        this.roots = nodeList(answer);
        this.loaded = new Set([ROOT_KEY]);
      } finally {
        if (generation === this.generation) this.treeLoading = false;
      }
      await this.reexpand(pending, generation, ahead);
    } catch (error) {
      if (generation === this.generation) this.feedback.fail(failureText(error, 'Не удалось загрузить дерево данных чата.'));
    }
  }

  /**
   * Brings the noted expansion back, one round per level, from the answers asked for ahead: a
   * node the new tree no longer holds stays shut. The levels are worked out aside and shown in
   * one update once the deepest is in (or a level failed), so the rows are drawn once, not once
   * per level with a "Загрузка…" row under each open node in between.
   */
  private async reexpand(pending: string[], generation: number, ahead: ReadonlyMap<string, Promise<unknown>>): Promise<void> {
    const lists = new Map<string, ChatDataNode[]>();
    const opened: string[] = [];
    let failed = false;
    let failure: unknown;
    for (let round = 0; round < REEXPAND_ROUNDS && pending.length > 0 && !failed; round++) {
      // A list loaded meanwhile (a node opened by hand during the refresh) counts as well.
      const index = indexNodes(this.roots, new Map([...this.children, ...lists]));
      const level = pending.filter((key) => index.has(key));
      if (level.length === 0) break;
      pending = pending.filter((key) => !index.has(key));
      opened.push(...level);
      const wanted = level.map((key) => index.get(key)!).filter((n) => n.has_children && !this.loaded.has(n.node_key));
      const answers = await Promise.allSettled(
        wanted.map((n) => {
          const url = this.url(levelQuery(n));
          return ahead.get(url) ?? this.deps.fetch(url, this.token);
        }),
      );
      if (generation !== this.generation) return;
      answers.forEach((answer, i) => {
        if (answer.status === 'fulfilled') lists.set(wanted[i].node_key, nodeList(answer.value));
        else if (!failed) [failed, failure] = [true, answer.reason];
      });
    }
    // The failed level is shown too: open, with the lists that did come back (as a failed toggle).
    if (lists.size > 0) {
      this.children = new Map([...this.children, ...lists]);
      this.loaded = new Set([...this.loaded, ...lists.keys()]);
    }
    if (opened.length > 0) this.expanded = new Set([...this.expanded, ...opened]);
    if (failed) throw failure;
  }

  /** Asks for the child lists of `nodes`, at most AHEAD_AT_ONCE at a time, each while `wanted` still holds. */
  private askAhead(nodes: Array<ChatDataNode | undefined>, wanted: () => boolean): Map<string, Promise<unknown>> {
    const open = nodes.filter((n): n is ChatDataNode => !!n?.has_children);
    // Upper levels first: their answers are the first a refresh shows.
    open.sort((a, b) => ancestorKeysOf(a).length - ancestorKeysOf(b).length);
    const urls = [...new Set(open.map((n) => this.url(levelQuery(n))))];
    const token = this.token;
    const answers = startLimited(
      urls.map((url) => () => (wanted() ? this.deps.fetch(url, token) : Promise.resolve(null))),
      AHEAD_AT_ONCE,
    );
    // A list asked for ahead whose node has gone is never read; its failure is nobody's.
    for (const answer of answers) answer.catch(() => undefined);
    return new Map(urls.map((url, i) => [url, answers[i]]));
  }

  /** Loads the child list of a node that is opened by hand; one request per node at a time. */
  private async loadChildren(node: ChatDataNode): Promise<void> {
    const key = node.node_key;
    if (!node.has_children || this.loaded.has(key) || this.loading.has(key)) return;
    const generation = this.generation;
    this.loading = new Set([...this.loading, key]);
    try {
      const answer = await this.deps.fetch(this.url(levelQuery(node)), this.token);
      if (generation !== this.generation) return;
      this.children = new Map([...this.children, [key, nodeList(answer)]]);
      this.loaded = new Set([...this.loaded, key]);
    } finally {
      if (generation === this.generation) {
        const loading = new Set(this.loading);
        loading.delete(key);
        this.loading = loading;
      }
    }
  }

  async toggle(node: ChatDataNode): Promise<void> {
    if (!node.has_children) return;
    const key = node.node_key;
    if (this.expanded.has(key)) {
      const next = new Set(this.expanded);
      next.delete(key);
      this.expanded = next;
      return;
    }
    this.expanded = new Set([...this.expanded, key]);
    try {
      await this.loadChildren(node);
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось раскрыть узел.'));
    }
  }

  select(node: ChatDataNode, ticked: boolean): void {
    if (!this.owner) return;
    this.selected = toggleSelection(this.selected, node, ticked, this.index);
  }

  clearSelection(): void {
    this.selected = [];
    this.feedback.clear();
  }

  async deleteSelected(): Promise<void> {
    if (!this.owner || this.deleting || this.selected.length === 0) return;
    const nodes = this.selected.map((k) => this.index.get(k)).filter((n): n is ChatDataNode => !!n);
    const yes = await this.deps.confirm(deletionQuestion(nodes), { title: 'Удалить выбранные данные чата', kind: 'warning' });
    if (!yes) return;
    this.deleting = true;
    this.feedback.clear(true);
    try {
      const answer = (await this.deps.fetch(chatDataUrl(this.apiUrl, '/api/admin/chat-data/delete'), this.token, postJson({ targets: nodes.map(deleteTarget) }))) as {
        report_message?: unknown;
        deleted_messages?: unknown;
      } | null;
      const report = typeof answer?.report_message === 'string' && answer.report_message.trim() !== '' ? answer.report_message : '';
      this.feedback.ok(report || `Удалено сообщений: ${Number(answer?.deleted_messages) || 0}.`);
      this.selected = [];
      await this.deps.refresh();
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось удалить выбранные данные.'));
    } finally {
      this.deleting = false;
    }
  }

  async jump(node: ChatDataNode): Promise<void> {
    const id = jumpTargetOf(node);
    if (id === null) return;
    this.feedback.clear(true);
    try {
      await this.deps.emitJump(id);
      this.feedback.ok(JUMP_NOTE, 1800);
    } catch (error) {
      this.feedback.fail(failureText(error, 'Не удалось отправить переход к сообщению.'));
    }
  }

  dispose(): void {
    this.generation++;
    this.feedback.dispose();
  }
}
