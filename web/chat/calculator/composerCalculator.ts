// The calculator in the composer: its settings, the live suggestion, the "=" key on a selection,
// the button, the menu and the floating window's insertions, all behind the room-rule gate.
import type { ChatDialogs } from '../dialogs';
import { isRoomToolAllowed, roomToolButton, ruleGate } from '../roomRules';
import { clampInto } from '../windowListeners';
import { insertCalculationBlock, type BlockKind } from './blocks';
import { evaluateCalculation, type CalculationResult } from './calculation';
import { composerPlainText, findInlineCandidate, selectionCandidate, type CalculationCandidate } from './detection';
import {
  DEFAULT_SETTINGS,
  MODE_LABELS,
  loadSettings,
  saveSettings,
  toggleMode,
  withMode,
  type CalculatorMode,
  type SmartCalculatorSettings,
} from './settings';

export type OkResult = Extract<CalculationResult, { ok: true }>;

export interface CalculatorSuggestion {
  candidate: CalculationCandidate;
  result: OkResult;
}

export interface CalculatorGate {
  /** Whether the current element's rules switch the calculator off. */
  blocked(): boolean;
  owner(): boolean;
  /** The rule check with the label "калькулятор": true when the action may run. */
  check(): Promise<boolean>;
  /** The button's rule class, disabled state and tooltip around its own tooltip. */
  button(title: string): { className: string; disabled: boolean; title: string };
}

export interface CalculatorView {
  settings: SmartCalculatorSettings;
  suggestion: CalculatorSuggestion | null;
  menu: { x: number; y: number } | null;
  floatingOpen: boolean;
  button: { active: boolean; className: string; disabled: boolean; title: string };
}

interface RuleBearer {
  room_rules?: unknown;
  element_type?: string;
}

/** The calculator's gate over the open element's rules. */
export function roomRuleGate(current: () => RuleBearer | null, role: () => string, dialogs?: ChatDialogs): CalculatorGate {
  const rules = () => current()?.room_rules;
  const type = () => current()?.element_type ?? '';
  return {
    blocked: () => !isRoomToolAllowed(rules(), type(), 'calculator'),
    owner: () => role() === 'super-admin',
    check: () => ruleGate(rules(), type(), role(), 'calculator', 'калькулятор', dialogs),
    button: (title) => roomToolButton(rules(), type(), role(), 'calculator', title),
  };
}

export interface ComposerCalculatorDeps {
  editor(): HTMLElement | null;
  gate: CalculatorGate;
  /** A typing notice for the other members. */
  typing(): void;
  /** The composer's content changed under the page (its stored text is read again). */
  composerChanged(): void;
  changed(): void;
  storage?: Storage | null;
}

export const MENU_WIDTH_ROOM = 318;
export const MENU_HEIGHT_ROOM = 338;

export function calculatorTitle(settings: SmartCalculatorSettings): string {
  if (settings.mode === 'off') return 'Калькулятор выключен. ЛКМ включит, ПКМ откроет меню';
  return `Калькулятор: ${MODE_LABELS[settings.mode]}. ЛКМ выключит, ПКМ откроет меню`;
}

export class ComposerCalculator {
  settings: SmartCalculatorSettings = { ...DEFAULT_SETTINGS };
  suggestion: CalculatorSuggestion | null = null;
  menu: { x: number; y: number } | null = null;
  floatingOpen = false;
  private savedRange: Range | null = null;
  private readonly deps: ComposerCalculatorDeps;

  constructor(deps: ComposerCalculatorDeps) {
    this.deps = deps;
  }

  load(): void {
    this.settings = this.deps.storage === undefined ? loadSettings() : loadSettings(this.deps.storage);
  }

  // ---- suggestion ---------------------------------------------------------------------

  /** After an input, a paste or a settings change. */
  detect(): void {
    const editor = this.deps.editor();
    const { gate } = this.deps;
    if (!editor || this.settings.mode === 'off' || (gate.blocked() && !gate.owner())) {
      this.clear();
      return;
    }
    const candidate = findInlineCandidate(composerPlainText(editor), this.settings);
    const result = candidate ? evaluateCalculation(candidate.expression, this.settings) : null;
    if (candidate && result?.ok) {
      this.suggestion = { candidate, result };
      this.savedRange = null;
      this.deps.changed();
    } else {
      this.clear();
    }
  }

  clear(): void {
    const had = this.suggestion !== null;
    this.suggestion = null;
    this.savedRange = null;
    if (had) this.deps.changed();
  }

  /** The "=" key in the composer; true when the key was taken (not typed). */
  keydown(event: KeyboardEvent): boolean {
    if (event.key !== '=' || event.ctrlKey || event.altKey || event.metaKey || this.settings.mode === 'off') return false;
    if (this.deps.gate.blocked()) {
      event.preventDefault();
      void this.deps.gate.check();
      return true;
    }
    const editor = this.deps.editor();
    const selection = editor?.ownerDocument.getSelection();
    if (!editor || !selection || selection.rangeCount === 0 || selection.isCollapsed) return false;
    const range = selection.getRangeAt(0);
    if (!editor.contains(range.commonAncestorContainer)) return false;
    const candidate = selectionCandidate(selection.toString());
    const result = candidate ? evaluateCalculation(candidate.expression, this.settings) : null;
    if (!candidate || !result?.ok) return false;
    event.preventDefault();
    this.savedRange = range.cloneRange();
    this.suggestion = { candidate, result };
    this.deps.typing();
    this.deps.changed();
    return true;
  }

  async insertSuggestion(kind: 'result' | 'block'): Promise<boolean> {
    const editor = this.deps.editor();
    const suggestion = this.suggestion;
    if (!editor || !suggestion || !(await this.deps.gate.check())) return false;
    const inserted = insertCalculationBlock(editor, suggestion.result, kind, this.settings, {
      range: this.savedRange,
      replaceText: suggestion.candidate.replaceText,
    });
    if (inserted) this.afterInsert(editor);
    return inserted;
  }

  async insertResult(result: CalculationResult, kind: BlockKind): Promise<boolean> {
    const editor = this.deps.editor();
    if (!editor || !result.ok || !(await this.deps.gate.check())) return false;
    const inserted = insertCalculationBlock(editor, result, kind, this.settings);
    if (inserted) this.afterInsert(editor);
    return inserted;
  }

  private afterInsert(editor: HTMLElement): void {
    this.deps.composerChanged();
    this.clear();
    editor.focus();
    this.deps.typing();
  }

  // ---- settings -----------------------------------------------------------------------

  update(next: SmartCalculatorSettings): void {
    this.settings = this.deps.storage === undefined ? saveSettings(next) : saveSettings(next, this.deps.storage);
    if (this.settings.mode === 'off') this.clear();
    else this.detect();
    this.deps.changed();
  }

  setMode(mode: CalculatorMode): void {
    this.update(withMode(this.settings, mode));
  }

  title(): string {
    return calculatorTitle(this.settings);
  }

  view(): CalculatorView {
    const { className, disabled, title } = this.deps.gate.button(this.title());
    return {
      settings: this.settings,
      suggestion: this.suggestion,
      menu: this.menu,
      floatingOpen: this.floatingOpen,
      button: { active: this.settings.mode !== 'off', className, disabled, title },
    };
  }

  // ---- button, menu, floating window --------------------------------------------------

  async press(): Promise<void> {
    if (!(await this.deps.gate.check())) return;
    this.update(toggleMode(this.settings));
    this.deps.editor()?.focus();
  }

  async openMenu(x: number, y: number, width: number, height: number): Promise<void> {
    if (!(await this.deps.gate.check())) return;
    this.menu = {
      x: clampInto(x, 8, width - MENU_WIDTH_ROOM),
      y: clampInto(y, 8, height - MENU_HEIGHT_ROOM),
    };
    this.deps.changed();
  }

  closeMenu(): void {
    if (!this.menu) return;
    this.menu = null;
    this.deps.changed();
  }

  openFloating(): void {
    this.menu = null;
    this.floatingOpen = true;
    this.deps.changed();
  }

  closeFloating(): void {
    if (!this.floatingOpen) return;
    this.floatingOpen = false;
    this.deps.changed();
  }
}
