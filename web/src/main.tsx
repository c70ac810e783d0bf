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
import "./tools/imageStamp";
import "./frame/frameTool";
import "./text/textTool";
import * as fillTools from "./tools/fill";
import * as gradient from "./tools/gradient";
import * as namedSelections from "./select/namedSelections";
import "./tools/ecmColours";
import "./chars/snapTool";
import "./sprites/spritesTool";
import "./select/selectTools";
import * as selection from "./select/selection";
import * as transform from "./select/transform";
import * as clipboard from "./select/clipboard";
import * as rotsprite from "./select/rotsprite";
import * as pieceOps from "./select/pieceOps";
import * as charModel from "./chars/charModel";
import * as spritePins from "./paint/spritePins";
import { FliSpriteModel, fliSpriteGrid } from "./paint/spriteModels";
import { overflowStats } from "./app/OptionsBar";
import { command } from "./commands/registry";
import { statusStats } from "./app/StatusBar";
import { SmoothPictureRenderer, smoothStats } from "./render/smoothRenderer";
import { traceStats } from "./overlays/trace";
import { framing } from "./frame/framing";
import { textState } from "./text/textTool";
import { crtStore } from "./crt/crtStore";
import { PreviewApp, previewAppStats } from "./preview/PreviewApp";
import { isPreviewWindow } from "./preview/popOut";
import { usePreview } from "./preview/previewStore";
import { stageStats } from "./preview/PreviewStage";
import { CrtRenderer, crtStats } from "./crt/CrtRenderer";
import { autosaveTick } from "./app/autosave";
import "./style/app.css";

// With `debug` in its query the page lets the browser tests and the canvas
// benchmark look inside: it can do nothing the page could not do anyway.
if (new URLSearchParams(location.search).has("debug")) {
  (window as any).__zentaril = {
    mainStore,
    pendingSettingsLabels,
    callBackend,
    autosaveTick,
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
    select: { selection, transform, clipboard, rotsprite, pieceOps, namedSelections },
    fillTools: { ...fillTools, gradient },
    command,
    crt: { crtStore, crtStats, CrtRenderer },
    preview: { usePreview, previewAppStats, stageStats },
    chars: charModel,
    sprites: { ...spritePins, FliSpriteModel, fliSpriteGrid },
    viewsStore,
    checks: { cleanUpStrays, findStrays, findStaircases },
    overlays: { SmoothPictureRenderer, smoothStats, traceStats, framing, textState },
  };
}

render(isPreviewWindow() ? <PreviewApp /> : <AppRoot />, document.getElementById("root")!);
