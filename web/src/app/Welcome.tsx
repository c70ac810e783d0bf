// The pieces of the main window that speak to the user outside the panels:
// the offer to restore unsaved work of a run that ended unexpectedly, the
// welcome card, the drop zone, the render-error banner, the window title,
// and the About and Keyboard shortcuts dialogs.

import { useEffect, useRef, useState } from "preact/hooks";
import { askChoice } from "./askStore";
import { formatInfo, mainStore } from "./mainStore";
import { Modal, useEventOpen } from "./Modal";
import { useStore } from "./useStore";
import { callBackend, openWebPage } from "./transport";
import { backendGoneText, recoveredCopyKept } from "./autosave";
import { isAppMode, windowOp } from "./shell";
import { baseName, folderOf, openPicture, openRecent, recentFiles } from "./files";
import { documentName } from "../menus/menus";
import { shortcutSections } from "../menus/shortcuts";

export interface RecoveryCopy {
  id: string;
  minutes_ago: number | null;
  meta: { path: string | null; source: string | null; imported: string | null; edits: number };
}

export function recoveryText(c: RecoveryCopy): string {
  const m = c.meta ?? ({} as RecoveryCopy["meta"]);
  const name = m.source ?? m.imported;
  const what = m.path ? `the project ${baseName(m.path)}` : name ? `a picture (${name})` : "a picture";
  const mins = c.minutes_ago;
  const when = mins === null || mins === undefined ? "" : mins < 2 ? " from a moment ago" : ` from ${mins} minutes ago`;
  const n = Number(m.edits) || 0;
  const edits = n > 0 ? ` · ${n.toLocaleString("en-US")} pixel${n === 1 ? "" : "s"} edited` : "";
  return `Zentaril found ${what} with unsaved changes${when}${edits}, kept when it last closed unexpectedly. Cancel keeps it for next time.`;
}

// Asked once, when start-up has the catalogue and the document.
export async function offerRecovery(): Promise<void> {
  let copies: RecoveryCopy[] = [];
  try {
    copies = ((await callBackend("recovery")).json?.copies ?? []) as RecoveryCopy[];
  } catch {
    return;
  }
  for (let k = 0; k < copies.length; k++) {
    if (mainStore.getState().doc?.dirty) return;
    const c = copies[k];
    const answer = await askChoice({
      title: copies.length > 1 ? `Restore unsaved work? (${k + 1} of ${copies.length})` : "Restore unsaved work?",
      text: recoveryText(c),
      ok: "Discard it",
      danger: true,
      alt: "Restore",
    });
    if (answer === "alt") {
      if (await mainStore.getState().apply("recover", { id: c.id })) recoveredCopyKept();
      return;
    }
    if (answer === true) await callBackend("discard_recovery", { id: c.id }).catch(() => undefined);
  }
}

function useRecent(): string[] {
  const [list, setList] = useState(recentFiles);
  useEffect(() => {
    const again = () => setList(recentFiles());
    window.addEventListener("zentaril-recent", again);
    window.addEventListener("storage", again);
    return () => {
      window.removeEventListener("zentaril-recent", again);
      window.removeEventListener("storage", again);
    };
  }, []);
  return list;
}

export function WelcomeCard() {
  const doc = useStore(mainStore, (s) => s.doc);
  const welcomed = useStore(mainStore, (s) => s.welcomed);
  const view = useStore(mainStore, (s) => s.view);
  // Once the back end has stopped, the card that says so takes the welcome
  // card's place: none of its buttons could open or make a picture.
  const gone = useStore(mainStore, (s) => s.backendGone);
  const recent = useRecent();
  const shown = !(!doc || doc.source || doc.edits > 0 || doc.history.length > 0 || welcomed || view === "crt" || gone);
  // The card's first action takes the focus as the card shows, unless the
  // user is already somewhere else: the keyboard starts where the card is,
  // not at the top of the window.
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const active = document.activeElement;
    if (shown && (!active || active === document.body)) first.current?.focus();
  }, [shown]);
  if (!shown) return null;
  return (
    <div class="empty-state">
      <div class="empty-card">
        <h2>Welcome to Zentaril</h2>
        <p>Turn any picture into a real Commodore 64 picture, with the best pixels each format allows. Then touch it up by hand.</p>
        <div class="actions">
          <button type="button" class="btn primary" ref={first} onClick={() => void openPicture()}>
            Open a picture…
          </button>
          <button type="button" class="btn" onClick={() => window.dispatchEvent(new Event("zentaril-new"))}>
            New blank picture…
          </button>
          <button type="button" class="btn" onClick={() => mainStore.getState().set({ welcomed: true })}>
            Just paint
          </button>
        </div>
        <p class="hint">Or drop a picture anywhere on the window.</p>
        {recent.length > 0 && (
          <>
            <div class="group-title">Recent</div>
            {recent.slice(0, 5).map((p) => (
              <button type="button" class="recent-item" title={p} onClick={() => void openRecent(p)}>
                <span class="name">{baseName(p)}</span>{" "}
                <span class="folder">{"\u200e" + (folderOf(p) ?? "") + "\u200e"}</span>
              </button>
            ))}
          </>
        )}
      </div>
    </div>
  );
}

export function DropZone() {
  const dropping = useStore(mainStore, (s) => s.dropping);
  // Once the back end has stopped nothing dropped can open: the zone would
  // promise what the card over the picture says can't be done.
  const gone = useStore(mainStore, (s) => s.backendGone);
  if (!dropping || gone) return null;
  // A browser opens no projects, so the zone promises none there.
  const what = isAppMode() ? "a picture, a C64 picture file or a project" : "a picture or a C64 picture file";
  return (
    <div class="dropzone">
      <span class="words">Drop {what} to open it</span>
    </div>
  );
}

export function renderErrorText(text: string, formatName: string | undefined): string {
  return text.includes("isn't built yet") ? `${formatName ?? "This format"} isn't available yet in this build.` : text;
}

export function RenderErrorBanner() {
  const err = useStore(mainStore, (s) => s.renderError);
  const format = useStore(mainStore, (s) => s.doc?.settings?.format);
  if (!err) return null;
  return (
    <div class="render-error" role="alert">
      <b>Couldn't convert the picture</b> {renderErrorText(err, formatInfo(format)?.name)} The picture shown is the last one that worked.
    </div>
  );
}

// Over the canvas once the back end has stopped: the last picture stays in
// view, and no stroke can start on it, since none could land. What the next
// start can restore is told by how autosave went.
export function BackendGoneCard() {
  const gone = useStore(mainStore, (s) => s.backendGone);
  if (!gone) return null;
  return (
    <div class="empty-state backend-gone" role="alert">
      <div class="empty-card">
        <h2>The back end has stopped</h2>
        <p>{backendGoneText()}</p>
      </div>
    </div>
  );
}

export function windowTitle(doc: (NonNullable<Parameters<typeof documentName>[0]> & { dirty?: boolean }) | null): string {
  if (!doc) return "Zentaril";
  return `${documentName(doc)}${doc.dirty ? " •" : ""} — Zentaril`;
}

export function useWindowTitle(): void {
  const title = useStore(mainStore, (s) => windowTitle(s.doc));
  useEffect(() => {
    document.title = title;
    void windowOp("set_title", title);
  }, [title]);
}

export const MAKER_ADDRESS = "https://zentaril.org/";

export function AboutDialog() {
  const [open, close] = useEventOpen("zentaril-about");
  const version = useStore(mainStore, (s) => s.init?.version ?? "");
  if (!open) return null;
  return (
    <Modal label="About Zentaril" className="about" style={{ width: "460px" }} onClose={close}>
      <h3>Zentaril {version}</h3>
      <p>Pictures into Commodore 64 picture formats, with the best pixels each format allows.</p>
      <p class="hint">
        The Pepto (2001) and Colodore (2017) palettes come from Philip “Pepto” Timmermann's measurements of the
        VIC-II's colours. Runs pictures in VICE and on the C64 Ultimate / Ultimate 64. The 8×8 font is Zentaril's own; no
        Commodore ROM is included.
      </p>
      <p>
        <a
          href={MAKER_ADDRESS}
          onClick={(e) => {
            e.preventDefault();
            openWebPage(MAKER_ADDRESS);
          }}
        >
          {MAKER_ADDRESS}
        </a>
      </p>
      <div class="actions">
        <button type="button" class="btn primary" data-autofocus="" onClick={close}>
          Close
        </button>
      </div>
    </Modal>
  );
}

export function ShortcutsDialog() {
  const [open, close] = useEventOpen("zentaril-keys");
  if (!open) return null;
  return (
    <Modal label="Keyboard shortcuts" className="keys-dialog" onClose={close}>
      <h3>Keyboard shortcuts</h3>
      <div class="keys-scroll" tabIndex={0} aria-label="The shortcuts" data-autofocus="">
        <table class="keys">
          {shortcutSections().map((s) => (
            <tbody>
              <tr>
                <th colSpan={2}>{s.title}</th>
              </tr>
              {s.rows.map(([k, what]) => (
                <tr>
                  <td class="key">{k}</td>
                  <td>{what}</td>
                </tr>
              ))}
            </tbody>
          ))}
        </table>
      </div>
      <div class="actions">
        <button type="button" class="btn" onClick={close}>
          Close
        </button>
      </div>
    </Modal>
  );
}
