import { h, render } from "preact";
import { AppRoot } from "./app/AppRoot";
import { mainStore, pendingSettingsLabels } from "./app/mainStore";
import { callBackend, enqueue } from "./app/transport";
import { canvasBus } from "./canvas/canvasBus";
import { canvasStats } from "./canvas/raster";
import { registerTool, toolsStore } from "./canvas/tools";
import { CellGuard, cellLimits } from "./paint/cellRules";
import { PaintEngine } from "./paint/paintEngine";
import { viewsStore } from "./app/viewsStore";
import { findStaircases } from "./checks/staircases";
import { cleanUpStrays, findStrays } from "./checks/strays";
import { GENERATORS, mapThroughRamp } from "./fills/gen/generatedField";
import { backendRequest, ditherLocally, ditherOnBackend, ditherStats } from "./paint/dither";
import { curvePixels, polygonPixels } from "./paint/shapeGeometry";
import { pixelLine } from "./paint/pixelLine";
import { toastStore } from "./app/toastStore";
import { fillColorAt, gradientEnds } from "./fills/fillStyle";
import { setStrokeGeometry, strokeEnd, strokeMove, strokeStart } from "./tools/stroke";
import "./tools/pencil";
import "./tools/shapes";
import "./tools/ecmColours";
import "./select/selectTools";
import * as selection from "./select/selection";
import * as transform from "./select/transform";
import * as clipboard from "./select/clipboard";
import * as rotsprite from "./select/rotsprite";
import * as pieceOps from "./select/pieceOps";
import { overflowStats } from "./app/OptionsBar";
import { statusStats } from "./app/StatusBar";
import "./style/app.css";

// With `debug` in its query the page lets the browser tests and the canvas
// benchmark look inside: it can do nothing the page could not do anyway.
if (new URLSearchParams(location.search).has("debug")) {
  (window as any).__zentaril = {
    mainStore,
    pendingSettingsLabels,
    callBackend,
    enqueue,
    canvasStats,
    canvasBus,
    registerTool,
    toolsStore,
    toastStore,
    paint: { PaintEngine, CellGuard, cellLimits },
    h,
    overflowStats,
    statusStats,
    fills: { fillColorAt, gradientEnds, gen: { GENERATORS, mapThroughRamp } },
    stroke: { strokeStart, strokeMove, strokeEnd, setStrokeGeometry },
    dither: { ditherLocally, ditherOnBackend, backendRequest, ditherStats },
    shapes: { curvePixels, polygonPixels, pixelLine },
    select: { selection, transform, clipboard, rotsprite, pieceOps },
    viewsStore,
    checks: { cleanUpStrays, findStrays, findStaircases },
  };
}

render(<AppRoot />, document.getElementById("root")!);
