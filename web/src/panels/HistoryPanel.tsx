// The "History" panel: the undo history, oldest first, and the steps redo
// would bring back; a click goes to that point.

import { useEffect, useRef } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { SidePanel } from "./controls";

function goto(done: number): void {
  void mainStore.getState().apply("goto", { done });
}

export function HistoryPanel() {
  const doc = useStore(mainStore, (s) => s.doc);
  const list = useRef<HTMLDivElement>(null);
  const history = doc?.history ?? [];
  const applied = history.filter((h) => h.done).length;
  useEffect(() => {
    const el = list.current;
    const current = el?.querySelector<HTMLElement>(".current");
    if (!el || !current) return;
    // Just enough to show the current entry; nothing when it is visible.
    const top = current.offsetTop;
    const bottom = top + current.offsetHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  }, [history, applied]);
  if (!doc) return null;
  return (
    <SidePanel title="History">
      <div class="history" ref={list}>
        <button type="button" class={applied === 0 ? "current" : ""} title="Back to before the first step: every step undone, each one there to redo" onClick={() => goto(0)}>
          Start
        </button>
        {history.map((h, i) => {
          const cls = (h.done ? "" : "undone") + (i + 1 === applied ? " current" : "");
          return (
            <button type="button" class={cls.trim()} title={h.label} onClick={() => goto(i + 1)}>
              {h.label}
            </button>
          );
        })}
      </div>
    </SidePanel>
  );
}
