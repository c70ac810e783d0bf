import { render } from "preact";
import { AppRoot } from "./app/AppRoot";
import { mainStore, pendingSettingsLabels } from "./app/mainStore";
import { callBackend } from "./app/transport";
import { canvasBus } from "./canvas/canvasBus";
import { canvasStats } from "./canvas/raster";
import { registerTool, toolsStore } from "./canvas/tools";
import "./style/app.css";

// With `debug` in its query the page lets the browser tests and the canvas
// benchmark look inside: it can do nothing the page could not do anyway.
if (new URLSearchParams(location.search).has("debug")) {
  (window as any).__zentaril = { mainStore, pendingSettingsLabels, callBackend, canvasStats, canvasBus, registerTool, toolsStore };
}

render(<AppRoot />, document.getElementById("root")!);
