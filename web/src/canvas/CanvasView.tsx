// The canvas view: puts together the drawing, the input and the view fit of
// the canvas, and the marks laid over it (busy dot, drop zone, toasts).

import { CanvasChecksCard } from "../checks/ChecksCard";
import { viewsStore } from "../app/viewsStore";
import { useEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { ToastView } from "../app/ToastView";
import { useStore } from "../app/useStore";
import { canvasBus } from "./canvasBus";
import { CanvasDrawing } from "./drawing";
import { attachInput } from "./input";
import { toolsStore } from "./tools";
import { ViewFit } from "./viewFit";
import { advanceAnts } from "../select/selection";
import { deviceRatio } from "./viewFit";
import { autoZoomStep, currentPlacement, framing } from "../frame/framing";
import { frameRecordOf } from "../frame/frameGeometry";
import { CrtView } from "../crt/CrtView";

export { clashCellSize } from "./drawing";

const BUSY_TITLES = { picture: "Converting…", work: "Working…", waiting: "Waiting for the back end…" };

export function CanvasView() {
  const wrap = useRef<HTMLDivElement>(null);
  const cv = useRef<HTMLCanvasElement>(null);
  const view = useStore(mainStore, (s) => s.view);
  const busy = useStore(mainStore, (s) => s.busy);
  const busyWhy = useStore(mainStore, (s) => s.busyWhy);
  const [cursor, setCursor] = useState("crosshair");
  const [tooltip, setTooltip] = useState<string | null>(null);

  useEffect(() => {
    const canvas = cv.current!;
    const fit = new ViewFit(canvas);
    const drawing = new CanvasDrawing(canvas, fit);
    const redraw = drawing.redraw;
    canvasBus.redraw = redraw;

    // The Frame tool's automatic zoom runs again when the tool, the view,
    // the source size or the placement changes, and once more after a drag
    // or a wheel step has settled.
    let zoomKey = "";
    let zoomTimer: ReturnType<typeof setTimeout> | null = null;
    const frameZoom = (force = false) => {
      const s = mainStore.getState();
      const tool = toolsStore.getState().tool;
      if (tool !== "frame" || s.view !== "result" || !s.pic) {
        zoomKey = "";
        return;
      }
      const [cssW, cssH] = fit.scales();
      // The store hears of a view change before the canvas is shown again:
      // a hidden canvas has no size, and a zoom fitted to none is the
      // smallest. The canvas's resize on showing runs this again.
      if (!cssW || !cssH) {
        zoomKey = "";
        return;
      }
      const key = `${tool}|${s.view}|${s.sourceSize?.join("x")}|${currentPlacement(s, frameRecordOf(s.pic)).join(",")}`;
      if (key === zoomKey && !force) return;
      zoomKey = key;
      const change = autoZoomStep(s, fit.geo(s, s.pic).css, cssW, cssH, deviceRatio());
      if (change) s.set(change);
      if (zoomTimer !== null) clearTimeout(zoomTimer);
      zoomTimer = framing.drag || performance.now() - framing.wheelAt < 800 ? setTimeout(() => frameZoom(true), 850) : null;
    };
    const unsubMain = mainStore.subscribe((s, prev) => {
      drawing.watchCompare(s);
      if (ViewFit.fitInputsChanged(s, prev)) fit.applyFit();
      if (s.view !== prev.view) setTooltip(null);
      frameZoom();
      redraw();
    });
    const unsubTools = toolsStore.subscribe(() => {
      frameZoom();
      redraw();
    });
    const unsubViews = viewsStore.subscribe(redraw);
    // The canvas is hidden while the CRT view shows: the fit and the Frame
    // tool's zoom it missed then are taken up once it has its size back.
    const unobserve = fit.observe(wrap.current!, () => {
      fit.applyFit();
      frameZoom();
      redraw();
    });
    const detach = attachInput({ canvas, fit, redraw, setCursor, setTooltip });
    fit.applyFit();
    redraw();
    // The selection's outline marches while something is selected.
    const ants = setInterval(() => {
      const sel = toolsStore.getState().sel;
      if (!sel.mask && !sel.float) return;
      advanceAnts();
      redraw();
    }, 150);

    return () => {
      clearInterval(ants);
      if (zoomTimer !== null) clearTimeout(zoomTimer);
      canvasBus.redraw = () => undefined;
      unsubMain();
      unsubTools();
      unsubViews();
      unobserve();
      detach();
      drawing.stop();
    };
  }, []);

  return (
    <div class="canvas-wrap" ref={wrap} style={{ cursor }} title={tooltip ?? undefined}>
      <canvas ref={cv} class="picture" style={view === "crt" ? { display: "none" } : undefined} />
      {view === "crt" && <CrtView />}
      <div class={"busy-dot" + (busy ? " on" : "")} title={BUSY_TITLES[busyWhy]} role="status" aria-label={busy ? BUSY_TITLES[busyWhy] : undefined} />
      <CanvasChecksCard />
      <ToastView />
    </div>
  );
}
