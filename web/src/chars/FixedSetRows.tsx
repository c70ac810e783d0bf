// The character formats' set: their own, made for the picture, or a fixed
// one the user gives (the C64's ROM, a game's font), with its rules.

import { useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import type { Settings } from "../app/types";
import { Check, Row, Segmented } from "../panels/controls";
import { rec, up } from "../panels/settingsEdit";
import { chooseSet, omitProblem, rememberedSet, type ReadSet } from "./fixedSet";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The settings' set from a set read from a file, the rules as they were.
function useSet(set: ReadSet, label: string) {
  up((x) => {
    const ch = rec(x, "chars");
    const old = ch.set && typeof ch.set === "object" ? ch.set : {};
    ch.set = { reverse: true, lower: false, omit: "", ...old, glyphs: set.glyphs };
  }, label);
}

async function chooseAndUse() {
  try {
    const set = await chooseSet();
    if (set) useSet(set, `Character set: ${set.name}`);
  } catch (e) {
    // The settings keep the set they had.
    mainStore.getState().say(messageOf(e), "error");
  }
}

export function FixedSetRows({ s, ecm }: { s: Settings; ecm: boolean }) {
  const set = s.chars?.set && typeof s.chars.set === "object" ? (s.chars.set as Record<string, any>) : null;
  const [omit, setOmit] = useState<string | null>(null);
  const fixed = set !== null;
  const rom = fixed && typeof set.glyphs === "string" && set.glyphs.length === 5464;
  const choose = (v: boolean) => {
    if (!v) return up((x) => void delete rec(x, "chars").set, "Character set: the picture's own");
    const kept = rememberedSet();
    if (kept) useSet(kept, `Character set: ${kept.name}`);
    else void chooseAndUse();
  };
  return (
    <>
      <Row label="Character set" title="The picture's own charset, made for it, or a fixed one: the C64's character ROM (PETSCII) or a set file, as it stands">
        <Segmented
          value={fixed}
          onChange={choose}
          options={[
            { value: false, label: "Own", title: "A charset made for the picture" },
            { value: true, label: "Fixed", title: "Glyphs of a set you give: a character ROM image (4 or 8 KB, such as VICE's chargen), a set file or a picture of 8 × 8 glyphs" },
          ]}
        />
        {fixed && (
          <button type="button" title="Read another character ROM, set file or picture of glyphs" onClick={() => void chooseAndUse()}>
            Choose…
          </button>
        )}
      </Row>
      {fixed && rom && (
        <Row label="ROM half" title="The character ROM holds two sets">
          <Segmented
            value={!!set.lower}
            onChange={(v) => up((x) => void (rec(rec(x, "chars"), "set").lower = v), v ? "Lower/upper case set" : "Upper case/graphics set")}
            options={[
              { value: false, label: "Upper case", title: "Upper case and graphics (the ROM's $D000)" },
              { value: true, label: "Lower case", title: "Lower and upper case (the ROM's $D800)" },
            ]}
          />
        </Row>
      )}
      {fixed && !ecm && (
        <Row label="Reversed" title="Whether the picture may use the reversed glyphs (screen codes 128-255)">
          <Check label="Use reversed glyphs" value={set.reverse !== false} onChange={(v) => up((x) => void (rec(rec(x, "chars"), "set").reverse = v), v ? "Reversed glyphs" : "No reversed glyphs")} />
        </Row>
      )}
      {fixed && (
        <Row label="Leave out" title="Screen codes the picture doesn't use, such as 1-26 for the letters">
          <input
            type="text"
            aria-label="Glyphs to leave out"
            placeholder="none (e.g. 1-26)"
            value={omit ?? String(set.omit ?? "")}
            onInput={(e) => setOmit((e.currentTarget as HTMLInputElement).value)}
            onChange={(e) => {
              const v = (e.currentTarget as HTMLInputElement).value;
              const problem = omitProblem(v);
              if (problem) return mainStore.getState().say(problem, "error");
              setOmit(null);
              up((x) => void (rec(rec(x, "chars"), "set").omit = v.trim()), "Glyphs left out");
            }}
          />
        </Row>
      )}
    </>
  );
}
