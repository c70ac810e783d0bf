// A button that opens a floating panel in the page's top layer, placed
// beside the button and kept there as its content changes size. Pop-overs
// opened inside one register with it, so a press inside an inner one keeps
// the outer one open; Escape closes the innermost first and gives the focus
// back to its button.

import type { ComponentChildren } from "preact";
import { createContext } from "preact";
import { useContext, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { topmostDialog } from "../app/Modal";
import { placePopover, type PopoverPlace } from "../tools/popoverPlacement";
import { closeInnermostPopover, pushPopover } from "./popoverStack";

interface PopoverNode {
  children: Set<PopoverNode>;
  contains: (t: Node) => boolean;
}

const ParentPopover = createContext<PopoverNode | null>(null);

export interface PopoverProps {
  label: ComponentChildren;
  title?: string;
  width?: number;
  class?: string;
  priority?: string;
  content: ComponentChildren | ((close: () => void) => ComponentChildren);
  disabled?: boolean;
}

const DEFAULT_WIDTH = 320;

export function Popover({ label, title, width, class: cls, priority, content, disabled }: PopoverProps) {
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <span class="pop-wrap" data-pri={priority}>
      <PopoverButton
        open={open}
        label={label}
        title={title}
        cls={cls}
        disabled={disabled}
        onToggle={() => setOpen(!open)}
        panel={open ? (button) => (
          <PopoverPanel button={button} width={width ?? DEFAULT_WIDTH} onClose={close}>
            {typeof content === "function" ? content(close) : content}
          </PopoverPanel>
        ) : null}
      />
    </span>
  );
}

function PopoverButton({
  open,
  label,
  title,
  cls,
  disabled,
  onToggle,
  panel,
}: {
  open: boolean;
  label: ComponentChildren;
  title?: string;
  cls?: string;
  disabled?: boolean;
  onToggle: () => void;
  panel: ((button: HTMLButtonElement) => ComponentChildren) | null;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const [ready, setReady] = useState(false);
  useLayoutEffect(() => setReady(true), []);
  return (
    <>
      <button
        ref={ref}
        type="button"
        class={"pop-btn" + (open ? " open" : "") + (cls ? " " + cls : "")}
        title={title}
        disabled={disabled}
        aria-expanded={open}
        onClick={onToggle}
      >
        {label}
        <span class="caret"> ▾</span>
      </button>
      {panel && ready && ref.current ? panel(ref.current) : null}
    </>
  );
}

function samePlace(a: PopoverPlace | null, b: PopoverPlace): boolean {
  return !!a && a.left === b.left && a.top === b.top && a.width === b.width && a.maxHeight === b.maxHeight;
}

function PopoverPanel({ button, width, onClose, children }: { button: HTMLButtonElement; width: number; onClose: () => void; children: ComponentChildren }) {
  const parent = useContext(ParentPopover);
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<PopoverPlace | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const node = useRef<PopoverNode>({
    children: new Set(),
    contains(t: Node) {
      if (panel.current && panel.current.contains(t)) return true;
      for (const c of this.children) if (c.contains(t)) return true;
      return false;
    },
  }).current;

  // Register with the pop-over this one was opened from, while open.
  useEffect(() => {
    if (!parent) return;
    parent.children.add(node);
    return () => void parent.children.delete(node);
  }, [parent]);

  // The top layer keeps the panel clear of any clipping box it sits in.
  useLayoutEffect(() => {
    const el = panel.current as (HTMLDivElement & { showPopover?: () => void; hidePopover?: () => void }) | null;
    if (el && typeof el.showPopover === "function") {
      try {
        el.showPopover();
      } catch {
        // Already shown, or the element left the document.
      }
    }
  }, []);

  // Placement: again whenever a child changes size or the window does.
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    let last: PopoverPlace | null = null;
    const placeNow = () => {
      const b = button.getBoundingClientRect();
      const full = el.scrollHeight + (el.offsetHeight - el.clientHeight);
      const p = placePopover(b, width, full, window.innerWidth, window.innerHeight);
      if (samePlace(last, p)) return;
      last = p;
      setPlace(p);
    };
    placeNow();
    window.addEventListener("resize", placeNow);
    let sizes: ResizeObserver | null = null;
    let kids: MutationObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      sizes = new ResizeObserver(placeNow);
      const observeAll = () => {
        sizes!.disconnect();
        for (const c of el.children) sizes!.observe(c);
      };
      observeAll();
      kids = new MutationObserver(() => {
        observeAll();
        placeNow();
      });
      kids.observe(el, { childList: true });
    }
    return () => {
      window.removeEventListener("resize", placeNow);
      sizes?.disconnect();
      kids?.disconnect();
    };
  }, [button, width]);

  // Closing: a press outside (and outside every inner pop-over and the own
  // button), or Escape when no modal dialog is open (the innermost open
  // pop-over goes, whichever panel's listener hears it first).
  useLayoutEffect(() => pushPopover({ close: () => closeRef.current(), button }), [button]);
  useEffect(() => {
    const onDown = (e: Event) => {
      const t = e.target as Node | null;
      if (!t || node.contains(t) || button.contains(t)) return;
      closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || topmostDialog()) return;
      if (!closeInnermostPopover()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [button]);

  const style = place
    ? { left: `${place.left}px`, top: `${place.top}px`, width: `${place.width}px`, maxHeight: `${place.maxHeight}px` }
    : { left: "0px", top: "0px", width: `${width}px`, visibility: "hidden" };
  return (
    <ParentPopover.Provider value={node}>
      <div ref={panel} class="popover" popover="manual" style={style}>
        {children}
      </div>
    </ParentPopover.Provider>
  );
}
