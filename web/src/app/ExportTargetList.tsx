// The Export dialog's list of targets: a list box as the keyboard pattern
// has it (the arrow keys, Home and End move the choice, which the focus
// follows and aria-selected marks; a click chooses, a double click or Enter
// exports), grouped by kind, and the memory of the last target exported
// for each format.

import { useLayoutEffect, useRef } from "preact/hooks";
import type { ExportTarget } from "./ExportDialog";

export const LAST_TARGET_KEY = "zentaril.exportTarget";

function lastTargets(): Record<string, string> {
  try {
    const v = JSON.parse(localStorage.getItem(LAST_TARGET_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// The target the dialog opens on: the last one exported in this format
// while the picture still has it, else the first.
export function openingTarget(format: string | undefined, targets: ExportTarget[]): string | null {
  const last = format ? lastTargets()[format] : undefined;
  if (last && targets.some((t) => t.id === last)) return last;
  return targets[0]?.id ?? null;
}

export function rememberTarget(format: string | undefined, target: string): void {
  if (!format) return;
  try {
    localStorage.setItem(LAST_TARGET_KEY, JSON.stringify({ ...lastTargets(), [format]: target }));
  } catch {
    // Not kept: the next dialog opens on its first target.
  }
}

export interface TargetGroup {
  kind: string;
  title: string;
  rows: ExportTarget[];
}

const MOVES: Record<string, (at: number, n: number) => number> = {
  ArrowDown: (at, n) => Math.min(n - 1, at + 1),
  ArrowUp: (at) => Math.max(0, at - 1),
  Home: () => 0,
  End: (_at, n) => n - 1,
};

export function ExportTargetList({
  groups,
  selected,
  onSelect,
  onChoose,
  listRef,
  onScroll,
  more,
}: {
  groups: TargetGroup[];
  selected: string | null;
  onSelect: (id: string) => void;
  onChoose: (id: string) => void;
  listRef: { current: HTMLDivElement | null };
  onScroll: () => void;
  more: boolean;
}) {
  const order = groups.flatMap((g) => g.rows.map((t) => t.id));
  const focusNext = useRef(false);
  // The chosen row stays in view, and takes the focus when a key moved it.
  useLayoutEffect(() => {
    const el = listRef.current?.querySelector<HTMLElement>(`[role="option"][aria-selected="true"]`);
    if (!el) return;
    if (focusNext.current) el.focus({ preventScroll: true });
    focusNext.current = false;
    el.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  return (
    <div
      class={"export-list" + (more ? " more-below" : "")}
      ref={listRef}
      role="listbox"
      aria-label="Export as"
      onScroll={onScroll}
      onKeyDown={(e) => {
        const move = MOVES[e.key];
        if (e.key === "Enter" && selected) {
          e.preventDefault();
          onChoose(selected);
          return;
        }
        if (!move || e.altKey || e.ctrlKey || e.metaKey || order.length === 0) return;
        // The list itself would scroll with these keys, away from the row
        // they choose.
        e.preventDefault();
        const at = selected ? order.indexOf(selected) : -1;
        const next = order[move(Math.max(0, at), order.length)];
        focusNext.current = true;
        if (next === selected) {
          listRef.current?.querySelector<HTMLElement>(`[aria-selected="true"]`)?.focus({ preventScroll: true });
          return;
        }
        onSelect(next);
      }}
    >
      {groups.map((g) => (
        <div role="group" aria-labelledby={`export-group-${g.kind}`}>
          <div class="group-title" id={`export-group-${g.kind}`} role="presentation">
            {g.title}
          </div>
          {g.rows.map((t) => (
            <div
              role="option"
              aria-selected={t.id === selected ? "true" : "false"}
              tabIndex={t.id === selected ? 0 : -1}
              class={"export-option" + (t.id === selected ? " on" : "")}
              data-id={t.id}
              data-autofocus={t.id === selected ? "" : undefined}
              onClick={() => onSelect(t.id)}
              onDblClick={() => onChoose(t.id)}
            >
              <b>{t.name}</b> <span class="ext">.{t.ext}</span>
              <span class="sum">{t.description}</span>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
