// The editing rules of a number field, apart from any markup: what it sends
// while the user types, steps with the arrow keys, commits or cancels, and
// with which merge and settle flags. A live field follows the typing; one on
// commit sends only on Enter, on leaving the field or on a step.

import { useReducer, useRef } from "preact/hooks";
import { mainStore } from "../app/mainStore";

export type NumberChange = (value: number, merge: boolean, settle: boolean) => void;

export interface NumberFieldOptions {
  live?: boolean;
  step?: number;
  digits?: number;
  fix?: (v: number) => number;
}

// A text counts as a number when, trimmed, it is not empty and reads as a
// finite number.
export function isNumberText(text: string | null): boolean {
  if (text === null) return false;
  const t = text.trim();
  return t !== "" && Number.isFinite(Number(t));
}

// A value rounded to `digits` decimals (halves upward), without trailing
// zeros.
export function showNumber(v: number, digits = 0): string {
  if (!Number.isFinite(v)) return "";
  const k = 10 ** digits;
  const r = Math.floor(v * k + 0.5) / k;
  const text = r.toFixed(digits);
  const trimmed = digits > 0 ? text.replace(/\.?0+$/, "") : text;
  return trimmed === "-0" ? "0" : trimmed;
}

export type FieldKey = "Enter" | "Escape" | "Up" | "Down";

// One field's editing state, kept outside the render cycle: `draft` is the
// text being typed (null when not editing), `start` the value when the field
// took the focus or after the last commit, `sent` the last value sent in
// this edit.
export class NumberFieldEditor {
  draft: string | null = null;
  start = 0;
  sent: number | null = null;
  value = 0;
  onChange: NumberChange = () => undefined;
  options: NumberFieldOptions = {};

  private get live(): boolean {
    return this.options.live !== false;
  }

  private fix(v: number): number {
    return this.options.fix ? this.options.fix(v) : v;
  }

  // What the field shows: the typed text while editing, else the value.
  shown(): string {
    return this.draft !== null ? this.draft : showNumber(this.value, this.options.digits ?? 0);
  }

  focus(): void {
    this.draft = showNumber(this.value, this.options.digits ?? 0);
    this.start = this.value;
    this.sent = null;
  }

  // The owner's value changed (a reply, another control, undo).
  outside(value: number): void {
    if (value === this.value) return;
    this.value = value;
    if (!this.live) this.sent = null;
  }

  input(text: string): void {
    this.draft = text;
    if (!this.live || !isNumberText(text)) return;
    this.sendLive(this.fix(Number(text.trim())));
  }

  private sendLive(v: number): void {
    if (v === this.sent) return;
    const merge = this.sent !== null;
    this.sent = v;
    this.onChange(v, merge, false);
  }

  // True when Ctrl+Z would take back something of this edit.
  hasTakeBack(): boolean {
    if (this.live) return this.sent !== null;
    return isNumberText(this.draft) && this.fix(Number(this.draft!.trim())) !== this.start;
  }

  key(k: FieldKey, shift = false): void {
    const typed = isNumberText(this.draft) ? Number(this.draft!.trim()) : null;
    const delta = (this.options.step ?? 1) * (shift ? 10 : 1) * (k === "Down" ? -1 : 1);
    if (this.live) {
      switch (k) {
        case "Enter":
          this.start = typed !== null ? this.fix(typed) : this.value;
          this.draft = null;
          this.sent = null;
          return;
        case "Escape": {
          const undo = this.sent !== null;
          this.draft = null;
          this.sent = null;
          if (undo) this.onChange(this.start, true, true);
          return;
        }
        default: {
          const v = this.fix((typed !== null ? typed : this.value) + delta);
          this.draft = showNumber(v, Math.max(this.options.digits ?? 0, decimalsOf(this.options.step ?? 1)));
          this.sendLive(v);
          return;
        }
      }
    }
    switch (k) {
      case "Enter":
        this.commit();
        return;
      case "Escape":
        this.draft = null;
        return;
      default: {
        const fixedTyped = typed !== null ? this.fix(typed) : null;
        const base = fixedTyped !== null && fixedTyped !== this.start ? typed! : (this.sent ?? this.value);
        const v = this.fix(base + delta);
        this.draft = null;
        this.start = v;
        this.sent = v;
        this.onChange(v, false, false);
      }
    }
  }

  private commit(): void {
    const typed = isNumberText(this.draft) ? this.fix(Number(this.draft!.trim())) : null;
    this.draft = null;
    if (typed === null || typed === this.start) return;
    this.start = typed;
    this.sent = typed;
    this.onChange(typed, false, false);
  }

  blur(): void {
    if (!this.live) {
      this.commit();
      return;
    }
    this.draft = null;
    this.sent = null;
  }
}

function decimalsOf(step: number): number {
  const t = String(step);
  const dot = t.indexOf(".");
  return dot < 0 ? 0 : t.length - dot - 1;
}

// The page's Undo and Redo as a number field reaches them: set by whoever
// owns the commands, so that Ctrl+Z in a field with nothing to take back
// undoes the last step.
export interface HistoryKeys {
  undo: () => void;
  redo: () => void;
}
function historyStep(command: "undo" | "redo"): void {
  const st = mainStore.getState();
  const doc = st.doc;
  if (!doc || !(command === "undo" ? doc.can_undo : doc.can_redo)) return;
  void st.apply(command);
}
let historyKeys: HistoryKeys = { undo: () => historyStep("undo"), redo: () => historyStep("redo") };
export function setFieldHistoryKeys(keys: HistoryKeys): void {
  historyKeys = keys;
}

export interface NumberFieldBindings {
  value: string;
  onFocus: (e: FocusEvent) => void;
  onInput: (e: Event) => void;
  onKeyDown: (e: KeyboardEvent) => void;
  onBlur: () => void;
}

// The number field's logic for controls that draw their own input: returns
// the text to show and the input's handlers. The editor lives as long as the
// component.
export function numberFieldLogic(value: number, onChange: NumberChange, options: NumberFieldOptions = {}): NumberFieldBindings & { editor: NumberFieldEditor; refresh: () => void } {
  const ref = useRef<NumberFieldEditor | null>(null);
  const [, setTick] = useTick();
  if (!ref.current) {
    ref.current = new NumberFieldEditor();
    ref.current.value = value;
  }
  const ed = ref.current;
  ed.outside(value);
  ed.onChange = onChange;
  ed.options = options;
  const refresh = () => setTick();
  return {
    editor: ed,
    refresh,
    value: ed.shown(),
    onFocus: (e) => {
      ed.focus();
      const t = e.currentTarget as HTMLInputElement | null;
      t?.select?.();
      refresh();
    },
    onInput: (e) => {
      ed.input((e.currentTarget as HTMLInputElement).value);
      refresh();
    },
    onKeyDown: (e) => {
      const ctrl = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (ctrl && (k === "z" || k === "y")) {
        e.preventDefault();
        e.stopPropagation();
        const redo = k === "y" || e.shiftKey;
        if (!redo && ed.hasTakeBack()) {
          ed.key("Escape");
        } else {
          ed.key("Escape");
          (e.currentTarget as HTMLElement | null)?.blur();
          if (redo) historyKeys.redo();
          else historyKeys.undo();
        }
        refresh();
        return;
      }
      const map: Record<string, FieldKey> = { Enter: "Enter", Escape: "Escape", ArrowUp: "Up", ArrowDown: "Down" };
      const fk = map[e.key];
      if (!fk) return;
      e.preventDefault();
      if (fk === "Escape") e.stopPropagation();
      ed.key(fk, e.shiftKey);
      refresh();
    },
    onBlur: () => {
      ed.blur();
      refresh();
    },
  };
}

function useTick(): [number, () => void] {
  const [n, bump] = useReducer((x: number) => x + 1, 0);
  return [n, () => bump(0)];
}
