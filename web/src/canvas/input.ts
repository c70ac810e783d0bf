// The canvas's input: pointer presses, drags and hovers turned into picture
// pixel records for the tool in hand, panning (middle button, Space, the
// Hand), zooming (wheel, the Zoom), the compare slider, and the keys the
// canvas owns (Escape during a drag, Space, holding o for the conversion).

import { viewsStore } from "../app/viewsStore";
import { fixStrayAt } from "../checks/strays";
import { mainStore } from "../app/mainStore";
import { dismissToast } from "../app/toastStore";
import { canvasBus } from "./canvasBus";
import { currentTool, toolById, type Tool, type ToolPointer } from "./tools";
import { nextZoom, panAbout } from "./zoom";
import { deviceRatio, type ViewFit } from "./viewFit";

type Drag =
  | { kind: "tool"; tool: Tool; button: 0 | 2 }
  | { kind: "pan"; sx: number; sy: number; pan: [number, number] }
  | { kind: "slider" };

export interface InputHost {
  canvas: HTMLCanvasElement;
  fit: ViewFit;
  redraw: () => void;
  setCursor: (cursor: string) => void;
}

function isTypingTarget(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable || el.getAttribute("role") === "listbox";
}

function dialogOpen(): boolean {
  return document.querySelector(".modal-back") !== null;
}

// Listens on the canvas and the window; the returned function stops.
export function attachInput(host: InputHost): () => void {
  const { canvas, fit, redraw } = host;
  let drag: Drag | null = null;
  let space = false;
  let baseKey: string | null = null;
  let lastPointer: ToolPointer | null = null;
  const wheel = { sum: 0, at: 0 };

  const pointerRecord = (e: PointerEvent | MouseEvent, button: 0 | 2): ToolPointer | null => {
    const s = mainStore.getState();
    if (!s.pic) return null;
    const { css } = fit.geo(s, s.pic);
    const r = canvas.getBoundingClientRect();
    const fx = (e.clientX - r.left - css.ox) / css.sw;
    const fy = (e.clientY - r.top - css.oy) / css.sh;
    const x = Math.floor(fx);
    const y = Math.floor(fy);
    return {
      fx,
      fy,
      x,
      y,
      inside: x >= 0 && y >= 0 && x < s.pic.w && y < s.pic.h,
      button,
      shift: e.shiftKey,
      alt: e.altKey,
      ctrl: e.ctrlKey || e.metaKey,
    };
  };

  const zoomAt = (clientX: number, clientY: number, dir: number) => {
    const s = mainStore.getState();
    const r = canvas.getBoundingClientRect();
    const z2 = nextZoom(s.zoom, dir, deviceRatio());
    const k = z2 / s.zoom;
    const ax = clientX - r.left - r.width / 2;
    const ay = clientY - r.top - r.height / 2;
    s.set({ zoom: z2, pan: panAbout(s.pan, ax, ay, k), fit: false });
  };

  const sliderAt = (clientX: number) => {
    const s = mainStore.getState();
    const { css } = fit.geo(s, s.pic!);
    const r = canvas.getBoundingClientRect();
    s.set({ comparePos: Math.min(1, Math.max(0, (clientX - r.left - css.ox) / css.W)) });
  };

  const updateCursor = () => {
    const s = mainStore.getState();
    const tool = currentTool();
    let c = "crosshair";
    if (drag?.kind === "pan") c = "grabbing";
    else if (space || tool?.id === "hand") c = "grab";
    else if (s.view === "source") c = "move";
    else if (s.view !== "result") c = "default";
    else if (tool?.cursor) c = tool.cursor(lastPointer);
    host.setCursor(c);
  };

  const onDown = (e: PointerEvent) => {
    const s = mainStore.getState();
    if (!s.pic) return;
    canvas.setPointerCapture?.(e.pointerId);
    const tool = currentTool();
    const button: 0 | 2 = e.button === 2 ? 2 : 0;
    if (e.button === 1 || space || tool?.id === "hand") {
      drag = { kind: "pan", sx: e.clientX, sy: e.clientY, pan: s.pan };
      s.set({ fit: false });
    } else if (tool?.id === "zoom") {
      zoomAt(e.clientX, e.clientY, e.altKey || e.button === 2 ? -1 : 1);
    } else if (s.view === "compare") {
      sliderAt(e.clientX);
      drag = { kind: "slider" };
    } else if (s.view === "result" && tool && !tool.nav) {
      // Alt with a tool that picks colours takes the Eyedropper for the
      // whole drag, even when Alt is let go before the release.
      const picker = e.altKey && tool.altPicks ? toolById("picker") : undefined;
      const inHand = picker && picker.id === "picker" ? picker : tool;
      dismissToast();
      const p = pointerRecord(e, button)!;
      const views = viewsStore.getState();
      const plain = e.button === 0 && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey;
      if (plain && views.strays && views.clickFix && inHand.id !== "picker") {
        const { css } = fit.geo(s, s.pic);
        if (fixStrayAt(p.fx, p.fy, css.sw, css.sh)) {
          updateCursor();
          redraw();
          return;
        }
      }
      drag = { kind: "tool", tool: inHand, button };
      canvasBus.dragging = true;
      inHand.down?.(p, s.pic);
    }
    updateCursor();
    redraw();
  };

  const onMove = (e: PointerEvent) => {
    const s = mainStore.getState();
    if (!s.pic) return;
    if (drag?.kind === "pan") {
      s.set({ pan: [drag.pan[0] + e.clientX - drag.sx, drag.pan[1] + e.clientY - drag.sy] });
    } else if (drag?.kind === "slider") {
      sliderAt(e.clientX);
    } else {
      const p = pointerRecord(e, drag?.kind === "tool" ? drag.button : 0)!;
      lastPointer = p;
      const hover: [number, number] | null = p.inside ? [p.x, p.y] : null;
      if (!canvasBus.hover || !hover || hover[0] !== canvasBus.hover[0] || hover[1] !== canvasBus.hover[1]) {
        canvasBus.hover = hover;
      }
      window.dispatchEvent(new CustomEvent("zentaril-hover", { detail: hover }));
      if (s.view === "result") {
        if (drag?.kind === "tool") drag.tool.drag?.(p, s.pic);
        else currentTool()?.hover?.(p, s.pic);
      }
    }
    updateCursor();
    redraw();
  };

  const onUp = (e: PointerEvent) => {
    const s = mainStore.getState();
    const d = drag;
    drag = null;
    if (d?.kind === "tool") {
      canvasBus.dragging = false;
      if (s.pic) d.tool.up?.(pointerRecord(e, d.button)!, s.pic);
    }
    updateCursor();
    redraw();
  };

  const onLeave = () => {
    lastPointer = null;
    canvasBus.hover = null;
    window.dispatchEvent(new CustomEvent("zentaril-hover", { detail: null }));
    if (drag?.kind !== "tool") currentTool()?.hover?.(null, mainStore.getState().pic);
    redraw();
  };

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const now = performance.now();
    if (now - wheel.at > 250) wheel.sum = 0;
    wheel.at = now;
    wheel.sum += e.deltaMode === 1 ? e.deltaY * 33 : e.deltaY;
    if (Math.abs(wheel.sum) >= 50) {
      zoomAt(e.clientX, e.clientY, wheel.sum < 0 ? 1 : -1);
      wheel.sum = 0;
    }
  };

  const showBase = (on: boolean) => mainStore.getState().set({ showBase: on });

  const onKeyDown = (e: KeyboardEvent) => {
    if (isTypingTarget(e.target) || dialogOpen()) return;
    if (e.key === "Escape" && drag?.kind === "tool") {
      drag.tool.cancel?.();
      drag = null;
      canvasBus.dragging = false;
      e.preventDefault();
      e.stopImmediatePropagation();
      redraw();
      return;
    }
    if (e.code === "Space") {
      e.preventDefault();
      if (!space) {
        space = true;
        updateCursor();
      }
      return;
    }
    if ((e.key === "o" || e.key === "O") && !e.ctrlKey && !e.metaKey && !e.repeat && baseKey === null) {
      baseKey = e.code;
      showBase(true);
    }
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.code === "Space") {
      space = false;
      updateCursor();
    }
    if (baseKey !== null && e.code === baseKey) {
      baseKey = null;
      showBase(false);
    }
  };
  const onBlur = () => {
    space = false;
    if (baseKey !== null) {
      baseKey = null;
      showBase(false);
    }
    updateCursor();
  };
  const noMenu = (e: Event) => e.preventDefault();

  const onCanvas: [string, EventListener, AddEventListenerOptions?][] = [
    ["pointerdown", onDown as EventListener],
    ["pointermove", onMove as EventListener],
    ["pointerup", onUp as EventListener],
    ["pointercancel", onUp as EventListener],
    ["pointerleave", onLeave],
    ["wheel", onWheel as EventListener, { passive: false }],
    ["contextmenu", noMenu],
  ];
  const onWindow: [string, EventListener][] = [
    ["keydown", onKeyDown as EventListener],
    ["keyup", onKeyUp as EventListener],
    ["blur", onBlur],
  ];
  for (const [name, fn, opts] of onCanvas) canvas.addEventListener(name, fn, opts);
  for (const [name, fn] of onWindow) window.addEventListener(name, fn);
  return () => {
    for (const [name, fn] of onCanvas) canvas.removeEventListener(name, fn);
    for (const [name, fn] of onWindow) window.removeEventListener(name, fn);
  };
}
