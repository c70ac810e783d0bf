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

export { clashCellSize } from "./drawing";

export function CanvasView() {
  const wrap = useRef<HTMLDivElement>(null);
  const cv = useRef<HTMLCanvasElement>(null);
  const view = useStore(mainStore, (s) => s.view);
  const busy = useStore(mainStore, (s) => s.busy);
  const [cursor, setCursor] = useState("crosshair");

  useEffect(() => {
    const canvas = cv.current!;
    const fit = new ViewFit(canvas);
    const drawing = new CanvasDrawing(canvas, fit);
    const redraw = drawing.redraw;
    canvasBus.redraw = redraw;

    const unsubMain = mainStore.subscribe((s, prev) => {
      drawing.watchCompare(s);
      if (ViewFit.fitInputsChanged(s, prev)) fit.applyFit();
      redraw();
    });
    const unsubTools = toolsStore.subscribe(redraw);
    const unsubViews = viewsStore.subscribe(redraw);
    const unobserve = fit.observe(wrap.current!, redraw);
    const detach = attachInput({ canvas, fit, redraw, setCursor });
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
    <div class="canvas-wrap" ref={wrap} style={{ cursor }}>
      <canvas ref={cv} class="picture" style={view === "crt" ? { display: "none" } : undefined} />
      <div class={"busy-dot" + (busy ? " on" : "")} title="Converting…" />
      <CanvasChecksCard />
      <ToastView />
    </div>
  );
}
