// The one modal frame of every dialog: a backdrop, the keyboard kept inside,
// the focus handed back when it closes.

import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// The dialog's focusable elements that have a box on the screen.
export function focusableIn(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.getAttribute("tabindex") === "-1") return false;
    return el.getClientRects().length > 0;
  });
}

// The topmost dialog: the "modal" inside the last backdrop, or the backdrop
// itself when it holds none.
export function topmostDialog(): HTMLElement | null {
  const backs = document.querySelectorAll<HTMLElement>(".modal-back");
  if (backs.length === 0) return null;
  const back = backs[backs.length - 1];
  return back.querySelector<HTMLElement>(".modal") ?? back;
}

// Keeps Tab and Shift+Tab inside the topmost dialog. Returns true when it
// took the key over (the ordinary move was stopped).
export function trapTab(e: KeyboardEvent): boolean {
  const box = topmostDialog();
  if (!box || e.key !== "Tab") return false;
  const list = focusableIn(box);
  const active = document.activeElement as HTMLElement | null;
  if (list.length === 0) {
    e.preventDefault();
    box.focus({ preventScroll: true });
    return true;
  }
  const at = active ? list.indexOf(active) : -1;
  if (at >= 0 && (e.shiftKey ? at > 0 : at < list.length - 1)) return false;
  e.preventDefault();
  let target: HTMLElement;
  if (at < 0) target = e.shiftKey ? list[list.length - 1] : list[0];
  else target = e.shiftKey ? list[list.length - 1] : list[0];
  target.focus({ preventScroll: true });
  return true;
}

export interface ModalProps {
  label: string;
  onClose: () => void;
  className?: string;
  style?: Record<string, string | number>;
  role?: string;
  esc?: boolean;
  ready?: boolean;
  children?: ComponentChildren;
  onBackdrop?: () => void;
}

export function Modal({ label, onClose, className, style, role = "dialog", esc = true, ready = true, children, onBackdrop }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // Remember who had the focus, and give it back when the dialog goes.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    return () => {
      if (!before || before === document.body || !before.isConnected) return;
      // This dialog may still be in the document while it goes: the
      // topmost remaining dialog is the last backdrop that isn't its own.
      const own = box.current;
      const backs = [...document.querySelectorAll<HTMLElement>(".modal-back")].filter((b) => !own || !b.contains(own));
      const back = backs[backs.length - 1];
      const remaining = back ? (back.querySelector<HTMLElement>(".modal") ?? back) : null;
      if (!remaining || remaining.contains(before)) before.focus({ preventScroll: true });
    };
  }, []);

  // The focus moves in the commit that puts the dialog in the document, so
  // a key pressed the moment it shows (Enter on Close) is the dialog's.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (el.contains(document.activeElement) && document.activeElement !== el) return;
    if (!ready) {
      el.focus({ preventScroll: true });
      return;
    }
    const marked = el.querySelector<HTMLElement>("[data-autofocus]");
    const first = marked ?? focusableIn(el)[0] ?? el;
    first.focus({ preventScroll: true });
  }, [ready]);

  // Listening from the moment the dialog is in the document, before it is
  // painted: an Escape pressed as it shows is its own, not the page's
  // behind it.
  useLayoutEffect(() => {
    if (!esc) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const el = box.current;
      if (!el || topmostDialog() !== el) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [esc]);

  return (
    <div
      class="modal-back"
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        (onBackdrop ?? onClose)();
      }}
    >
      <div class="modal-drag" data-drag-region="" onMouseDown={(e) => e.stopPropagation()} />
      <div
        ref={box}
        class={"modal" + (className ? " " + className : "")}
        style={style}
        role={role as any}
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onMouseDown={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

// A dialog that a page event opens ("zentaril-export", "zentaril-about",
// ...): whether it is open, and the function that closes it.
export function useEventOpen(event: string): [boolean, () => void] {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(event, show);
    return () => window.removeEventListener(event, show);
  }, [event]);
  return [open, () => setOpen(false)];
}
