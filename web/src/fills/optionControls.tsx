// Small controls of the options bar and the pop-overs: a stepper with − and
// + around a number field, a narrow number field, and the separator between
// groups.

import { NumberField } from "../panels/controls";

// Every stepper value goes through this: cyclic values wrap around the
// range; plain ones are clamped to it, where a value that is not a number
// becomes the minimum, and so does one that rounds to 0 unless 0 is a value
// the stepper means (a spacing).
export function stepperFix(v: number, min: number, max: number, cyclic = false, zeroOk = false): number {
  const r = Math.round(v);
  if (cyclic) {
    const n = max - min + 1;
    const at = Number.isFinite(r) ? r : 0;
    return min + ((((at - min) % n) + n) % n);
  }
  if (!Number.isFinite(r) || (r === 0 && !zeroOk)) return min;
  return Math.min(max, Math.max(min, r));
}

export interface StepperProps {
  value: number;
  min: number;
  max: number;
  onChange: (v: number) => void;
  title?: string;
  cyclic?: boolean;
  zeroOk?: boolean;
  // What the stepper steps, in a few words ("size"): the − and + buttons are
  // named by it for the screen reader ("Decrease size", "Increase size").
  name?: string;
}

// The accessible names of a stepper's two buttons.
export function stepperButtonNames(name?: string): [string, string] {
  return name ? [`Decrease ${name}`, `Increase ${name}`] : ["Decrease", "Increase"];
}

export function Stepper({ value, min, max, onChange, title, cyclic = false, zeroOk = false, name }: StepperProps) {
  const fix = (v: number) => stepperFix(v, min, max, cyclic, zeroOk);
  const [less, more] = stepperButtonNames(name);
  return (
    <span class="stepper" title={title}>
      <button type="button" onClick={() => onChange(fix(value - 1))} aria-label={less}>
        −
      </button>
      <NumberField value={fix(value)} live={false} fix={fix} onChange={(v) => onChange(v)} title={title} />
      <button type="button" onClick={() => onChange(fix(value + 1))} aria-label={more}>
        +
      </button>
    </span>
  );
}

export interface NumberInputProps {
  value: number;
  onChange: (v: number) => void;
  fix?: (v: number) => number;
  step?: number;
  title?: string;
}

export function NumberInput({ value, onChange, fix, step = 1, title }: NumberInputProps) {
  return <NumberField class="narrow" value={value} live={false} step={step} fix={fix} title={title} onChange={(v) => onChange(v)} />;
}

export function OptionSeparator() {
  return <span class="opt-sep" />;
}
