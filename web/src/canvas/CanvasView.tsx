// The canvas view: the picture of the last render drawn crisp, its overlays,
// and the pointer, wheel and key input that pans, zooms and hands presses to
// the tool in hand.

import { useEffect, useRef, useState } from "preact/hooks";
import { mainStore, formatInfo, type MainState } from "../app/mainStore";
import { callBackend } from "../app/transport";
import { dismissToast } from "../app/toastStore";
import { ToastView } from "../app/ToastView";
import { useStore } from "../app/useStore";
import type { PictureRecord } from "../app/types";
import { canvasBus } from "./canvasBus";
import { PictureRaster, ScaledCopy, canvasStats } from "./raster";
import { currentTool, toolById, toolsStore, type Tool, type ToolPointer } from "./tools";
import { aspectFactor, fitZoom, geometry, nextZoom, panAbout, type CanvasGeometry } from "./zoom";

type Drag =
  | { kind: "tool"; tool: Tool; button: 0 | 2 }
  | { kind: "pan"; sx: number; sy: number; pan: [number, number] }
  | { kind: "slider" };

// The cell size of the clash outlines.
export function clashCellSize(format: string | undefined): [number, number] {
  const info = formatInfo(format);
  const c = info?.cells;
  if (c && c.kind !== "none" && c.cw && c.ch) return [c.cw, c.ch];
  if (format === "sprites") return [12, 21];
  return [8, 8];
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

export function CanvasView() {
  const wrap = useRef<HTMLDivElement>(null);
  const cv = useRef<HTMLCanvasElement>(null);
  const view = useStore(mainStore, (s) => s.view);
  const busy = useStore(mainStore, (s) => s.busy);
  const dropping = useStore(mainStore, (s) => s.dropping);
  const [cursor, setCursor] = useState("crosshair");

  useEffect(() => {
    const canvas = cv.current!;
    const area = wrap.current!;
    const raster = new PictureRaster();
    const scaled = new ScaledCopy();
    let backing: [number, number] | null = null;
    let frameQueued = 0;
    let drag: Drag | null = null;
    let space = false;
    let baseKey: string | null = null;
    let lastPointer: ToolPointer | null = null;
    let wheel = { sum: 0, at: 0 };
    let compare: { bitmap: ImageBitmap | HTMLCanvasElement; pic: PictureRecord } | null = null;
    let compareFor: PictureRecord | null = null;
    let lastView = mainStore.getState().view;
    let antsTimer: ReturnType<typeof setInterval> | null = null;

    const ratio = () => window.devicePixelRatio || 1;

    const scales = (): [number, number, number, number] => {
      const r = canvas.getBoundingClientRect();
      const cssW = r.width;
      const cssH = r.height;
      let sx = canvas.width / cssW;
      let sy = canvas.height / cssH;
      if (!cssW || !cssH || !isFinite(sx) || !isFinite(sy)) sx = sy = ratio();
      return [cssW, cssH, sx, sy];
    };

    const aspectOf = (s: MainState) => aspectFactor(s.doc?.settings?.frame?.aspect);

    const geo = (s: MainState, pic: PictureRecord) => {
      const [cssW, cssH, sx, sy] = scales();
      return geometry(pic, s.zoom, s.pan, aspectOf(s), cssW, cssH, sx, sy);
    };

    const sizeBacking = () => {
      const r = canvas.getBoundingClientRect();
      const dpr = ratio();
      let w = Math.round(r.width * dpr);
      let h = Math.round(r.height * dpr);
      if (backing && Math.abs(backing[0] - r.width * dpr) <= 2 && Math.abs(backing[1] - r.height * dpr) <= 2) {
        [w, h] = backing;
      }
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
    };

    const draw = () => {
      frameQueued = 0;
      const t0 = performance.now();
      sizeBacking();
      const g = canvas.getContext("2d");
      if (!g) return;
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, canvas.width, canvas.height);
      const s = mainStore.getState();
      const pic = s.pic;
      if (!pic || s.view === "crt" || canvas.width === 0 || canvas.height === 0) return;
      const [cssW, cssH, sx, sy] = scales();
      const { device: d, css } = geo(s, pic);

      if (s.view === "source") {
        drawSource(g, s, css, sx, sy);
        return;
      }

      const rebuilt = raster.update({
        pic,
        showBase: s.showBase,
        preview: canvasBus.preview && !canvasBus.sketch ? canvasBus.preview : null,
        pieceMap: null,
        spriteless: null,
        version: canvasBus.version,
      });
      if (rebuilt) {
        window.dispatchEvent(
          new CustomEvent("zentaril-frame", {
            detail: s.showBase ? null : { canvas: raster.canvas, version: raster.counter },
          }),
        );
      }
      canvasBus.center = [Math.floor((cssW / 2 - css.ox) / css.sw), Math.floor((cssH / 2 - css.oy) / css.sh)];

      g.fillStyle = "#000";
      g.fillRect(d.ox, d.oy, pic.w * d.dx, pic.h * d.dy);
      const whole = Number.isInteger(d.dx) && Number.isInteger(d.dy) && d.dx >= 1 && d.dy >= 1;
      if (whole) {
        g.imageSmoothingEnabled = false;
        g.drawImage(raster.canvas!, d.ox, d.oy, pic.w * d.dx, pic.h * d.dy);
      } else {
        scaled.draw(g, raster.canvas!, raster.counter, pic.w, pic.h, d, canvas.width, canvas.height);
      }
      if (s.view === "result" && !s.showBase && pic.sketch) drawSketch(g, pic, d);

      g.setTransform(sx, 0, 0, sy, 0, 0);
      if (s.view === "compare") drawCompare(g, s, css, pic);

      // Overlays, in CSS pixels.
      if (s.grid && css.sw >= 5 && css.sh >= 5) {
        g.save();
        g.strokeStyle = "rgba(255,255,255,.12)";
        g.lineWidth = 1;
        g.beginPath();
        for (let x = 0; x <= pic.w; x++) {
          const X = Math.round(css.ox + x * css.sw) + 0.5;
          g.moveTo(X, css.oy);
          g.lineTo(X, css.oy + css.H);
        }
        for (let y = 0; y <= pic.h; y++) {
          const Y = Math.round(css.oy + y * css.sh) + 0.5;
          g.moveTo(css.ox, Y);
          g.lineTo(css.ox + css.W, Y);
        }
        g.stroke();
        g.restore();
      }
      if (s.cells) drawCells(g, s, css, pic);
      if (pic.clash.length > 0) {
        const [cw, ch] = clashCellSize(s.doc?.settings?.format);
        g.save();
        g.strokeStyle = "#ff5050";
        g.lineWidth = Math.max(1, Math.min(2, css.sw / 3));
        for (const c of pic.clash) {
          g.strokeRect(
            css.ox + c.cx * cw * css.sw + 0.5,
            css.oy + c.cy * ch * css.sh + 0.5,
            cw * css.sw - 1,
            ch * css.sh - 1,
          );
        }
        g.restore();
      }
      const tool = currentTool();
      if (s.view === "result" && tool?.overlay) tool.overlay(g, css, pic);
      const flash = canvasBus.flash;
      if (flash && performance.now() < flash.until) {
        g.fillStyle = "rgba(255,40,40,.85)";
        const fw = Math.max(1, css.sw);
        const fh = Math.max(1, css.sh);
        for (const i of flash.idx) {
          const x = i % pic.w;
          const y = Math.floor(i / pic.w);
          g.fillRect(css.ox + x * css.sw, css.oy + y * css.sh, fw, fh);
        }
      }
      g.strokeStyle = "rgba(255,255,255,.18)";
      g.lineWidth = 1;
      g.strokeRect(css.ox - 0.5, css.oy - 0.5, css.W + 1, css.H + 1);
      const band = pic.frame?.band ?? 0;
      if (band > 0) drawBand(g, css, band);
      canvasStats.frames += 1;
      canvasStats.device = { ...d, backingW: canvas.width, backingH: canvas.height };
      canvasStats.lastFrameMs = performance.now() - t0;
    };

    // The sketch plane as an image, made again only for a new picture record.
    let sketchFor: PictureRecord | null = null;
    let sketchImage: HTMLCanvasElement | null = null;
    const drawSketch = (g: CanvasRenderingContext2D, pic: PictureRecord, d: { dx: number; dy: number; ox: number; oy: number }) => {
      if (sketchFor !== pic || !sketchImage) {
        sketchFor = pic;
        sketchImage = sketchImage ?? document.createElement("canvas");
        sketchImage.width = pic.w;
        sketchImage.height = pic.h;
        sketchImage.getContext("2d")!.putImageData(new ImageData(new Uint8ClampedArray(pic.sketch!), pic.w, pic.h), 0, 0);
      }
      g.imageSmoothingEnabled = false;
      g.drawImage(sketchImage, d.ox, d.oy, pic.w * d.dx, pic.h * d.dy);
    };

    const drawSource = (g: CanvasRenderingContext2D, s: MainState, css: CanvasGeometry, sx: number, sy: number) => {
      g.setTransform(sx, 0, 0, sy, 0, 0);
      g.fillStyle = "#000";
      g.fillRect(css.ox, css.oy, css.W, css.H);
      const img = s.sourceImage;
      if (img) {
        const k = Math.min(css.W / img.width, css.H / img.height);
        const w = img.width * k;
        const h = img.height * k;
        g.imageSmoothingEnabled = true;
        g.drawImage(img as CanvasImageSource, css.ox + (css.W - w) / 2, css.oy + (css.H - h) / 2, w, h);
      }
      g.strokeStyle = "rgba(255,255,255,.18)";
      g.strokeRect(css.ox - 0.5, css.oy - 0.5, css.W + 1, css.H + 1);
    };

    const drawCompare = (g: CanvasRenderingContext2D, s: MainState, css: CanvasGeometry, pic: PictureRecord) => {
      if (!compare) return;
      const split = css.ox + css.W * s.comparePos;
      g.save();
      g.beginPath();
      g.rect(css.ox, css.oy, split - css.ox, css.H);
      g.clip();
      g.imageSmoothingEnabled = true;
      g.drawImage(compare.bitmap as CanvasImageSource, css.ox, css.oy, css.W, css.H);
      g.restore();
      g.fillStyle = "#fff";
      g.fillRect(split - 1, css.oy - 8, 2, css.H + 16);
      g.font = "12px system-ui";
      g.fillStyle = "rgba(0,0,0,.6)";
      g.fillRect(css.ox + 6, css.oy + 6, 54, 18);
      g.fillRect(css.ox + css.W - 60, css.oy + 6, 54, 18);
      g.fillStyle = "#fff";
      g.fillText("Source", css.ox + 12, css.oy + 19);
      g.fillText("Result", css.ox + css.W - 54, css.oy + 19);
      void pic;
    };

    // Cell lines of the format's cells; the full format guides draw over
    // these once they exist.
    const drawCells = (g: CanvasRenderingContext2D, s: MainState, css: CanvasGeometry, pic: PictureRecord) => {
      const [cw, ch] = clashCellSize(s.doc?.settings?.format);
      g.save();
      g.strokeStyle = "rgba(124,140,255,.35)";
      g.lineWidth = 1;
      g.beginPath();
      for (let x = 0; x <= pic.w; x += cw) {
        const X = Math.round(css.ox + x * css.sw) + 0.5;
        g.moveTo(X, css.oy);
        g.lineTo(X, css.oy + css.H);
      }
      for (let y = 0; y <= pic.h; y += ch) {
        const Y = Math.round(css.oy + y * css.sh) + 0.5;
        g.moveTo(css.ox, Y);
        g.lineTo(css.ox + css.W, Y);
      }
      g.stroke();
      g.restore();
    };

    const drawBand = (g: CanvasRenderingContext2D, css: CanvasGeometry, band: number) => {
      const w = band * css.sw;
      g.save();
      g.beginPath();
      g.rect(css.ox - w, css.oy, w, css.H);
      g.clip();
      g.strokeStyle = "rgba(255,255,255,.14)";
      g.beginPath();
      for (let k = -css.H; k < w + css.H; k += 6) {
        g.moveTo(css.ox - w + k, css.oy);
        g.lineTo(css.ox - w + k - css.H, css.oy + css.H);
      }
      g.stroke();
      g.restore();
    };

    const redraw = () => {
      if (!frameQueued) frameQueued = requestAnimationFrame(draw);
    };
    canvasBus.redraw = redraw;

    // Fit: while on, the canvas sets the zoom and pan itself, for the
    // picture together with its FLI band.
    const applyFit = () => {
      const s = mainStore.getState();
      if (!s.fit || !s.pic) return;
      const band = s.pic.frame?.band ?? 0;
      const a = aspectOf(s);
      const [cssW, cssH] = scales();
      if (!cssW || !cssH) return;
      const z = fitZoom({ w: s.pic.w + band, h: s.pic.h, px: s.pic.px }, cssW, cssH, a, ratio());
      const pan: [number, number] = [(band * s.pic.px[0] * a * z) / 2, 0];
      if (z !== s.zoom || pan[0] !== s.pan[0] || pan[1] !== s.pan[1]) s.set({ zoom: z, pan });
    };

    const fetchCompare = (pic: PictureRecord) => {
      compareFor = pic;
      callBackend("framed_preview").then(
        async (r) => {
          const w = r.json.w as number;
          const h = r.json.h as number;
          const data = new Uint8ClampedArray(w * h * 4);
          data.set(r.bytes.subarray(0, w * h * 4));
          const img = new ImageData(data, w, h);
          let bitmap: ImageBitmap | HTMLCanvasElement;
          if (typeof createImageBitmap === "function") bitmap = await createImageBitmap(img);
          else {
            const c = document.createElement("canvas");
            c.width = w;
            c.height = h;
            c.getContext("2d")!.putImageData(img, 0, 0);
            bitmap = c;
          }
          compare = { bitmap, pic };
          redraw();
        },
        () => undefined,
      );
    };

    const unsubMain = mainStore.subscribe((s, prev) => {
      if (s.view === "compare" && s.pic && (s.pic !== compareFor || lastView !== "compare")) fetchCompare(s.pic);
      lastView = s.view;
      if (
        s.fit !== prev.fit ||
        s.pic !== prev.pic ||
        s.viewport !== prev.viewport ||
        s.pan !== prev.pan ||
        s.doc?.settings?.frame?.aspect !== prev.doc?.settings?.frame?.aspect
      ) {
        applyFit();
      }
      redraw();
    });
    const unsubTools = toolsStore.subscribe(redraw);

    // The backing store takes the exact device-pixel size the layout reports
    // when it has one, so that whole zoom steps stay whole on the screen.
    const ro = new ResizeObserver((entries) => {
      for (const e of entries) {
        const dev = (e as any).devicePixelContentBoxSize?.[0];
        backing = dev ? [dev.inlineSize, dev.blockSize] : null;
      }
      redraw();
    });
    try {
      ro.observe(canvas, { box: "device-pixel-content-box" } as ResizeObserverOptions);
    } catch {
      ro.observe(canvas);
    }
    const roArea = new ResizeObserver(() => {
      const r = area.getBoundingClientRect();
      mainStore.getState().set({ viewport: [Math.round(r.width), Math.round(r.height)] });
    });
    roArea.observe(area);

    antsTimer = null;

    const pointerRecord = (e: PointerEvent | MouseEvent, button: 0 | 2): ToolPointer | null => {
      const s = mainStore.getState();
      if (!s.pic) return null;
      const { css } = geo(s, s.pic);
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
      const z2 = nextZoom(s.zoom, dir, ratio());
      const k = z2 / s.zoom;
      const ax = clientX - r.left - r.width / 2;
      const ay = clientY - r.top - r.height / 2;
      s.set({ zoom: z2, pan: panAbout(s.pan, ax, ay, k), fit: false });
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
      setCursor(c);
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
        const { css } = geo(s, s.pic);
        const r = canvas.getBoundingClientRect();
        s.set({ comparePos: Math.min(1, Math.max(0, (e.clientX - r.left - css.ox) / css.W)) });
        drag = { kind: "slider" };
      } else if (s.view === "result" && tool && !tool.nav) {
        // Alt with a tool that picks colours takes the Eyedropper for the
        // whole drag, even when Alt is let go before the release.
        const picker = e.altKey && tool.altPicks ? toolById("picker") : undefined;
        const inHand = picker && picker.id === "picker" ? picker : tool;
        dismissToast();
        const p = pointerRecord(e, button)!;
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
        const { css } = geo(s, s.pic);
        const r = canvas.getBoundingClientRect();
        s.set({ comparePos: Math.min(1, Math.max(0, (e.clientX - r.left - css.ox) / css.W)) });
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
        mainStore.getState().set({ showBase: true });
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.code === "Space") {
        space = false;
        updateCursor();
      }
      if (baseKey !== null && e.code === baseKey) {
        baseKey = null;
        mainStore.getState().set({ showBase: false });
      }
    };
    const onBlur = () => {
      space = false;
      if (baseKey !== null) {
        baseKey = null;
        mainStore.getState().set({ showBase: false });
      }
      updateCursor();
    };
    const noMenu = (e: Event) => e.preventDefault();

    canvas.addEventListener("pointerdown", onDown);
    canvas.addEventListener("pointermove", onMove);
    canvas.addEventListener("pointerup", onUp);
    canvas.addEventListener("pointercancel", onUp);
    canvas.addEventListener("pointerleave", onLeave);
    canvas.addEventListener("wheel", onWheel, { passive: false });
    canvas.addEventListener("contextmenu", noMenu);
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", onBlur);
    applyFit();
    redraw();

    return () => {
      canvasBus.redraw = () => undefined;
      unsubMain();
      unsubTools();
      ro.disconnect();
      roArea.disconnect();
      if (antsTimer) clearInterval(antsTimer);
      if (frameQueued) cancelAnimationFrame(frameQueued);
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointercancel", onUp);
      canvas.removeEventListener("pointerleave", onLeave);
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("contextmenu", noMenu);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", onBlur);
    };
  }, []);

  return (
    <div class="canvas-wrap" ref={wrap} style={{ cursor }}>
      <canvas ref={cv} class="picture" style={view === "crt" ? { display: "none" } : undefined} />
      <div class={"busy-dot" + (busy ? " on" : "")} title="Converting…" />
      {dropping && <div class="dropzone">Drop a picture to convert it</div>}
      <ToastView />
    </div>
  );
}
