// The Sprites tool of the bitmap-with-sprites formats: choose a sprite,
// drag it (which pins it), add, delete, fix its kind and colour, pin or
// unpin all, clear the keep-out boxes. Every change is a settings edit of
// the `ks` record; the back end tests a position first ("ks_check").

import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore } from "../app/toolsStore";
import { callBackend, enqueue } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { useStore } from "../app/useStore";
import { redrawCanvas } from "../canvas/canvasBus";
import { registerTool, toolById, type ToolPointer } from "../canvas/tools";
import { OptionSeparator } from "../fills/optionControls";
import { Popover } from "../fills/Popover";
import { SwatchPicker } from "../fills/SwatchPicker";
import { Check } from "../panels/controls";
import {
  clampSpritePos,
  entryAt,
  overlapsSprite,
  pinAll,
  pinOf,
  spriteAt,
  withNewPin,
  withPin,
  withoutPin,
  withoutSprite,
  type Avoid,
  type Pin,
  type ReportSprite,
} from "../paint/spritePins";
import { chooseAt, drawSpriteBoxes, ksSettings, pinLabel, spriteChoice, spritesHideable, spritesReport, toggleSprites } from "./spritesView";

interface Drag {
  k: number;
  grab: [number, number];
  start: [number, number];
  target: [number, number] | null;
}

const pointer: { hover: number; drag: Drag | null; last: { x: number; y: number; t: number } | null; shift: boolean } = {
  hover: -1,
  drag: null,
  last: null,
  shift: false,
};

function currentPic(): PictureRecord | null {
  return mainStore.getState().pic;
}

// The pointer in hires pixels across and lines down.
function hiresAt(p: ToolPointer, pic: PictureRecord): [number, number] {
  return [p.x * Math.max(1, pic.px?.[0] ?? 1), p.y];
}

function chosen(pic: PictureRecord | null): { sprite: number; pin: number } {
  const at = spriteChoice.getState().at;
  const r = spritesReport(pic);
  if (!at || !r) return { sprite: -1, pin: -1 };
  const sprite = r.sprites.findIndex((s) => s.x === at[0] && s.y === at[1]);
  if (sprite >= 0) return { sprite, pin: -1 };
  const { pins } = ksSettings();
  const pin = r.dropped.findIndex((d) => {
    const p = pins[d[0] as number];
    return !!p && p.x === at[0] && p.y === at[1];
  });
  return { sprite: -1, pin };
}

function setKs(edit: (ks: { pins: Pin[]; avoid: Avoid[] }) => { pins?: Pin[]; avoid?: Avoid[] }, label: string): void {
  mainStore.getState().updateSettings((s) => {
    const ks = s.ks ?? {};
    const cur = { pins: Array.isArray(ks.pins) ? ks.pins : [], avoid: Array.isArray(ks.avoid) ? ks.avoid : [] };
    s.ks = { ...ks, ...edit(cur) };
  }, label);
}

type Check = { ok: boolean; x?: number; y?: number; why?: string };

// The back end's test of a position; a failed request is a refusal with
// its message as the reason.
export async function checkPosition(k: number | null, x: number, y: number): Promise<Check> {
  try {
    // Queued: the back end judges the place against the pinned sprites, so
    // it must see a pin sent a moment before (a sprite just dragged), or it
    // judges against the old ones.
    const r = await enqueue(() => callBackend("ks_check", { k, x, y }));
    return (r.json ?? { ok: false }) as Check;
  } catch (e) {
    return { ok: false, why: e instanceof Error ? e.message : String(e) };
  }
}

function warn(text: string): void {
  showToast(text, { kind: "warn" });
}

export async function addSprite(x: number, y: number): Promise<void> {
  chooseAt(null);
  const a = await checkPosition(null, x, y);
  if (!a.ok || typeof a.x !== "number" || typeof a.y !== "number") {
    warn(`No sprite there: ${a.why || "it can’t go there"}.`);
    return;
  }
  const { pins } = ksSettings();
  setKs(() => ({ pins: withNewPin(pins, a.x!, a.y!) }), "Add sprite");
  chooseAt([a.x, a.y]);
}

export async function moveSprite(k: number, sprite: ReportSprite, x: number, y: number): Promise<void> {
  const a = await checkPosition(k, x, y);
  if (!a.ok || typeof a.x !== "number" || typeof a.y !== "number") {
    warn(`The sprite stays where it was: ${a.why || "it overlaps a pinned sprite"}.`);
    return;
  }
  setKs((ks) => ({ pins: withPin(ks.pins, sprite, { x: a.x!, y: a.y! }) }), "Move sprite");
  chooseAt([a.x, a.y]);
}

export function deleteChosen(): boolean {
  const pic = currentPic();
  const r = spritesReport(pic);
  const c = chosen(pic);
  if (!r || (c.sprite < 0 && c.pin < 0)) return false;
  if (c.pin >= 0) {
    const index = r.dropped[c.pin][0] as number;
    setKs((ks) => ({ pins: ks.pins.filter((_, i) => i !== index) }), "Remove pin");
  } else {
    const s = r.sprites[c.sprite];
    const ks = ksSettings();
    if (pinOf(ks.pins, s)) setKs((k) => ({ pins: withoutPin(k.pins, s) }), "Remove sprite");
    else {
      setKs((k) => withoutSprite(k, s), "Keep sprites out");
      showToast("The converter keeps its sprites out of that box now (All ▾ Clear keep-out boxes lets them back).");
    }
  }
  chooseAt(null);
  return true;
}

function patchChosen(patch: Partial<Pin>, label: string): void {
  const pic = currentPic();
  const r = spritesReport(pic);
  const c = chosen(pic);
  if (!r || c.sprite < 0) return;
  const s = r.sprites[c.sprite];
  setKs((ks) => ({ pins: withPin(ks.pins, s, patch) }), label);
}

export const setSpriteKind = (kind: Pin["kind"]) => patchChosen({ kind }, "Sprite kind");
export const setSpriteColor = (own: number | null) => patchChosen({ own }, "Sprite color");

export function togglePin(): void {
  const pic = currentPic();
  const r = spritesReport(pic);
  const c = chosen(pic);
  if (!r || c.sprite < 0) return;
  const s = r.sprites[c.sprite];
  if (pinOf(ksSettings().pins, s)) setKs((ks) => ({ pins: withoutPin(ks.pins, s) }), "Unpin sprite");
  else setKs((ks) => ({ pins: withPin(ks.pins, s) }), "Pin sprite");
}

// ---------------------------------------------------------------------------
// Pointer.

function down(p: ToolPointer, pic: PictureRecord): void {
  const r = spritesReport(pic);
  if (!r || !p.inside) return;
  if (p.button === 2) {
    chooseAt(null);
    return;
  }
  const [x, y] = hiresAt(p, pic);
  const now = performance.now();
  const last = pointer.last;
  const twice = !!last && now - last.t <= 450 && Math.abs(x - last.x) < 4 && Math.abs(y - last.y) < 4;
  if (p.shift || twice) {
    pointer.last = null;
    void addSprite(x, y);
    return;
  }
  const k = spriteAt(r.sprites, x, y);
  if (k >= 0) {
    const s = r.sprites[k];
    chooseAt([s.x, s.y]);
    pointer.drag = { k, grab: [x - s.x, y - s.y], start: [s.x, s.y], target: null };
    pointer.last = null;
    return;
  }
  const { pins } = ksSettings();
  const d = entryAt(pins, r.dropped, x, y);
  if (d >= 0) {
    const pin = pins[r.dropped[d][0] as number];
    chooseAt([pin.x, pin.y]);
    const why = r.dropped[d][2];
    warn(`This pin was left out: ${typeof why === "string" && why ? why : "it can’t be shown"}. Del removes it.`);
    return;
  }
  chooseAt(null);
  pointer.last = { x, y, t: now };
}

function stillAtStart(pic: PictureRecord, d: Drag): ReportSprite | null {
  const s = spritesReport(pic)?.sprites[d.k];
  return s && s.x === d.start[0] && s.y === d.start[1] ? s : null;
}

function drag(p: ToolPointer, pic: PictureRecord): void {
  const d = pointer.drag;
  if (!d) return;
  const s = stillAtStart(pic, d);
  if (!s) {
    pointer.drag = null;
    redrawCanvas();
    return;
  }
  const [x, y] = hiresAt(p, pic);
  const t = clampSpritePos(x - d.grab[0], y - d.grab[1]);
  d.target = t[0] !== s.x || t[1] !== s.y ? t : null;
  redrawCanvas();
}

function up(_p: ToolPointer, pic: PictureRecord): void {
  const d = pointer.drag;
  pointer.drag = null;
  redrawCanvas();
  if (!d || !d.target) return;
  const s = stillAtStart(pic, d);
  if (s) void moveSprite(d.k, s, d.target[0], d.target[1]);
}

function overlay(g: CanvasRenderingContext2D, geo: Parameters<typeof drawSpriteBoxes>[1], pic: PictureRecord): void {
  if (toolsStore.getState().spritesHidden) return;
  const r = spritesReport(pic);
  if (!r) return;
  const c = chosen(pic);
  const d = pointer.drag;
  let ghost = null;
  if (d?.target) {
    const pinned = r.sprites.map((s, i) => (i !== d.k && typeof s.pin === "number" ? s : { x: -1000, y: -1000 }));
    ghost = { x: d.target[0], y: d.target[1], bad: overlapsSprite(pinned, d.target[0], d.target[1], d.k) };
  }
  drawSpriteBoxes(g, geo, pic, { sel: c.sprite, hover: pointer.hover, selPin: c.pin, ghost, faint: toolsStore.getState().ksFaint });
}

// ---------------------------------------------------------------------------
// The options bar.

const LEGEND_TITLE =
  "Hires sprites cyan, multicolor magenta; solid: pinned (kept through every conversion), dashed: auto-placed by the converter; gray dotted: a box the converter keeps out of; red dotted: a pin it had to leave out";

function SpritesOptions() {
  const pic = useStore(mainStore, (s) => s.pic);
  const settings = useStore(mainStore, (s) => s.doc?.settings);
  const names = useStore(mainStore, (s) => s.init?.color_names ?? []);
  useStore(spriteChoice, (s) => s.at);
  const faint = useStore(toolsStore, (s) => s.ksFaint);
  const hidden = useStore(toolsStore, (s) => s.spritesHidden);
  const r = spritesReport(pic);
  if (!pic || !r) return <span class="hint">Converting…</span>;
  const pins: Pin[] = Array.isArray(settings?.ks?.pins) ? settings!.ks.pins : [];
  const avoid: Avoid[] = Array.isArray(settings?.ks?.avoid) ? settings!.ks.avoid : [];
  const allowed: boolean[] = Array.isArray(settings?.allowed) ? settings!.allowed : [];
  const n = r.sprites.length;
  const pinnedCount = r.sprites.filter((s) => typeof s.pin === "number").length;
  const left = r.dropped.length;
  const stats = `${n}/64 sprites · sprite code ${r.raster_pct}% · max ${r.most} on a line`;
  const statsTitle =
    `${n} sprites of the 64 the multiplexer can show (${pinnedCount} pinned${left ? `, ${left} pins left out` : ""}). ` +
    `Their raster code takes ${r.raster_pct}% of a PAL frame (the status bar's Raster: the whole viewer's); the busiest line has ${r.most} sprites (8 at most).` +
    (!r.timed ? ` They can’t be timed: ${r.why}.` : "");
  const c = chosen(pic);
  const sprite = c.sprite >= 0 ? r.sprites[c.sprite] : null;
  const pin = sprite ? pinOf(pins, sprite) : null;
  const colourText = (col: number) => `${col} ${names[col] ?? ""}`.trim();
  let info: { text: string; title: string } | null = null;
  if (c.pin >= 0) {
    const d = r.dropped[c.pin];
    const index = d[0] as number;
    const p = pins[index];
    const id = p?.id || index + 1;
    const why = typeof d[2] === "string" && d[2] ? d[2] : "it can’t be shown";
    info = { text: `Pin ${id} left out`, title: `Pin ${id} at ${p?.x}, ${p?.y} was left out: ${why}. Del removes it.` };
  } else if (sprite) {
    const pinned = typeof sprite.pin === "number";
    const kindName = sprite.kind === "hires" ? "hires" : "multicolor";
    const hw = typeof sprite.slot === "number" ? `HW ${sprite.slot}` : "HW –";
    info = {
      text: `${pinned ? `Pin ${pinLabel(sprite)}` : "Auto-placed"} · ${kindName} · ${hw}`,
      title:
        `${sprite.kind === "hires" ? "Hires" : "Multicolor"} sprite at ${sprite.x}, ${sprite.y}, own color ${colourText(sprite.own)}, ` +
        `${typeof sprite.slot === "number" ? `hardware sprite ${sprite.slot}` : "no hardware sprite (they can’t be timed)"}; ` +
        `${pinned ? "pinned: kept through every conversion" : "auto-placed by the converter"}.`,
    };
  }
  const shared = r.shared ?? [];
  return (
    <>
      <span class={"opt-group ks-stats" + (r.timed ? "" : " error")} title={statsTitle} style={r.timed ? undefined : { color: "var(--error, #ff5050)" }}>
        {stats}
      </span>
      <OptionSeparator />
      {info && (
        <span class="opt-group ks-info" title={info.title}>
          {info.text}
        </span>
      )}
      <label class="opt-group" data-pri="high" title="Hires: 24 × 21 pixels in its own color; multicolor: 12 × 21 pairs in $D025, $D026 and its own. Choosing pins it.">
        Kind
        <select
          aria-label="Kind"
          disabled={!sprite}
          value={pin?.kind ?? "auto"}
          onChange={(e) => setSpriteKind((e.currentTarget as HTMLSelectElement).value as Pin["kind"])}
        >
          <option value="auto">Auto</option>
          <option value="hires">Hires</option>
          <option value="mc">Multicolor</option>
        </select>
      </label>
      {sprite && (
        <span class="opt-group ks-color" title="Its own color. Choosing pins it.">
          Color
          <SwatchPicker
            value={pin?.own ?? null}
            none="Auto"
            shown={sprite.own}
            heading="Own color"
            title="The sprite's own color (Auto: the converter's choice for its place). Choosing pins it."
            off={(col) =>
              sprite.kind === "mc" && shared.includes(col) ? "a shared color ($D025, $D026)" : allowed.length === 16 && !allowed[col] ? "not an allowed color" : null
            }
            onChange={setSpriteColor}
          />
        </span>
      )}
      <span class="opt-group">
        <button type="button" disabled={!sprite} title="A pinned sprite stays where it is through every conversion" onClick={togglePin}>
          {pin ? "Unpin" : "Pin"}
        </button>
        <button
          type="button"
          disabled={c.sprite < 0 && c.pin < 0}
          title="Take it away (Del): a pin is removed; an auto-placed sprite becomes a box the converter keeps out of"
          onClick={() => deleteChosen()}
        >
          Delete
        </button>
      </span>
      <OptionSeparator />
      <Popover
        label="All"
        title="Pin or unpin every sprite, clear the keep-out boxes"
        width={240}
        content={(close) => (
          <div class="ks-all">
            <button
              type="button"
              disabled={n === 0}
              title="Every sprite pinned where it is now"
              onClick={() => {
                setKs((ks) => ({ pins: pinAll(r.sprites, ks.pins) }), "Pin all sprites");
                close();
              }}
            >
              {`Pin all ${n}`}
            </button>
            <button
              type="button"
              disabled={pins.length === 0}
              title="No pins: the converter places every sprite"
              onClick={() => {
                setKs(() => ({ pins: [] }), "Unpin all sprites");
                chooseAt(null);
                close();
              }}
            >
              {`Unpin all ${pins.length}`}
            </button>
            <button
              type="button"
              disabled={avoid.length === 0}
              title="The converter may put its sprites anywhere again (the gray dotted boxes go)"
              onClick={() => {
                setKs(() => ({ avoid: [] }), "Clear keep-out boxes");
                close();
              }}
            >
              {`Clear keep-out boxes (${avoid.length})`}
            </button>
          </div>
        )}
      />
      <span class="opt-group">
        <Check label="Faint" value={faint} title="Draw the boxes not chosen faint, so they don't cover the picture" onChange={(v) => {
          toolsStore.getState().setOptions({ ksFaint: v });
          redrawCanvas();
        }} />
        <Check label="Sprites (Q)" value={!hidden} disabled={!spritesHideable()} title="Show the sprites, or the bitmap alone (Q)" onChange={toggleSprites} />
      </span>
      <span class="opt-group ks-legend" data-pri="low" title={LEGEND_TITLE}>
        <mark class="hires">hires</mark> <mark class="mc">mc</mark> <mark class="auto">auto</mark> <mark class="keep-out">keep-out</mark>
      </span>
    </>
  );
}

registerTool({
  ...toolById("sprites"),
  cursor: (p) => {
    if (pointer.drag) return "grabbing";
    if (p?.inside && p.shift) return "copy";
    if (pointer.hover >= 0) return "move";
    return "default";
  },
  down,
  drag,
  up,
  hover: (p, pic) => {
    const r = spritesReport(pic);
    const k = p && pic && r && p.inside ? spriteAt(r.sprites, ...hiresAt(p, pic)) : -1;
    if (k !== pointer.hover) {
      pointer.hover = k;
      redrawCanvas();
    }
  },
  cancel: () => {
    pointer.drag = null;
    pointer.hover = -1;
    redrawCanvas();
  },
  onKey: (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    if (e.key === "Delete" || e.key === "Backspace") return deleteChosen();
    if (e.key === "Escape" && spriteChoice.getState().at) {
      chooseAt(null);
      return true;
    }
    return false;
  },
  overlay,
  Options: SpritesOptions,
});
