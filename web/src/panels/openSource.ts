// Opening a picture to convert from the panels: a file chooser, then the
// file's bytes to the back end. With `keep` only the source is replaced and
// the hand edits and settings stay.

import { askSaveChanges } from "../app/askStore";
import { mainStore } from "../app/mainStore";

// Asks the user for one file; resolves with it, or null when cancelled.
export function chooseFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.style.display = "none";
    let done = false;
    const finish = (f: File | null) => {
      if (done) return;
      done = true;
      input.remove();
      resolve(f);
    };
    input.addEventListener("change", () => finish(input.files && input.files[0] ? input.files[0] : null));
    input.addEventListener("cancel", () => finish(null));
    document.body.appendChild(input);
    input.click();
  });
}

export async function openPictureFile(keep: boolean): Promise<boolean> {
  const st = mainStore.getState();
  if (!keep && !(await askSaveChanges("Opening a picture", !!st.doc?.dirty))) return false;
  const file = await chooseFile("image/*,.png,.jpg,.jpeg,.gif,.bmp,.webp,.prg,.kla,.koa");
  if (!file) return false;
  const body = new Uint8Array(await file.arrayBuffer());
  return mainStore.getState().apply("open_file_bytes", { name: file.name, keep, pasted: false }, body);
}
