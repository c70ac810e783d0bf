// The page's top component in the main window: starts the page, lays out its
// parts, runs the autosave timer, installs the one key handler and the file
// drops, and offers unsaved work of an earlier run once start-up is done.

import { useEffect, useState } from "preact/hooks";
import { CanvasView } from "../canvas/CanvasView";
import { Toolbar } from "../canvas/Toolbar";
import { mainStore } from "./mainStore";
import { QuestionDialog } from "./QuestionDialog";
import { GrowShrinkDialog } from "../select/GrowShrinkDialog";
import { AUTOSAVE_MS, autosaveTick } from "./autosave";
import { isAppMode } from "./shell";
import { useStore } from "./useStore";
import { NewPictureDialog } from "../panels/NewPictureDialog";
import { SideColumn, SideShowButton } from "../panels/SideColumn";
import { sideStore } from "../panels/sideStore";
import { installKeys } from "../commands/installKeys";
import { focusKind } from "../commands/keys";
import { MenuBar } from "../menus/MenuBar";
import { useOwnFrame } from "../menus/WindowControls";
import { OptionsBar } from "./OptionsBar";
import { StatusBar } from "./StatusBar";
import { ExportDialog } from "./ExportDialog";
import { PreferencesDialog } from "../prefs/PreferencesDialog";
import { PreviewPanel } from "../preview/PreviewPanel";
import { closePopOut } from "../preview/popOut";
import { browserDrops, nativeDrops, nativeOpens } from "./files";
import { HelpDialog } from "./HelpDialog";
import { installCloseRequest } from "./closeRequest";
import { AboutDialog, BackendGoneCard, DropZone, RenderErrorBanner, ShortcutsDialog, WelcomeCard, offerRecovery, useWindowTitle } from "./Welcome";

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
  const ownFrame = useOwnFrame();
  useWindowTitle();

  useEffect(() => {
    let live = true;
    let stopOpens: () => void = () => undefined;
    mainStore
      .getState()
      .boot()
      .then(() => offerRecovery())
      // The files the program was started with open once the page stands.
      .then(() => {
        if (live && isAppMode()) stopOpens = nativeOpens();
      })
      .catch((e: unknown) => {
        if (live) setFailure(e instanceof Error ? e.message || String(e) : String(e));
      });

    // Autosave: while the document is dirty, a crash-recovery copy every
    // 30 seconds, straight to the back end (autosave.ts tells a failure).
    const autosave = setInterval(() => void autosaveTick(), AUTOSAVE_MS);

    const stopKeys = installKeys();
    // The preview window goes with the main window.
    window.addEventListener("pagehide", closePopOut);
    const stopDrops = isAppMode() ? nativeDrops() : browserDrops();
    const stopClose = installCloseRequest();

    const onMenu = (e: MouseEvent) => {
      if (focusKind(e.target as Element | null) !== "text") e.preventDefault();
    };
    if (isAppMode()) window.addEventListener("contextmenu", onMenu);

    return () => {
      live = false;
      clearInterval(autosave);
      stopKeys();
      window.removeEventListener("pagehide", closePopOut);
      stopDrops();
      stopOpens();
      stopClose();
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
        <RenderErrorBanner />
        <BackendGoneCard />
        <WelcomeCard />
        <SideShowButton />
        <PreviewPanel />
      </div>
      <SideColumn />
      <StatusBar />
      <DropZone />
      <NewPictureDialog />
      <ExportDialog />
      <PreferencesDialog />
      <AboutDialog />
      <ShortcutsDialog />
      <HelpDialog />
      <QuestionDialog />
      <GrowShrinkDialog />
    </div>
  );
}
