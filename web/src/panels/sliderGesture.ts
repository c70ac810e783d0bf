// Which of a slider's changes begin an undo step and which carry on the
// step their gesture began. A drag (from the press to the release) is one
// step; so is a run of key presses with less than `KEY_RUN_MS` between
// them, as when an arrow key is held down, while a press after a pause
// begins a step of its own. The first change of every gesture begins one,
// so a new drag never folds into the step of an earlier drag or of a typed
// value.

// The longest pause between two key presses of one run.
export const KEY_RUN_MS = 1000;

export class SliderGesture {
  private pressed = false;
  private sentInPress = false;
  private lastKey: number | null = null;

  // A pointer press on the slider: a drag begins, and a run of keys ends.
  press(): void {
    this.pressed = true;
    this.sentInPress = false;
    this.lastKey = null;
  }

  // A key pressed on the slider: what moves now is the keyboard's.
  key(): void {
    this.pressed = false;
    this.sentInPress = false;
  }

  // A movement of the value, at `now` (ms): true when it carries on the
  // gesture's step, false when it begins one.
  movement(now: number): boolean {
    if (this.pressed) {
      const carries = this.sentInPress;
      this.sentInPress = true;
      return carries;
    }
    const carries = this.lastKey !== null && now - this.lastKey < KEY_RUN_MS;
    this.lastKey = now;
    return carries;
  }

  // The slider's release (its change event): it carries on the gesture when
  // the gesture moved the value; the drag ends.
  release(): boolean {
    if (this.pressed) {
      const carries = this.sentInPress;
      this.pressed = false;
      this.sentInPress = false;
      return carries;
    }
    return this.lastKey !== null;
  }

  // The slider lost the focus, or its value was set another way: the next
  // change begins a step.
  end(): void {
    this.pressed = false;
    this.sentInPress = false;
    this.lastKey = null;
  }
}
