// The host's answers about desktop windows read member by member (the window list, an inspection,
// a positioning), and which new windows may be a bridge's launched marker window.
import type { CapturePolicy } from './bridgeMetadata';
import { BRIDGE_MARKER_SIZE_PX, type Rect } from './bridgeGeometry';

export const BRIDGE_MARKER_SIZE_TOLERANCE_PX = 48;
export const BRIDGE_MARKER_SQUARE_TOLERANCE_PX = 56;

export interface BridgeWindowCandidateView {
  hwnd: string;
  processId: number;
  title: string;
  className: string;
  visible: boolean;
  topmost: boolean;
  domainMatched: boolean;
  bounds: Rect;
}

export interface BridgeWindowProbe {
  bridgeId: number;
  browserId: string;
  processId: number | null;
  found: boolean;
  visible: boolean;
  candidateCount: number;
  topmost?: boolean;
  ownerAttached?: boolean;
  minimized?: boolean;
  selectionSource: string | null;
  appliedMode: string | null;
  hwnd: string | null;
  title: string | null;
  className: string | null;
  note: string | null;
  bounds: Rect | null;
  checkedAt: number;
}

export interface BridgePositionSync {
  bridgeId: number;
  browserId: string;
  processId: number | null;
  applied: boolean;
  alwaysOnTop: boolean;
  ownerAttached?: boolean;
  minimized?: boolean;
  selectionSource: string | null;
  appliedMode: string | null;
  hwnd: string | null;
  bounds: Rect | null;
  note: string | null;
  checkedAt: number;
}

export const handleKey = (h: unknown) => (typeof h === 'string' ? h.trim().toLowerCase() : '');
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const bool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function readRect(v: unknown): Rect | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  return { left: num(r.left), top: num(r.top), width: num(r.width), height: num(r.height) };
}

/** The native window list read member by member; handle-less and empty windows dropped. */
export function readWindowCandidates(answer: unknown): BridgeWindowCandidateView[] {
  if (!Array.isArray(answer)) return [];
  const out: BridgeWindowCandidateView[] = [];
  for (const raw of answer) {
    if (!raw || typeof raw !== 'object') continue;
    const w = raw as Record<string, unknown>;
    const view: BridgeWindowCandidateView = {
      hwnd: typeof w.hwnd === 'string' ? w.hwnd : '',
      processId: num(w.processId),
      title: typeof w.title === 'string' ? w.title : '',
      className: typeof w.className === 'string' ? w.className : '',
      visible: w.visible === true,
      topmost: w.topmost === true,
      domainMatched: w.domainMatched === true,
      bounds: readRect(w.bounds) ?? { left: 0, top: 0, width: 0, height: 0 },
    };
    if (view.hwnd.trim() === '' || view.bounds.width === 0 || view.bounds.height === 0) continue;
    out.push(view);
  }
  return out;
}

export function isMarkerCandidate(w: BridgeWindowCandidateView, baseline: ReadonlySet<string>): boolean {
  const key = handleKey(w.hwnd);
  if (key === '' || baseline.has(key)) return false;
  const { width, height } = w.bounds;
  return (
    Math.abs(width - BRIDGE_MARKER_SIZE_PX) <= BRIDGE_MARKER_SIZE_TOLERANCE_PX &&
    Math.abs(height - BRIDGE_MARKER_SIZE_PX) <= BRIDGE_MARKER_SIZE_TOLERANCE_PX &&
    Math.abs(width - height) <= BRIDGE_MARKER_SQUARE_TOLERANCE_PX
  );
}

export function filterCaptureCandidates(windows: readonly BridgeWindowCandidateView[], baseline: ReadonlySet<string>, policy: CapturePolicy): BridgeWindowCandidateView[] {
  const markers = windows.filter((w) => isMarkerCandidate(w, baseline));
  if (policy !== 'aggressive_domain') return markers;
  const domain = windows.filter((w) => {
    const key = handleKey(w.hwnd);
    return key !== '' && !baseline.has(key) && w.domainMatched;
  });
  return domain.length > 0 ? domain : markers;
}

export function readProbe(answer: unknown, bridgeId: number, browserId: string, askedPid: number | null, now: number): BridgeWindowProbe {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const pid = typeof a.processId === 'number' ? a.processId : askedPid;
  return {
    bridgeId,
    browserId,
    processId: pid ?? null,
    found: a.found === true,
    visible: a.visible === true,
    candidateCount: num(a.candidateCount),
    topmost: bool(a.topmost),
    ownerAttached: bool(a.ownerAttached),
    minimized: bool(a.minimized),
    selectionSource: text(a.selectionSource),
    appliedMode: text(a.appliedMode),
    hwnd: text(a.hwnd),
    title: text(a.title),
    className: text(a.className),
    note: text(a.note),
    bounds: readRect(a.bounds),
    checkedAt: now,
  };
}

export function readPosition(answer: unknown, bridgeId: number, browserId: string, askedPid: number | null, alwaysOnTop: boolean, now: number): BridgePositionSync {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const pid = typeof a.processId === 'number' ? a.processId : askedPid;
  return {
    bridgeId,
    browserId,
    processId: pid ?? null,
    applied: a.applied === true,
    alwaysOnTop: typeof a.topmost === 'boolean' ? a.topmost : alwaysOnTop,
    ownerAttached: bool(a.ownerAttached),
    minimized: bool(a.minimized),
    selectionSource: text(a.selectionSource),
    appliedMode: text(a.appliedMode),
    hwnd: text(a.hwnd),
    bounds: readRect(a.bounds),
    note: text(a.note),
    checkedAt: now,
  };
}

/** The six arguments by which the host finds a bridge's window (inspect, position, detach). */
export const windowQuery = (bridgeId: number, browserId: string, processId: number | null, meta: { allowed_domain?: string } | null, preferredHwnd: string | null, allowBrowserFallback: boolean) => ({
  bridgeId,
  browserId,
  processId,
  domainHint: meta?.allowed_domain || null,
  preferredHwnd,
  allowBrowserFallback,
});
