// The command line for the same settings on many pictures: a sentence that
// names zentaril-convert, the command to copy, and its Copy button. The
// Export dialog shows it for its chosen export, the Presets panel for the
// default one.

import { useRef, useState } from "preact/hooks";
import { autoRefineOn, formatInfo, mainStore } from "./mainStore";
import { convertCommand, type ConvertExport } from "./convertCommand";
import type { Settings } from "./types";
import { useStore } from "./useStore";

export function useConvertCommand(exp: ConvertExport): string | null {
  const settings = useStore(mainStore, (s) => s.doc?.settings ?? null);
  const defaults = useStore(mainStore, (s) => (s.init?.defaults ?? null) as Settings | null);
  const presetForNew = useStore(mainStore, (s) => !!(s.doc?.presets as { for_new?: string | null } | undefined)?.for_new);
  if (!settings || !defaults) return null;
  return convertCommand({
    settings,
    defaults,
    presetForNew,
    freeSize: formatInfo(settings.format)?.size?.kind === "free",
    autoRefine: autoRefineOn(),
    exp,
    out: "converted",
    inputs: "pictures/",
  });
}

async function copyText(text: string, field: HTMLTextAreaElement | null): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // The clipboard interface is refused here: the selected text is
    // copied the older way.
    if (!field) return false;
    field.focus();
    field.select();
    return document.execCommand("copy");
  }
}

export function ConvertCommandBox({ exp, what }: { exp: ConvertExport; what: string }) {
  const command = useConvertCommand(exp);
  const field = useRef<HTMLTextAreaElement>(null);
  const [copied, setCopied] = useState(false);
  if (!command) return null;
  return (
    <div class="convert-command">
      <p class="hint">
        The same for the next fifty: <code>zentaril-convert</code>, beside the program, gives every picture in a folder these settings and writes {what}
        {" "}(put your folder in place of <code>pictures/</code>).
      </p>
      <div class="convert-line">
        <textarea ref={field} readOnly rows={3} spellcheck={false} aria-label="Command line for zentaril-convert" title="zentaril-convert with the current settings: copy it into a terminal" value={command} onFocus={(e) => (e.currentTarget as HTMLTextAreaElement).select()} />
        <button
          type="button"
          class="btn small"
          title="Copy the command line"
          onClick={() => void copyText(command, field.current).then((ok) => setCopied(ok))}
        >
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
    </div>
  );
}
