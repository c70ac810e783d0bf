// The few controls every panel, pop-over and dialog builds its settings
// from: a slider with a value box, a number field, segmented buttons, a
// labelled row, the folding panel, and the rule that hands the keyboard back
// after a change made with the pointer.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { BackendFields } from "../app/BackendFields";
import type { Rgb } from "../app/types";
import { numberFieldLogic, type NumberChange } from "./numberField";
import { SliderGesture } from "./sliderGesture";

export function rgbCss(c: Rgb | null | undefined): string {
  return c ? `rgb(${c[0]},${c[1]},${c[2]})` : "transparent";
}

// ---------------------------------------------------------------------------
// Slider

export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  def?: number;
  format?: (v: number) => string;
  parse?: (v: number) => number;
  // `live`: the change carries on the undo step of the drag or run of key
  // presses whose first change came before it; false begins a step.
  onChange: (value: number, live: boolean) => void;
  title?: string;
  disabled?: boolean;
}

export function sliderChanged(value: number, def: number | undefined): boolean {
  return def !== undefined && Math.abs(value - def) > 0.00001 * Math.max(1, Math.abs(def));
}

// What the slider's value box sends for a committed text: the number read,
// passed through `parse`, clamped to the range; nothing when not finite.
export function sliderTyped(text: string, min: number, max: number, parse?: (v: number) => number): number | null {
  const t = text.trim();
  if (t === "") return null;
  let v = Number(t);
  if (!Number.isFinite(v)) return null;
  if (parse) v = parse(v);
  if (!Number.isFinite(v)) return null;
  return Math.min(max, Math.max(min, v));
}

export function Slider({ label, value, min, max, step = 0.01, def, format, parse, onChange, title, disabled }: SliderProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const cancelled = useRef(false);
  // The release is the range's native change event, listened to directly:
  // the component library's compatibility layer, once loaded anywhere in the
  // page, turns an input's change handler into an input handler.
  const range = useRef<HTMLInputElement>(null);
  const changed = useRef(onChange);
  changed.current = onChange;
  const gesture = useRef(new SliderGesture());
  useEffect(() => {
    const el = range.current;
    if (!el) return;
    const release = () => changed.current(Number(el.value), gesture.current.release());
    el.addEventListener("change", release);
    return () => el.removeEventListener("change", release);
  }, []);
  const shown = format ? format(value) : String(Math.round(value * 100) / 100);
  const tip = def !== undefined ? (title ? title + "\n" : "") + "Double-click to reset" : title;
  const reset = () => {
    gesture.current.end();
    if (def !== undefined && !disabled) onChange(def, false);
  };
  const leaveBox = (box: HTMLInputElement) => {
    if (range.current && !range.current.disabled) range.current.focus();
    else box.blur();
  };
  return (
    <div class={"slider" + (sliderChanged(value, def) ? " changed" : "") + (disabled ? " disabled" : "")} title={title}>
      <label class="lbl" title={tip} onDblClick={reset}>
        {label}
      </label>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        aria-label={label}
        ref={range}
        onPointerDown={() => gesture.current.press()}
        onKeyDown={() => gesture.current.key()}
        onBlur={() => gesture.current.end()}
        onInput={(e) => onChange(Number((e.currentTarget as HTMLInputElement).value), gesture.current.movement(performance.now()))}
        onDblClick={reset}
      />
      <input
        class="val"
        type="text"
        inputMode="decimal"
        disabled={disabled}
        aria-label={label + " value"}
        value={typed ?? shown}
        onFocus={(e) => {
          cancelled.current = false;
          setTyped(shown);
          (e.currentTarget as HTMLInputElement).select();
        }}
        onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          // Enter takes the typed value, Escape drops it; either way the
          // focus goes to the slider beside the box (leaving the box is what
          // takes or drops it), so the keyboard goes on from there.
          if (e.key === "Enter") {
            e.preventDefault();
            leaveBox(e.currentTarget as HTMLInputElement);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            cancelled.current = true;
            leaveBox(e.currentTarget as HTMLInputElement);
          }
        }}
        onBlur={(e) => {
          const text = (e.currentTarget as HTMLInputElement).value;
          setTyped(null);
          if (cancelled.current) {
            cancelled.current = false;
            return;
          }
          const v = sliderTyped(text, min, max, parse);
          if (v !== null) onChange(v, false);
        }}
      />
    </div>
  );
}

// ---------------------------------------------------------------------------
// NumberField

export interface NumberFieldProps {
  value: number;
  onChange: NumberChange;
  title?: string;
  digits?: number;
  live?: boolean;
  step?: number;
  fix?: (v: number) => number;
  disabled?: boolean;
  label?: string;
  class?: string;
}

export function NumberField({ value, onChange, title, digits = 0, live = true, step = 1, fix, disabled, label, class: cls }: NumberFieldProps) {
  const b = numberFieldLogic(value, onChange, { live, step, digits, fix });
  return (
    <input
      type="text"
      inputMode="decimal"
      class={"num" + (cls ? " " + cls : "")}
      title={title}
      aria-label={label}
      disabled={disabled}
      value={b.value}
      onFocus={b.onFocus}
      onInput={b.onInput}
      onKeyDown={b.onKeyDown}
      onBlur={b.onBlur}
    />
  );
}

// ---------------------------------------------------------------------------
// Segmented, Row, Check

export interface SegOption<T> {
  value: T;
  label: ComponentChildren;
  title?: string;
  disabled?: boolean;
}

export function Segmented<T>({ value, options, onChange, pri }: { value: T | null; options: SegOption<T>[]; onChange: (v: T) => void; pri?: string }) {
  return (
    <div class="seg" data-pri={pri}>
      {options.map((o) => (
        <button
          type="button"
          class={o.value === value ? "on" : undefined}
          title={o.title}
          disabled={o.disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Row({ label, children, title, class: cls }: { label: ComponentChildren; children?: ComponentChildren; title?: string; class?: string }) {
  return (
    <div class={"row" + (cls ? " " + cls : "")} title={title}>
      <span class="lbl">{label}</span>
      <div class="grow">{children}</div>
    </div>
  );
}

export function Check({ label, value, onChange, title, disabled }: { label: string; value: boolean; onChange: (v: boolean) => void; title?: string; disabled?: boolean }) {
  return (
    <label class="check" title={title}>
      <input type="checkbox" checked={value} disabled={disabled} onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
      {label}
    </label>
  );
}

// ---------------------------------------------------------------------------
// SidePanel

const PANEL_KEY = "zentaril.panel.";

export function readPanelOpen(title: string, defaultOpen: boolean): boolean {
  try {
    const v = localStorage.getItem(PANEL_KEY + title);
    if (v === null) return defaultOpen;
    return v === "1";
  } catch {
    return defaultOpen;
  }
}

function writePanelOpen(title: string, open: boolean): void {
  try {
    localStorage.setItem(PANEL_KEY + title, open ? "1" : "0");
  } catch {
    // Folding still works until the page is loaded again.
  }
}

export interface SidePanelProps {
  title: string;
  children?: ComponentChildren;
  extra?: ComponentChildren;
  defaultOpen?: boolean;
  forceOpen?: boolean;
  // A form below the panel's controls. It turns off its own fields once the
  // back end stops, so that what only closes it stays live.
  form?: ComponentChildren;
}

// Once the back end stops, what the panel holds turns off, as it acts
// through the back end; folding the panel asks nothing of it and stays live.
export function SidePanel({ title, children, extra, form, defaultOpen = true, forceOpen = false }: SidePanelProps) {
  const [open, setOpen] = useState(() => readPanelOpen(title, defaultOpen));
  const shown = open || forceOpen;
  const flip = () => {
    const next = !open;
    setOpen(next);
    writePanelOpen(title, next);
  };
  return (
    <section class={"panel" + (shown ? "" : " closed")} data-panel={title}>
      <div class="head" onClick={flip}>
        <button
          type="button"
          class="panel-toggle"
          aria-expanded={shown}
          onClick={(e) => {
            e.stopPropagation();
            flip();
          }}
        >
          <span class="caret">▾</span>
          {title}
        </button>
        {extra !== undefined && extra !== null && (
          <span class="extra" onClick={(e) => e.stopPropagation()}>
            <BackendFields inline>{extra}</BackendFields>
          </span>
        )}
      </div>
      <div class="body">
        <BackendFields inline>{children}</BackendFields>
        {form}
      </div>
    </section>
  );
}

// ---------------------------------------------------------------------------
// The focus rule after pointer changes

let lastWasPointer = false;
if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", () => (lastWasPointer = true), true);
  window.addEventListener("mousedown", () => (lastWasPointer = true), true);
  window.addEventListener("keydown", () => (lastWasPointer = false), true);
}

// A select, check box or range changed with the pointer gives up the focus,
// so that single-key shortcuts keep working; changed by keyboard it keeps it.
export function blurAfterPointer(e: Event): void {
  const t = e.target as HTMLElement | null;
  if (!t || !lastWasPointer) return;
  const tag = t.tagName.toLowerCase();
  const type = (t.getAttribute("type") ?? "").toLowerCase();
  if (tag === "select" || (tag === "input" && (type === "checkbox" || type === "range"))) t.blur();
}
