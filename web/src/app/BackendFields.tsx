// The controls that act through the back end, grouped so that they all turn
// off at once when it stops: none of them could change the picture any more,
// and one that still looked live would show a choice the picture doesn't
// have.
//
// The group is a plain box that turns its controls off one by one, not a
// disabled <fieldset>: Chromium ends a range drag under way in a fieldset
// whenever a node is inserted where the fieldset lays it out (a row that a
// slider's own value shows, Frame ▸ Rotate's Fill color), so the slider
// stopped at its first step.

import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { mainStore } from "./mainStore";
import { useStore } from "./useStore";

const CONTROLS = "button, select, input, textarea";

// Turns off every control inside `box`. Once the back end has stopped it
// never comes back in this page, so nothing is turned on again.
function turnOff(box: HTMLElement): void {
  for (const el of box.querySelectorAll<HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(CONTROLS)) {
    if (!el.disabled) el.disabled = true;
  }
}

// `inline` leaves the group out of the layout, so that its controls stay
// items of the row or column they stand in.
export function BackendFields({ children, class: cls, inline }: { children: ComponentChildren; class?: string; inline?: boolean }) {
  const gone = useStore(mainStore, (s) => s.backendGone);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!gone || !el) return;
    turnOff(el);
    // Controls added afterwards, or turned on again by a later render of
    // their own state, are off as well.
    const watch = new MutationObserver(() => turnOff(el));
    watch.observe(el, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
    return () => watch.disconnect();
  }, [gone]);
  return (
    <div
      ref={box}
      role="group"
      aria-disabled={gone ? "true" : undefined}
      class={"backend-fields" + (inline ? " inline" : "") + (cls ? " " + cls : "")}
    >
      {children}
    </div>
  );
}
