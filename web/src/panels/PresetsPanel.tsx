// The Presets panel: the presets of the user's presets file, applying one,
// saving the current settings as a new preset or into an existing one,
// deleting, the preset new pictures start from, and setting an unreadable
// presets file aside. The presets live in the back end; the panel shows what
// the document state reports and sends commands through `apply`.

import { ConvertCommandBox } from "../app/ConvertCommandBox";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { askConfirm } from "../app/askStore";
import { BackendFields } from "../app/BackendFields";
import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { Row, SidePanel } from "./controls";

export interface PresetGroup {
  id: string;
  name: string;
  tip: string;
  on: boolean;
}

export const PRESET_GROUPS: readonly PresetGroup[] = [
  { id: "adjust", name: "Adjustments", tip: "Brightness, contrast, gamma, saturation, hue, black point, sharpen", on: true },
  { id: "dither", name: "Dithering and quality", tip: "The dither and its options, Protect outlines, and Quality", on: true },
  {
    id: "colors",
    name: "Palette and colors",
    tip: "The palette (a loaded one with its colors), the allowed colors, and a background or shared color chosen for every cell",
    on: true,
  },
  { id: "framing", name: "Framing style", tip: "Crop to fill or Fit inside, Downscale, Pixel aspect and Fill color (not where the picture is placed)", on: true },
  { id: "format", name: "Format and its options", tip: "The format, its size and options, and Turbo (not a picture's own sprite places or sprite sheet columns)", on: false },
];

export interface PresetRow {
  name: string;
  groups: string[];
  usable: string[];
  in_use: boolean;
}

export interface PresetsInfo {
  list: PresetRow[];
  for_new: string | null;
  error?: string | null;
}

// Group ids as the user reads them: the names in the table's order, lower
// case, joined by ", ".
export function groupsText(ids: readonly string[]): string {
  return PRESET_GROUPS.filter((g) => ids.includes(g.id))
    .map((g) => g.name.toLowerCase())
    .join(", ");
}

export function presetTooltip(p: PresetRow): string {
  if (p.usable.length === 0) return `${p.name}\nThis picture has no source to convert: ${groupsText(p.groups)} set only how one converts`;
  const notes: string[] = [];
  const unusable = p.groups.filter((g) => !p.usable.includes(g));
  if (unusable.length > 0) notes.push(`not its ${groupsText(unusable)}: this picture has no source`);
  if (p.in_use) notes.push("the settings already have it");
  return `${p.name}\nApply: ${groupsText(p.usable)}` + (notes.length > 0 ? ` (${notes.join("; ")})` : "");
}

function readPresets(v: unknown): PresetsInfo | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const list = Array.isArray(o.list) ? (o.list as PresetRow[]) : [];
  return { list, for_new: typeof o.for_new === "string" ? o.for_new : null, error: typeof o.error === "string" && o.error ? o.error : null };
}

interface Form {
  name: string;
  groups: Set<string>;
}

function SaveForm({ form, setForm, presets }: { form: Form; setForm: (f: Form | null) => void; presets: PresetsInfo }) {
  const nameField = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLFormElement>(null);
  const gone = useStore(mainStore, (s) => s.backendGone);
  // The name typed the moment the form opens lands in its field.
  useLayoutEffect(() => {
    nameField.current?.focus();
    box.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  // Once the back end stops only Cancel acts: the focus the form's fields
  // held goes to it, so that Escape still closes the form.
  useLayoutEffect(() => {
    if (gone && box.current?.contains(document.activeElement)) cancel.current?.focus({ preventScroll: true });
  }, [gone]);
  const name = form.name.trim();
  const none = form.groups.size === 0;
  const submit = async () => {
    if (name === "" || none) return;
    const clash = presets.list.find((p) => p.name.toLowerCase() === name.toLowerCase());
    if (clash) {
      const yes = await askConfirm({
        title: "Replace the preset?",
        text: `There's already a preset called ${clash.name}. Replace it with the current settings?`,
        ok: "Replace",
        danger: true,
      });
      if (!yes) {
        nameField.current?.focus();
        return;
      }
    }
    const groups = PRESET_GROUPS.filter((g) => form.groups.has(g.id)).map((g) => g.id);
    if (await mainStore.getState().apply("save_preset", { name, groups })) {
      setForm(null);
      mainStore.getState().say(`Saved the preset ${name}: ${groupsText(groups)}.`);
    }
  };
  return (
    <form
      ref={box}
      class="preset-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          setForm(null);
        } else if (e.key === "Enter" && (e.target as HTMLInputElement).type === "checkbox") {
          // Enter submits the form from its check boxes too, as it does from
          // the name field.
          e.preventDefault();
          void submit();
        }
      }}
    >
      <BackendFields inline>
        <input
          ref={nameField}
          type="text"
          placeholder="Name, e.g. Scanned covers"
          aria-label="Preset name"
          title="The name the preset is listed under"
          value={form.name}
          onInput={(e) => setForm({ ...form, name: (e.currentTarget as HTMLInputElement).value })}
        />
        {PRESET_GROUPS.map((g) => (
          <label class="check" title={g.tip}>
            <input
              type="checkbox"
              checked={form.groups.has(g.id)}
              onChange={(e) => {
                const next = new Set(form.groups);
                if ((e.currentTarget as HTMLInputElement).checked) next.add(g.id);
                else next.delete(g.id);
                setForm({ ...form, groups: next });
              }}
            />
            {g.name}
          </label>
        ))}
      </BackendFields>
      <div class="buttons">
        <button ref={cancel} type="button" title="Close the form, saving nothing" onClick={() => setForm(null)}>
          Cancel
        </button>
        <BackendFields inline>
          <button type="submit" class="primary" disabled={name === "" || none} title={none ? "Choose at least one group" : "Keep the checked groups of the current settings under this name"}>
            Save preset
          </button>
        </BackendFields>
      </div>
    </form>
  );
}

export function PresetsPanel() {
  const raw = useStore(mainStore, (s) => s.doc?.presets);
  const [form, setForm] = useState<Form | null>(null);
  const presets = readPresets(raw);
  if (!presets) return null;
  const apply = mainStore.getState().apply;

  const update = async (p: PresetRow) => {
    const yes = await askConfirm({
      title: "Update the preset?",
      text: `Keep the current ${groupsText(p.groups)} in ${p.name}, in place of what it holds now?`,
      ok: "Update",
      danger: true,
    });
    if (yes && (await apply("save_preset", { name: p.name, groups: p.groups }))) mainStore.getState().say(`Updated the preset ${p.name}.`);
  };
  const remove = async (p: PresetRow) => {
    const yes = await askConfirm({
      title: "Delete the preset?",
      text: `Delete the preset ${p.name}? Pictures already converted with it keep their settings.`,
      ok: "Delete",
      danger: true,
    });
    if (yes) await apply("delete_preset", { name: p.name });
  };

  return (
    <SidePanel
      title="Presets"
      forceOpen={form !== null}
      form={form !== null && <SaveForm form={form} setForm={setForm} presets={presets} />}
      extra={
        form === null ? (
          <button
            type="button"
            class="linkish"
            title="Keep the current settings as a preset, to start other pictures from"
            onClick={() => setForm({ name: "", groups: new Set(PRESET_GROUPS.filter((g) => g.on).map((g) => g.id)) })}
          >
            Save…
          </button>
        ) : undefined
      }
    >
      {presets.error && (
        <>
          <p class="hint warn">The presets file couldn't be read: {presets.error}</p>
          <button type="button" title="Rename the file (it is kept, for you to look into) and begin a new one" onClick={() => void apply("presets_set_aside")}>
            Set it aside and start over
          </button>
        </>
      )}
      {presets.list.length === 0 && form === null && !presets.error && (
        <p class="hint">Keep the adjustments, dithering and other settings that suit a kind of picture, to start the next pictures from: Save…</p>
      )}
      {presets.list.length > 0 && (
        <div class="presets">
          {presets.list.map((p) => (
            <div class={"preset" + (p.in_use ? " in-use" : "")}>
              <button type="button" class="name" disabled={p.usable.length === 0} title={presetTooltip(p)} onClick={() => void apply("apply_preset", { name: p.name })}>
                {p.name}
              </button>
              {p.in_use && <span class="badge">in use</span>}
              <button type="button" title={`Keep the current ${groupsText(p.groups)} in ${p.name}`} onClick={() => void update(p)}>
                Update
              </button>
              <button type="button" title={`Delete ${p.name}`} aria-label={`Delete ${p.name}`} onClick={() => void remove(p)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      {presets.list.length > 0 && (
        <Row
          label="New pictures"
          class="stacked"
          title="Every picture opened to convert starts from this preset (a picture already in a C64 format still opens exactly as it is)"
        >
          <select
            class="full"
            aria-label="New pictures"
            value={presets.for_new ?? ""}
            onChange={(e) => {
              const v = (e.currentTarget as HTMLSelectElement).value;
              void apply("preset_for_new", { name: v === "" ? null : v });
            }}
          >
            <option value="">The last picture's settings</option>
            {presets.list.map((p) => (
              <option value={p.name} title={`Start from ${p.name}`}>
                {p.name}
              </option>
            ))}
          </select>
        </Row>
      )}
      {form === null && (
        <details class="convert-many">
          <summary title="The command line that gives a folder of pictures the current settings">Same settings for many pictures…</summary>
          <ConvertCommandBox exp={{ target: "prg" }} what="a C64 program (.prg) of each" />
        </details>
      )}
    </SidePanel>
  );
}
