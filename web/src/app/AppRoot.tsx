// The page's top component in the main window: starts the page, lays out its
// parts, runs the autosave timer and keeps the focus inside open dialogs.

import { useEffect, useState } from "preact/hooks";
import { CanvasView } from "../canvas/CanvasView";
import { zoomLabel } from "../canvas/zoom";
import { toolsStore, toolById } from "../canvas/tools";
import { Toolbar } from "../canvas/Toolbar";
import { installToolKeys } from "../canvas/toolKeys";
import { mainStore } from "./mainStore";
import { QuestionDialog } from "./QuestionDialog";
import { trapTab, topmostDialog } from "./Modal";
import { callBackend, enqueue } from "./transport";
import { isAppMode } from "./shell";
import { useStore } from "./useStore";
import { WindowButtons } from "./WindowButtons";
import { NewPictureDialog } from "../panels/NewPictureDialog";
import { SideColumn, SideShowButton } from "../panels/SideColumn";
import { sideStore } from "../panels/sideStore";

export const AUTOSAVE_MS = 30_000;

// A text area, or an input that takes typing.
export function isTextField(tag: string, type?: string | null): boolean {
  const t = tag.toLowerCase();
  if (t === "textarea") return true;
  if (t !== "input") return false;
  return !["checkbox", "radio", "range", "button", "submit", "color", "file"].includes((type ?? "text").toLowerCase());
}

const query = typeof location !== "undefined" ? new URLSearchParams(location.search) : new URLSearchParams();
// The page draws its own window frame in the desktop window (which has no
// native decorations) and, when asked with `winctl`, in a browser.
export const ownFrame = isAppMode() || query.has("winctl");

function MenuBar() {
  const doc = useStore(mainStore, (s) => s.doc);
  const title = doc ? (doc.path ?? doc.source?.name ?? "Untitled") : "";
  return (
    <div class="menubar" data-drag-region="">
      <span class="brand">Zentaril</span>
      <span class="title">{title}</span>
      <span class="menubar-fill" />
      {ownFrame && <WindowButtons />}
    </div>
  );
}

function OptionsBar() {
  const tool = useStore(toolsStore, (s) => s.tool);
  const t = toolById(tool);
  return (
    <div class="optionsbar">
      <span class="tool-name">{t?.name ?? ""}</span>
      <span class="opt-sep" />
      <span class="hint">{t?.tip ?? ""}</span>
    </div>
  );
}

function StatusBar() {
  const message = useStore(mainStore, (s) => s.message);
  const zoom = useStore(mainStore, (s) => s.zoom);
  const pic = useStore(mainStore, (s) => s.pic);
  return (
    <div class="statusbar">
      {pic && (
        <span class="item">
          {pic.w} × {pic.h}
        </span>
      )}
      {pic && <span class="item">{zoomLabel(zoom)}</span>}
      <span class={"msg" + (message ? " " + message.kind : "")} title={message?.text}>
        {message?.text ?? ""}
      </span>
    </div>
  );
}

function RenderError() {
  const err = useStore(mainStore, (s) => s.renderError);
  return err ? <div class="render-error">{err}</div> : null;
}

export function StartFailure({ message }: { message: string }) {
  return (
    <div class="empty-state start-failure">
      <div class="empty-card">
        <h2>Zentaril couldn't start</h2>
        <p class="failure">{message}</p>
        {!isAppMode() && (
          <p class="hint">
            In a browser the page needs its back end: start <code>zentaril-server</code> first and open the address it
            prints (it carries the port and the start-up token).
          </p>
        )}
      </div>
    </div>
  );
}

export function AppRoot() {
  const [failure, setFailure] = useState<string | null>(null);
  const sidePanels = useStore(sideStore, (s) => s.sidePanels);

  useEffect(() => {
    let live = true;
    mainStore
      .getState()
      .boot()
      .catch((e: unknown) => {
        if (live) setFailure(e instanceof Error ? e.message || String(e) : String(e));
      });

    // Autosave: while the document is dirty, a crash-recovery copy every
    // 30 seconds, straight to the back end; failures are silent and the
    // next tick tries again.
    const autosave = setInterval(() => {
      if (mainStore.getState().doc?.dirty) enqueue(() => callBackend("autosave")).catch(() => undefined);
    }, AUTOSAVE_MS);

    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Tab" && topmostDialog()) trapTab(e);
    };
    window.addEventListener("keydown", onKey);
    const stopToolKeys = installToolKeys();

    const onMenu = (e: MouseEvent) => {
      const t = e.target as HTMLElement | null;
      if (!t || !isTextField(t.tagName, t.getAttribute("type"))) e.preventDefault();
    };
    if (isAppMode()) window.addEventListener("contextmenu", onMenu);

    return () => {
      live = false;
      clearInterval(autosave);
      window.removeEventListener("keydown", onKey);
      stopToolKeys();
      window.removeEventListener("contextmenu", onMenu);
    };
  }, []);

  if (failure !== null) return <StartFailure message={failure} />;

  return (
    <div class={"app" + (ownFrame ? " own-frame" : "") + (sidePanels ? "" : " side-hidden")}>
      <MenuBar />
      <OptionsBar />
      <Toolbar />
      <div class="canvas-area">
        <CanvasView />
        <RenderError />
        <SideShowButton />
      </div>
      <SideColumn />
      <StatusBar />
      <NewPictureDialog />
      <QuestionDialog />
    </div>
  );
}
