// The main window's close request. The system's close (the window manager's
// close, Alt+F4), the page's own Close button and File ▸ Exit all reach the
// shell's close request, and the page decides there: a clean document lets
// the window go at once; unsaved work is asked about first.

import { askSaveChanges } from "./askStore";
import { hasPendingWork, mainStore } from "./mainStore";
import { shell, windowOp } from "./shell";
import { callBackend } from "./transport";
import { closePopOut } from "../preview/popOut";

interface CloseRequest {
  preventDefault(): void;
}

// One question at a time: a second close request while the first one's
// question is open changes nothing.
let asking = false;

export async function onCloseRequested(request: CloseRequest): Promise<void> {
  const dirty = !!mainStore.getState().doc?.dirty;
  if (!dirty && !hasPendingWork()) {
    closePopOut();
    return;
  }
  // The window stays until the page destroys it itself.
  request.preventDefault();
  if (asking) return;
  asking = true;
  let goOn = false;
  try {
    goOn = await askSaveChanges("Closing Zentaril", true, true);
  } finally {
    asking = false;
  }
  if (!goOn) return;
  // The unsaved work was saved or given up: this run's recovery copy must
  // not be offered at the next start.
  await callBackend("discard_recovery").catch(() => undefined);
  closePopOut();
  await windowOp("destroy");
}

// Installs the handler in the desktop window; nothing in a browser, where
// the tab's own close belongs to the browser.
export function installCloseRequest(): () => void {
  const sh = shell();
  if (!sh || !sh.onCloseRequested) return () => undefined;
  let stop: (() => void) | null = null;
  let gone = false;
  void Promise.resolve(sh.onCloseRequested(onCloseRequested)).then((un) => {
    if (gone) un();
    else stop = un;
  });
  return () => {
    gone = true;
    stop?.();
  };
}
