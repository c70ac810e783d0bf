// The crash-recovery copy: while the document has unsaved changes the page
// asks the back end every 30 seconds to "autosave" it. The page remembers how
// the last try went and whether a copy of the open document's work is on
// disk, so that what it says once the back end stops is true: a restart
// offers that copy, or nothing.

import { mainStore, messageOf, onNewDocument, onProjectSaved } from "./mainStore";
import { showFailureToast } from "./toastStore";
import { BackendGoneError, callBackend } from "./transport";

export const AUTOSAVE_MS = 30_000;

interface AutosaveRecord {
  // The failure of the latest try, told once; null after a success.
  failure: string | null;
  // A copy of the open document's unsaved work is in the recovery folder.
  kept: boolean;
}

const record: AutosaveRecord = { failure: null, kept: false };

export function autosaveRecord(): Readonly<AutosaveRecord> {
  return record;
}

// A saved project has no copy any more (the back end deletes it with the
// save), and neither has a document that replaced it; the next autosave of a
// change writes it again. Undoing back to the saved state deletes nothing:
// the copy stays, and a restart offers it.
const dropCopy = () => {
  record.kept = false;
};
onProjectSaved(dropCopy);
onNewDocument(dropCopy);

// A restored copy stays in the recovery folder as this run's own.
export function recoveredCopyKept(): void {
  record.kept = true;
}

// One tick of the timer: nothing for a clean document. A failure is told once
// (the next tick tries again without telling the same failure again), and
// the back end's going away is told by the card over the canvas, not here.
export async function autosaveTick(): Promise<void> {
  if (!mainStore.getState().doc?.dirty) return;
  try {
    const reply = await callBackend("autosave");
    record.failure = null;
    if (reply.json?.saved) record.kept = true;
  } catch (e) {
    if (e instanceof BackendGoneError) return;
    const text = messageOf(e);
    if (text === record.failure) return;
    record.failure = text;
    showFailureToast(e);
  }
}

export function resetAutosaveForTests(): void {
  record.failure = null;
  record.kept = false;
}

const STOPPED =
  "Zentaril's back end has stopped (zentaril-server doesn't answer any more), so this page can't change or save the picture now. ";

// What the card over the canvas says once the back end has stopped, by what
// the next start can offer of the work.
const REDO =
  "Keep this page open to see the picture as it is, start zentaril-server again, open the address it prints in another tab, " +
  "and open the picture there again to redo the changes this page shows.";
export const BACKEND_GONE = {
  restores: STOPPED + "Start zentaril-server again and open the address it prints: it offers to restore the work autosaved before it stopped.",
  nothingKept: STOPPED + "Nothing was autosaved either: autosave couldn't write its copy, as the page said when it failed. " + REDO,
  earlierKept:
    STOPPED +
    "Start zentaril-server again and open the address it prints in another tab: it offers to restore the work autosaved before autosave began to fail, " +
    "but not the changes since, so keep this page open to redo them from what it shows.",
  notYet: STOPPED + "It stopped before the first autosave of these changes, so the next start has nothing of them to restore. " + REDO,
  nothingUnsaved: STOPPED + "The picture had no unsaved changes: start zentaril-server again and open the address it prints to go on.",
};

export function backendGoneText(
  r: Readonly<AutosaveRecord> = record,
  dirty: boolean = mainStore.getState().doc?.dirty ?? false,
): string {
  if (!dirty) return BACKEND_GONE.nothingUnsaved;
  if (r.kept) return r.failure === null ? BACKEND_GONE.restores : BACKEND_GONE.earlierKept;
  return r.failure !== null ? BACKEND_GONE.nothingKept : BACKEND_GONE.notYet;
}
