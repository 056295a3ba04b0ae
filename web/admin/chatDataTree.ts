// The message-history tree of the chat-data tab: node keys of the enclosing levels, what a
// selection covers, the rows drawn, the deletion request and its confirmation, the formats.

export type ChatDataNodeType = 'folder' | 'room' | 'year' | 'month' | 'message';

export interface ChatDataNode {
  node_key: string;
  node_type: ChatDataNodeType | string;
  label: string;
  room_id?: number | string | null;
  element_id?: number | string | null;
  year?: number | null;
  month?: number | null;
  message_id?: number | string | null;
  has_children?: boolean;
  message_count?: number;
  last_message_at?: string | null;
  created_at?: string | null;
  author?: string | null;
  message_badges?: string[] | null;
  preview?: string | null;
}

export const ROOT_KEY = '__root__';

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * The keys of the levels that enclose a node, from its own members. A folder carries its own id
 * as room_id, yet is not inside itself: its own key is never among them, or ticking it would lock
 * its own box.
 */
export function ancestorKeysOf(node: ChatDataNode): string[] {
  const keys: string[] = [];
  const type = node.node_type;
  if (present(node.room_id) && type !== 'folder') keys.push(`folder:${node.room_id}`);
  const element = present(node.element_id) ? String(node.element_id) : '';
  if (element && (type === 'year' || type === 'month' || type === 'message')) keys.push(`room:${element}`);
  if (element && (type === 'month' || type === 'message') && finite(node.year)) keys.push(`year:${element}:${node.year}`);
  if (element && type === 'message' && finite(node.year) && finite(node.month)) {
    keys.push(`month:${element}:${node.year}:${String(node.month).padStart(2, '0')}`);
  }
  return keys.filter((key) => key !== node.node_key);
}

/** Every loaded node by key: the roots, then the loaded child lists, breadth first. */
export function indexNodes(roots: ChatDataNode[], children: ReadonlyMap<string, ChatDataNode[]>): Map<string, ChatDataNode> {
  const index = new Map<string, ChatDataNode>();
  const queue = [...roots];
  for (let i = 0; i < queue.length; i++) {
    const node = queue[i];
    if (index.has(node.node_key)) continue;
    index.set(node.node_key, node);
    const list = children.get(node.node_key);
    if (list) queue.push(...list);
  }
  return index;
}

export function isCovered(node: ChatDataNode, selected: ReadonlySet<string> | readonly string[]): boolean {
  const has = (k: string) => (Array.isArray(selected) ? selected.includes(k) : (selected as ReadonlySet<string>).has(k));
  return has(node.node_key) || ancestorKeysOf(node).some(has);
}

/** Whether an enclosing level is selected (the node's own box is then ticked and locked). */
export function coveredByAncestor(node: ChatDataNode, selected: readonly string[]): boolean {
  return ancestorKeysOf(node).some((k) => selected.includes(k));
}

/**
 * The selection after ticking or unticking a node: ticking drops every selected node that this
 * one encloses, then adds it at the end.
 */
export function toggleSelection(selected: readonly string[], node: ChatDataNode, ticked: boolean, index: ReadonlyMap<string, ChatDataNode>): string[] {
  const key = node.node_key;
  if (!ticked) return selected.filter((k) => k !== key);
  const kept = selected.filter((k) => {
    if (k === key) return false;
    const other = index.get(k);
    return !other || !ancestorKeysOf(other).includes(key);
  });
  return [...kept, key];
}

export interface TreeRow {
  node: ChatDataNode;
  depth: number;
  /** A placeholder row under a node whose children are being loaded. */
  loading?: boolean;
}

/** The rows drawn: each root, and under an expanded node its loaded children, recursively. */
export function visibleRows(
  roots: ChatDataNode[],
  children: ReadonlyMap<string, ChatDataNode[]>,
  expanded: ReadonlySet<string>,
  loading: ReadonlySet<string>,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (list: ChatDataNode[], depth: number) => {
    for (const node of list) {
      if (seen.has(node.node_key)) continue;
      seen.add(node.node_key);
      rows.push({ node, depth });
      if (!expanded.has(node.node_key)) continue;
      if (loading.has(node.node_key)) rows.push({ node, depth: depth + 1, loading: true });
      const list = children.get(node.node_key);
      if (list) walk(list, depth + 1);
    }
  };
  walk(roots, 0);
  return rows;
}

/** The query of a level: the root, or a node's children. */
export function levelQuery(node: ChatDataNode | null): Record<string, string> {
  if (!node) return { node_type: 'root' };
  const query: Record<string, string> = { node_type: String(node.node_type) };
  for (const key of ['room_id', 'element_id'] as const) {
    const v = node[key];
    if (present(v) && String(v) !== '0') query[key] = String(v);
  }
  if (finite(node.year)) query.year = String(node.year);
  if (finite(node.month)) query.month = String(node.month);
  return query;
}

const orNull = (value: unknown) => (present(value) ? value : null);

export function deleteTarget(node: ChatDataNode) {
  return {
    node_type: node.node_type,
    room_id: orNull(node.room_id),
    element_id: orNull(node.element_id),
    year: finite(node.year) ? node.year : null,
    month: finite(node.month) ? node.month : null,
    message_id: orNull(node.message_id),
  };
}

export function describeNode(node: ChatDataNode): string {
  switch (node.node_type) {
    case 'folder':
      return `Раздел: ${node.label}`;
    case 'room':
      return `Комната: ${node.label}`;
    case 'year':
      return `Год: ${node.label}`;
    case 'month':
      return `Месяц: ${node.label}`;
    case 'message':
      return `Сообщение: ${node.preview || node.label}`;
    default:
      return node.label;
  }
}

const count = (node: ChatDataNode) => Math.max(0, Number(node.message_count) || 0);

/** The text of the deletion question for the selected nodes, in selection order. */
export function deletionQuestion(nodes: ChatDataNode[]): string {
  const estimate = nodes.reduce((sum, n) => sum + count(n), 0);
  const lines = [`Будет удалено примерно ${estimate} сообщений.`, ...nodes.slice(0, 6).map((n) => `• ${describeNode(n)}`)];
  if (nodes.length > 6) lines.push(`• Ещё элементов: ${nodes.length - 6}`);
  lines.push('Удаление будет физическим и без восстановления. Продолжить?');
  return lines.join('\n');
}

/** The caption of a row: a message's date, author, badges and preview; another node's label. */
export function rowCaption(node: ChatDataNode): string {
  if (node.node_type !== 'message') return node.label;
  const date = node.created_at ? formatChatDataDate(node.created_at) : '';
  const badges = Array.isArray(node.message_badges) ? node.message_badges.filter(Boolean).join(' ') : '';
  const parts = [date === '—' ? '' : date, node.author ?? '', badges, node.preview || node.label];
  return parts.filter((p) => p && p.trim() !== '').join('  ');
}

export const rowCount = (node: ChatDataNode): number => (node.node_type === 'message' ? 1 : Number(node.message_count) || 0);

/** The positive message id of a message row, or null. */
export function jumpTargetOf(node: ChatDataNode): number | null {
  const id = Number(node.message_id);
  return Number.isFinite(id) && id > 0 ? id : null;
}

export function formatChatDataBytes(bytes: number | null | undefined): string {
  const value = Math.max(0, Number(bytes) || 0);
  if (value >= 1073741824) return `${(value / 1073741824).toFixed(1)} ГБ`;
  if (value >= 1048576) return `${(value / 1048576).toFixed(1)} МБ`;
  if (value >= 1024) return `${(value / 1024).toFixed(1)} КБ`;
  return `${Math.trunc(value)} Б`;
}

// One formatter for every row: building one per call costs more than drawing the row.
const DATE_FORMAT = new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });

export function formatChatDataDate(stamp: string | null | undefined): string {
  if (!stamp) return '—';
  const time = Date.parse(stamp);
  return Number.isNaN(time) ? '—' : DATE_FORMAT.format(time);
}
