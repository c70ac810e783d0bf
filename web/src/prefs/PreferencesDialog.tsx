// The Preferences dialog: where VICE is, which video standard it runs, and
// the address of the user's C64 Ultimate. While the VICE field changes the
// back end says where VICE would be found; Test asks the Ultimate at the
// typed address for its identity. The address is only ever what the user
// typed: nothing here looks for devices on the network.

import { useEffect, useRef, useState } from "preact/hooks";
import { Modal, useEventOpen } from "../app/Modal";
import { shell } from "../app/shell";
import { BackendFields } from "../app/BackendFields";
import { callBackend } from "../app/transport";
import { readRunPrefs, writeRunPrefs, type RunPrefs } from "../commands/canvasCommands";

export const VICE_FIND_DELAY_MS = 250;
export const VICE_ADDRESS = "https://vice-emu.sourceforge.io/";
const TURBO_REGISTERS = ["C64U Turbo Registers", "U64 Turbo Registers"];

// The message after a successful Test.
export function ultimateFound(info: Record<string, unknown>): string {
  const product = typeof info.product === "string" && info.product ? info.product : "an Ultimate";
  const fw = info.firmware_version;
  let text = "Found " + product + (fw !== undefined && fw !== null && fw !== "" ? ", firmware " + String(fw) : "") + ".";
  if ("turbo_control" in info && info.turbo_control !== undefined && info.turbo_control !== null) {
    const t = String(info.turbo_control);
    if (TURBO_REGISTERS.includes(t)) text += " Turbo Control is set for the Ultimate-only formats (64 and 48 MHz).";
    else
      text +=
        ` Turbo Control is "${t}": the Ultimate-only formats need "C64U Turbo Registers"` +
        ` ("U64 Turbo Registers" on an Ultimate 64 Elite-II, in the machine's U64 Specific Settings). It powers up Off unless saved.`;
  }
  return text;
}

function platformName(): string {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return nav.userAgentData?.platform || nav.platform || "";
}

type ViceAnswer = { looking: true } | { looking: false; path: string | null };

function PreferencesBox({ onClose }: { onClose: () => void }) {
  const [prefs, setPrefs] = useState<RunPrefs>(readRunPrefs);
  const [vice, setVice] = useState<ViceAnswer>({ looking: true });
  const [message, setMessage] = useState<string | null>(null);
  const asked = useRef(0);
  const testing = useRef(0);

  // Where VICE would be found, a quarter second after the field last
  // changed; a newer change drops the older answer.
  useEffect(() => {
    const ticket = ++asked.current;
    const timer = setTimeout(() => {
      callBackend("vice_find", { vice: prefs.vice === "" ? null : prefs.vice }).then(
        (r) => {
          if (ticket === asked.current) setVice({ looking: false, path: typeof r.json?.vice === "string" ? r.json.vice : null });
        },
        () => {
          if (ticket === asked.current) setVice({ looking: false, path: null });
        },
      );
    }, VICE_FIND_DELAY_MS);
    return () => clearTimeout(timer);
  }, [prefs.vice]);
  useEffect(() => () => void (asked.current++, testing.current++), []);

  const test = async () => {
    const host = prefs.host;
    const ticket = ++testing.current;
    setMessage("Asking…");
    try {
      const r = await callBackend("ultimate_info", { host });
      if (ticket === testing.current) setMessage(ultimateFound((r.json ?? {}) as Record<string, unknown>));
    } catch (e) {
      if (ticket === testing.current) setMessage(e instanceof Error ? e.message : String(e));
    }
  };

  const browse = async () => {
    const sh = shell();
    if (!sh?.dialog) return;
    const win = /win/i.test(platformName());
    try {
      const chosen = await sh.dialog.open({ title: "Where is VICE (x64sc)?", filters: win ? [{ name: "Programs", extensions: ["exe"] }] : undefined });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) setPrefs((p) => ({ ...p, vice: path }));
    } catch {
      // A dialog that can't open leaves the field as it is.
    }
  };

  const save = () => {
    writeRunPrefs(prefs);
    onClose();
  };

  return (
    <Modal label="Preferences" className="prefs" style={{ width: "520px" }} onClose={onClose}>
      <h3>Preferences</h3>
      <label class="pref-row" title="The x64sc program. Leave empty to find it (the PATH and the usual install folders).">
        <span class="lbl">VICE</span>
        <span class="pref-line">
          <input
            type="text"
            class="vice-path"
            placeholder="Found automatically"
            value={prefs.vice}
            data-autofocus=""
            onInput={(e) => {
              const v = (e.currentTarget as HTMLInputElement).value;
              setVice({ looking: true });
              setPrefs((p) => ({ ...p, vice: v }));
            }}
          />
          {shell() && (
            <button type="button" class="btn" onClick={() => void browse()}>
              Browse…
            </button>
          )}
        </span>
      </label>
      <p class="hint vice-answer">
        {vice.looking
          ? "Looking for VICE…"
          : vice.path
            ? "Using " + vice.path
            : `VICE wasn't found: install it (${VICE_ADDRESS}) or point to x64sc here.`}
      </p>
      <div class="pref-row">
        <span class="lbl">VICE runs</span>
        <div class="seg">
          <button type="button" class={!prefs.ntsc ? "on" : undefined} onClick={() => setPrefs((p) => ({ ...p, ntsc: false }))}>
            PAL
          </button>
          <button type="button" class={prefs.ntsc ? "on" : undefined} onClick={() => setPrefs((p) => ({ ...p, ntsc: true }))}>
            NTSC
          </button>
        </div>
      </div>
      <label
        class="pref-row"
        title="The address of your C64 Ultimate or Ultimate 64 on the network (its Web Remote Control Service on, no Network Password)"
      >
        <span class="lbl">C64 Ultimate</span>
        <span class="pref-line">
          <input
            type="text"
            class="ultimate-host"
            placeholder="e.g. 192.168.1.64"
            value={prefs.host}
            onInput={(e) => {
              const v = (e.currentTarget as HTMLInputElement).value;
              setPrefs((p) => ({ ...p, host: v }));
            }}
          />
          {/* The back end asks the C64 Ultimate: off once it has stopped. */}
          <BackendFields inline>
            <button type="button" class="btn" disabled={prefs.host.trim() === ""} onClick={() => void test()}>
              Test
            </button>
          </BackendFields>
        </span>
      </label>
      {message !== null && <p class="hint prefs-message">{message}</p>}
      <div class="actions">
        <button type="button" class="btn" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="btn primary" onClick={save}>
          Save
        </button>
      </div>
    </Modal>
  );
}

export function PreferencesDialog() {
  const [open, close] = useEventOpen("zentaril-prefs");
  return open ? <PreferencesBox onClose={close} /> : null;
}
