// The top row of the window: the mark and name, the six menus, the
// document's name and, when the page draws its own frame, the window
// buttons. The menus work fully from the keyboard: F10, a lone Alt on
// Windows, Alt + the menu's first letter, and the arrows.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { topmostDialog } from "../app/Modal";
import { macLabels, isMac } from "../app/keyNames";
import { useStore } from "../app/useStore";
import { rgbCss } from "../panels/controls";
import { isEnabled, labelOf, whyOf } from "../commands/registry";
import { isSubmenu, menus, submenuState, documentName, type MenuItem, type MenuRow, type Submenu } from "./menus";
import { WindowControls, useOwnFrame, useWindowFocus } from "./WindowControls";

const isWindows = typeof navigator !== "undefined" && /Windows/.test(navigator.userAgent);

// Where a submenu goes beside its row: to the right, else to the left, else
// below or above the row.
export function placeSubmenu(
  row: { left: number; right: number; top: number; bottom: number },
  w: number,
  h: number,
  winW: number,
  winH: number,
): { left: number; top: number; maxHeight?: number } {
  const clampTop = (t: number) => Math.max(4, Math.min(winH - 4 - h, t));
  if (row.right + 3 + w <= winW - 4) return { left: row.right + 3, top: clampTop(row.top - 5) };
  const leftSide = row.left - 3 - w;
  if (leftSide >= 4) return { left: leftSide, top: clampTop(row.top - 5) };
  const left = Math.max(4, Math.min(winW - 4 - w, row.left + 24));
  const below = winH - 4 - row.bottom - 2;
  const above = row.top - 6;
  if (h <= below || below >= above) return { left, top: row.bottom + 2, maxHeight: below };
  const height = Math.min(h, above);
  return { left, top: row.top - 2 - height, maxHeight: above };
}

function keyLabel(c: MenuRow): string {
  const k = isMac && c.macKeys ? c.macKeys : c.keys;
  return k ? macLabels(k) : "";
}

interface Open {
  menu: number;
  sub: number | null;
}

function rowsOf(list: HTMLElement | null): HTMLElement[] {
  if (!list) return [];
  return [...list.querySelectorAll<HTMLElement>(":scope > .menu-item")].filter((r) => r.getAttribute("aria-disabled") !== "true");
}

function SubmenuList({ items, anchor, focusFirst, onChoose, onEnter }: {
  items: MenuItem[];
  anchor: HTMLElement;
  focusFirst: boolean;
  onChoose: (c: MenuRow) => void;
  onEnter: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight?: number } | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const el = ref.current;
      if (!el) return;
      el.style.maxHeight = "";
      const r = anchor.getBoundingClientRect();
      setPlace(placeSubmenu(r, el.offsetWidth, el.scrollHeight, window.innerWidth, window.innerHeight));
    };
    measure();
    const parent = anchor.closest(".menu-pop");
    window.addEventListener("resize", measure);
    parent?.addEventListener("scroll", measure);
    return () => {
      window.removeEventListener("resize", measure);
      parent?.removeEventListener("scroll", measure);
    };
  }, [anchor]);
  useEffect(() => {
    if (place && focusFirst) rowsOf(ref.current)[0]?.focus();
  }, [place !== null]);
  return (
    <div
      ref={ref}
      class="menu-pop menu-sub"
      role="menu"
      onMouseEnter={onEnter}
      style={{
        position: "fixed",
        visibility: place ? "visible" : "hidden",
        left: (place?.left ?? 0) + "px",
        top: (place?.top ?? 0) + "px",
        ...(place?.maxHeight !== undefined ? { maxHeight: place.maxHeight + "px", overflowY: "auto" } : {}),
      }}
    >
      {items.map((it) => (it === "-" ? <div class="menu-sep" /> : isSubmenu(it) ? null : <CommandRow c={it} onChoose={onChoose} />))}
    </div>
  );
}

function CommandRow({ c, onChoose, onHover }: { c: MenuRow; onChoose: (c: MenuRow) => void; onHover?: () => void }) {
  const on = isEnabled(c);
  const why = whyOf(c);
  return (
    <div
      class="menu-item"
      role="menuitem"
      tabIndex={-1}
      data-id={c.id}
      aria-disabled={on ? undefined : "true"}
      title={why ? macLabels(why) : undefined}
      onMouseEnter={onHover}
      onClick={() => on && onChoose(c)}
    >
      <span class="check">{c.checked?.() ? "✓" : ""}</span>
      <span class="label">{labelOf(c)}</span>
      {c.note && <span class="note">{"\u200e" + c.note + "\u200e"}</span>}
      <span class="keys">{keyLabel(c)}</span>
    </div>
  );
}

export function MenuBar() {
  const doc = useStore(mainStore, (s) => s.doc);
  const palette = useStore(mainStore, (s) => s.pic?.palette ?? null);
  useStore(mainStore, (s) => s.pic);
  const own = useOwnFrame();
  const focused = useWindowFocus();
  const [open, setOpen] = useState<Open | null>(null);
  const [subFocus, setSubFocus] = useState(false);
  const bar = useRef<HTMLDivElement>(null);
  const openRef = useRef(open);
  openRef.current = open;
  const subTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const subAnchor = useRef<HTMLElement | null>(null);

  const clearTimer = () => {
    if (subTimer.current !== null) clearTimeout(subTimer.current);
    subTimer.current = null;
  };
  const buttons = () => [...(bar.current?.querySelectorAll<HTMLElement>(".menu > button") ?? [])];
  const listOf = (sub: boolean) => bar.current?.querySelector<HTMLElement>(sub ? ".menu-sub" : ".menu.open > .menu-pop") ?? null;

  const close = (blur = false) => {
    clearTimer();
    setOpen(null);
    if (blur && bar.current?.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
  };
  const openMenu = (menu: number, focusFirst: boolean) => {
    clearTimer();
    setSubFocus(false);
    setOpen({ menu, sub: null });
    buttons()[menu]?.focus({ preventScroll: true });
    if (focusFirst) requestAnimationFrame(() => rowsOf(listOf(false))[0]?.focus());
  };
  const openSub = (index: number, focusFirst: boolean) => {
    clearTimer();
    setSubFocus(focusFirst);
    setOpen((o) => (o ? { ...o, sub: index } : o));
  };
  const choose = (c: MenuRow) => {
    close(true);
    void Promise.resolve(c.run()).catch((e) => mainStore.getState().say(String(e?.message ?? e), "error"));
  };

  useEffect(() => {
    let altAlone = false;
    let pointerHeld = false;
    const onDown = (e: KeyboardEvent) => {
      const o = openRef.current;
      if (e.key === "Alt") altAlone = !e.ctrlKey && !e.shiftKey && !e.metaKey && !pointerHeld;
      else altAlone = false;
      const toggleBar = () => {
        if (topmostDialog()) return;
        if (o || bar.current?.contains(document.activeElement)) close(true);
        else buttons()[0]?.focus({ preventScroll: true });
      };
      if (e.key === "F10" && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
        e.preventDefault();
        e.stopImmediatePropagation();
        toggleBar();
        return;
      }
      if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.repeat && !topmostDialog()) {
        const m = /^Key([A-Z])$/.exec(e.code);
        const at = m ? menus.findIndex((x) => x.name[0] === m[1]) : -1;
        if (at >= 0) {
          e.preventDefault();
          e.stopImmediatePropagation();
          openMenu(at, true);
          return;
        }
      }
      if (o) {
        if (["Shift", "Control", "Alt", "Meta"].includes(e.key)) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        const active = document.activeElement as HTMLElement | null;
        const subList = listOf(true);
        const inSub = !!subList && !!active && subList.contains(active);
        if (e.key === "Enter" || e.key === " ") {
          if (active?.classList.contains("menu-item")) active.click();
          return;
        }
        if ((e.key === "Escape" || e.key === "ArrowLeft") && o.sub !== null) {
          setOpen({ ...o, sub: null });
          subAnchor.current?.focus();
          return;
        }
        if (e.key === "Escape") {
          close(false);
          buttons()[o.menu]?.focus();
          return;
        }
        if (e.key === "ArrowUp" || e.key === "ArrowDown") {
          if (!inSub && o.sub !== null) setOpen({ ...o, sub: null });
          const rows = rowsOf(inSub ? subList : listOf(false));
          if (rows.length === 0) return;
          const at = active ? rows.indexOf(active) : -1;
          const d = e.key === "ArrowDown" ? 1 : -1;
          const next = at < 0 ? (d > 0 ? 0 : rows.length - 1) : (at + d + rows.length) % rows.length;
          rows[next].focus();
          return;
        }
        // Home and End go to the first and last row of the list the focus is in.
        if (e.key === "Home" || e.key === "End") {
          if (!inSub && o.sub !== null) setOpen({ ...o, sub: null });
          const rows = rowsOf(inSub ? subList : listOf(false));
          if (rows.length > 0) rows[e.key === "Home" ? 0 : rows.length - 1].focus();
          return;
        }
        if (e.key === "ArrowRight" && active?.classList.contains("has-sub") && active.getAttribute("aria-disabled") !== "true") {
          if (active.dataset.enter === "1") {
            subAnchor.current = active;
            openSub(Number(active.dataset.index), true);
          }
          return;
        }
        if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
          const n = menus.length;
          openMenu((o.menu + (e.key === "ArrowRight" ? 1 : -1) + n) % n, true);
          return;
        }
        close(false);
        return;
      }
      const btns = buttons();
      const at = btns.indexOf(document.activeElement as HTMLElement);
      if (at >= 0) {
        if (["Shift", "Control", "Alt", "Meta", "Tab"].includes(e.key)) return;
        const opens = e.key === "ArrowDown" || e.key === "Enter" || e.key === " ";
        const moves = e.key === "ArrowLeft" || e.key === "ArrowRight";
        // Any other key leaves the bar and still does what it does there
        // (Ctrl+Z, a tool's key): the menu closed by Escape keeps the focus
        // on its button, and the user's next key must not be lost.
        if (!opens && !moves) {
          (document.activeElement as HTMLElement).blur();
          // Escape only leaves the bar: it does not also reach the tools.
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopImmediatePropagation();
          }
          return;
        }
        e.preventDefault();
        e.stopImmediatePropagation();
        if (opens) openMenu(at, true);
        else {
          const n = btns.length;
          btns[(at + (e.key === "ArrowRight" ? 1 : -1) + n) % n].focus();
        }
      }
    };
    const onUp = (e: KeyboardEvent) => {
      if (e.key === "Alt" && altAlone && isWindows && !topmostDialog()) {
        e.preventDefault();
        if (openRef.current || bar.current?.contains(document.activeElement)) close(true);
        else buttons()[0]?.focus({ preventScroll: true });
      }
      altAlone = false;
    };
    const onMouse = (e: MouseEvent) => {
      const inBar = !!bar.current && bar.current.contains(e.target as Node);
      if (!inBar) {
        if (e.type === "mousedown" && openRef.current) close(false);
        pointerHeld = e.type === "mousedown";
      } else if (e.type === "mousedown" && openRef.current) {
        const t = e.target as HTMLElement;
        if (!t.closest(".menu") && !t.closest(".win-ctl")) close(false);
      }
      if (e.type === "mouseup") pointerHeld = false;
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("mousedown", onMouse, true);
    window.addEventListener("mouseup", onMouse, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("mousedown", onMouse, true);
      window.removeEventListener("mouseup", onMouse, true);
    };
  }, []);

  const name = documentName(doc);
  const brand = [2, 5, 6, 7].map((i) => (palette ? rgbCss(palette[i]) : "#888"));
  const drag = own ? { "data-drag-region": "" } : {};
  const deep = own ? { "data-drag-region": "deep" } : {};

  const hoverRow = (index: number | null, sub: Submenu | null, st?: { off: boolean }, el?: HTMLElement) => {
    const o = openRef.current;
    if (!o) return;
    clearTimer();
    if (sub && st && !st.off) {
      if (o.sub === index) return;
      subTimer.current = setTimeout(() => {
        subAnchor.current = el ?? null;
        openSub(index!, false);
      }, o.sub !== null ? 300 : 120);
    } else if (o.sub !== null) {
      subTimer.current = setTimeout(() => setOpen((x) => (x ? { ...x, sub: null } : x)), 300);
    }
  };

  return (
    <div class={"menubar" + (own && !focused ? " inactive" : "")} ref={bar} {...drag}>
      <span class="brand" {...deep}>
        <span class="brand-mark" {...deep}>
          {brand.map((c) => (
            <i style={{ background: c }} {...deep} />
          ))}
        </span>
        Zentaril
      </span>
      {menus.map((m, mi) => {
        const isOpen = open?.menu === mi;
        return (
          <div class={"menu" + (isOpen ? " open" : "")}>
            <button
              type="button"
              aria-haspopup="menu"
              aria-expanded={isOpen ? "true" : "false"}
              onMouseDown={(e) => {
                e.preventDefault();
                if (isOpen) close(false);
                else openMenu(mi, false);
              }}
              onMouseEnter={() => {
                if (openRef.current && openRef.current.menu !== mi) openMenu(mi, false);
              }}
              onClick={(e) => {
                // A click from the keyboard; a mouse click was a mouse-down.
                if (e.detail !== 0) return;
                if (isOpen) close(false);
                else openMenu(mi, true);
              }}
            >
              {m.name}
            </button>
            {isOpen && (
              <div class="menu-pop" role="menu">
                {m.items.map((it, ii) => {
                  if (it === "-") return <div class="menu-sep" />;
                  if (!isSubmenu(it)) return <CommandRow c={it} onChoose={choose} onHover={() => hoverRow(null, null)} />;
                  const items = it.items();
                  const st = submenuState(it, items);
                  const subOpen = open?.sub === ii;
                  const checked = it.radio ? items.find((x) => x !== "-" && !isSubmenu(x) && x.checked?.()) : undefined;
                  return (
                    <>
                      <div
                        class={"menu-item has-sub" + (subOpen ? " sub-open" : "")}
                        role="menuitem"
                        tabIndex={-1}
                        data-index={ii}
                        data-enter={st.enterable ? "1" : "0"}
                        aria-haspopup="menu"
                        aria-disabled={st.off ? "true" : undefined}
                        title={st.why ? macLabels(st.why) : undefined}
                        onMouseEnter={(e) => hoverRow(ii, it, st, e.currentTarget as HTMLElement)}
                        onClick={(e) => {
                          if (st.off) return;
                          const keyboard = e.detail === 0;
                          if (keyboard && !st.enterable) return;
                          subAnchor.current = e.currentTarget as HTMLElement;
                          openSub(ii, keyboard);
                        }}
                      >
                        <span class="check" />
                        <span class="label">{it.label}</span>
                        <span class="keys">{checked && checked !== "-" && !isSubmenu(checked) ? labelOf(checked) : ""}</span>
                        <span class="arrow">▸</span>
                      </div>
                      {subOpen && subAnchor.current && (
                        <SubmenuList items={items} anchor={subAnchor.current} focusFirst={subFocus} onChoose={choose} onEnter={clearTimer} />
                      )}
                    </>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
      <span class="doc-title" title={doc?.path ?? name} {...deep}>
        {name}
        {doc?.dirty && (
          <span class="dirty" title="Unsaved changes" {...deep}>
            {" •"}
          </span>
        )}
      </span>
      <span class="menubar-fill" {...drag} />
      {own && <WindowControls onPress={() => close(false)} />}
    </div>
  );
}
