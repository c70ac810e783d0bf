// The few controls every panel, pop-over and dialog builds its settings
// from: a slider with a value box, a number field, segmented buttons, a
// labelled row, the folding panel, and the rule that hands the keyboard back
// after a change made with the pointer.

import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef, useState } from "preact/hooks";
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

// What the slider's value box makes of a committed text: nothing when it is
// empty, the number read (passed through `parse`) when it lies in the range,
// else the sentence that says why it can't be taken and what can.
export type SliderTyped = { value: number } | { refused: string } | null;

export function sliderTyped(
  text: string,
  min: number,
  max: number,
  parse?: (v: number) => number,
  label = "The value",
  format: (v: number) => string = (v) => String(v),
): SliderTyped {
  let t = text.trim();
  if (t === "") return null;
  // The unit the box shows around the number ("×", "°", "%", "≤ ") may be
  // typed with it.
  const around = /^([^\d.-]*)[-\d.]+(.*)$/.exec(format(max));
  if (around) {
    const [head, tail] = [around[1].trim(), around[2].trim()];
    if (head && t.startsWith(head)) t = t.slice(head.length).trim();
    if (tail && t.endsWith(tail)) t = t.slice(0, -tail.length).trim();
  }
  const range = `${format(min)} to ${format(max)}`;
  const read = Number(t);
  if (!Number.isFinite(read)) return { refused: `"${t}" isn't a number: ${label} takes ${range}.` };
  const v = parse ? parse(read) : read;
  // A tiny share of the range past an end is that end: the box shows values
  // rounded, and typing the end it shows must be taken.
  const slack = (max - min) * 1e-9;
  if (!Number.isFinite(v) || v < min - slack || v > max + slack) return { refused: `${t} is out of range: ${label} takes ${range}.` };
  return { value: Math.min(max, Math.max(min, v)) };
}

export function Slider({ label, value, min, max, step = 0.01, def, format, parse, onChange, title, disabled }: SliderProps) {
  const [typed, setTyped] = useState<string | null>(null);
  // The sentence of a typed value that couldn't be taken; the box stays
  // marked and keeps the text until the value is typed again or changes.
  const [refused, setRefused] = useState<{ text: string; why: string; value: number } | null>(null);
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
  const show = format ?? ((v: number) => String(Math.round(v * 100) / 100));
  const shown = show(value);
  // A change of the value from elsewhere (the knob, Undo) answers the
  // refused text: the box shows the value again.
  const standing = refused !== null && refused.value === value ? refused : null;
  useEffect(() => {
    if (refused !== null && refused.value !== value) setRefused(null);
  }, [value]);
  const tip = def !== undefined ? (title ? title + "\n" : "") + "Double-click to reset" : title;
  const reset = () => {
    gesture.current.end();
    if (def !== undefined && !disabled) onChange(def, false);
  };
  const leaveBox = (box: HTMLInputElement) => {
    if (range.current && !range.current.disabled) range.current.focus();
    else box.blur();
  };
  // Takes the box's text; false when it was refused.
  const take = (text: string): boolean => {
    // The value shown, left as it was, is no new value.
    if (text === shown) {
      setRefused(null);
      return true;
    }
    const r = sliderTyped(text, min, max, parse, label, show);
    if (r === null) {
      setRefused(null);
      return true;
    }
    if ("refused" in r) {
      setRefused({ text: text.trim(), why: r.refused, value });
      return false;
    }
    setRefused(null);
    onChange(r.value, false);
    return true;
  };
  const sentenceId = useId();
  const sentence = standing ? sentenceId : undefined;
  return (
    <>
      <div class={"slider" + (sliderChanged(value, def) ? " changed" : "") + (disabled ? " disabled" : "") + (standing ? " refused" : "")} title={title}>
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
          onKeyDown={(e) => {
            // Undo and Redo keep the focus on the slider now: what they bring
            // back is no gesture to fold the next key press into.
            if (e.ctrlKey || e.metaKey) gesture.current.end();
            else gesture.current.key();
          }}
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
          aria-invalid={standing ? "true" : undefined}
          aria-describedby={sentence}
          value={typed ?? standing?.text ?? shown}
          onMouseDown={(e) => {
            // A press into the box takes the whole value, as a tab into it
            // does: WebKitGTK otherwise puts the caret where the press was
            // once the focus has selected the text, and what is typed then
            // lands inside the old value.
            const box = e.currentTarget as HTMLInputElement;
            if (e.button !== 0 || document.activeElement === box) return;
            e.preventDefault();
            box.focus();
          }}
          onFocus={(e) => {
            cancelled.current = false;
            setTyped(standing?.text ?? shown);
            (e.currentTarget as HTMLInputElement).select();
          }}
          onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            // Enter takes the typed value and Escape drops it; the focus then
            // goes to the slider beside the box, so the keyboard goes on from
            // there. A value that can't be taken keeps the focus in the box,
            // selected, to be typed again.
            const box = e.currentTarget as HTMLInputElement;
            if (e.key === "Enter") {
              e.preventDefault();
              if (take(box.value)) {
                cancelled.current = true;
                setTyped(null);
                leaveBox(box);
              } else {
                setTyped(box.value);
                box.select();
              }
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              cancelled.current = true;
              setRefused(null);
              leaveBox(box);
            }
          }}
          onBlur={(e) => {
            const text = (e.currentTarget as HTMLInputElement).value;
            setTyped(null);
            if (cancelled.current) {
              cancelled.current = false;
              return;
            }
            take(text);
          }}
        />
      </div>
      {standing && (
        <div class="slider-refused" id={sentence} role="alert">
          {standing.why}
        </div>
      )}
    </>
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

// A check box or range changed with the pointer gives up the focus, so that
// single-key shortcuts keep working; changed by keyboard it keeps it. A
// select keeps it either way: the keys that choose in its open list never
// reach the page, so a choice made with them looks like the click that
// opened the list, and the page's own keys reach it from a select anyway.
export function blurAfterPointer(e: Event): void {
  const t = e.target as HTMLElement | null;
  if (!t || !lastWasPointer) return;
  const tag = t.tagName.toLowerCase();
  const type = (t.getAttribute("type") ?? "").toLowerCase();
  if (tag === "input" && (type === "checkbox" || type === "range")) t.blur();
}
