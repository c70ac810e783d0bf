// The New picture dialog: a blank picture in a chosen format, the formats
// laid out in their five groups. The page event "zentaril-new" opens it.

import { askSaveChanges } from "../app/askStore";
import { BackendFields } from "../app/BackendFields";
import { mainStore } from "../app/mainStore";
import { Modal, useEventOpen } from "../app/Modal";
import { useStore } from "../app/useStore";
import { FORMAT_GROUPS } from "./FormatPanel";

export async function startNewPicture(format: string): Promise<boolean> {
  // No new picture can be made once the back end has gone: the unsaved
  // changes are not to be given up for nothing.
  if (mainStore.getState().backendGone) return false;
  const doc = mainStore.getState().doc;
  if (!(await askSaveChanges("A new picture", !!doc?.dirty))) return false;
  return mainStore.getState().newPicture(format);
}

export function NewPictureDialog() {
  const [open, close] = useEventOpen("zentaril-new");
  const init = useStore(mainStore, (s) => s.init);
  if (!open || !init) return null;
  return (
    <Modal label="New picture" className="new-dialog" onClose={close}>
      <h3>New picture</h3>
      <p class="hint">A blank picture to paint on. To convert a picture instead, open it (File ▸ Open picture, or drop it on the window).</p>
      <BackendFields class="format-grid">
        {FORMAT_GROUPS.map((g) => {
          const members = init.formats.filter((f) => f.group === g.id);
          if (members.length === 0) return null;
          return (
            <>
              <div class="group-title">{g.heading}</div>
              {members.map((f) => (
                <button
                  type="button"
                  class="format-option"
                  data-format={f.id}
                  onClick={() => {
                    close();
                    void startNewPicture(f.id);
                  }}
                >
                  <b>{f.name}</b>
                  <span class="summary">{f.summary}</span>
                </button>
              ))}
            </>
          );
        })}
      </BackendFields>
      <div class="actions">
        <button type="button" class="btn" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
