// The controls that act through the back end, grouped so that they all turn
// off at once when it stops: none of them could change the picture any more,
// and one that still looked live would show a choice the picture doesn't
// have.

import type { ComponentChildren } from "preact";
import { mainStore } from "./mainStore";
import { useStore } from "./useStore";

// `inline` leaves the group out of the layout, so that its controls stay
// items of the row or column they stand in.
export function BackendFields({ children, class: cls, inline }: { children: ComponentChildren; class?: string; inline?: boolean }) {
  const gone = useStore(mainStore, (s) => s.backendGone);
  return (
    <fieldset class={"backend-fields" + (inline ? " inline" : "") + (cls ? " " + cls : "")} disabled={gone}>
      {children}
    </fieldset>
  );
}
