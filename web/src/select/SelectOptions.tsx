// The options bars of the selection tools and the Move tool: the selection
// mode buttons, Contiguous for the wand, the piece's dither, Place, Stamp,
// Put back, flips and the quarter turn, Angle, the turn method, Size,
// Outline and Shadow, Leaves, See-through and the status line.

import { useEffect, useRef } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { keyText } from "../app/keyNames";
import { toolsStore, type SelMode } from "../app/toolsStore";
import { dismissToast } from "../app/toastStore";
import { useStore } from "../app/useStore";
import { OwnColorsDither } from "../fills/ditherControls";
import { OptionSeparator } from "../fills/optionControls";
import { Popover } from "../fills/Popover";
import { colourName, usePickerPalette } from "../fills/SwatchPicker";
import { NumberField, Row, Segmented, rgbCss } from "../panels/controls";
import { pastedPicture, renewDither } from "./clipboard";
import { currentMask, currentPiece, placePiece, putBack } from "./selection";
import {
  dropShadow,
  outlineSelection,
  outlineTitle,
  rerenderTransform,
  rotatePiece,
  scaleBy,
  scalePiece,
  shadowTitle,
  takeAngleRequest,
  transformInfo,
  turnOrFlip,
  xformStore,
} from "./transform";

// The bar's groups keep their size: when the bar is too narrow the fitting
// hides whole groups rather than squeezing their buttons.
const KEEP = { flexShrink: 0 };

const SELECT_FIRST_TITLE = "Select something first (Ctrl+A selects everything)";
const NO_PIECE = "No floating piece: paste one, or drag the selection with the Move tool";

function useSel() {
  useStore(toolsStore, (s) => s.selVersion);
  useStore(xformStore, (s) => s);
  const piece = currentPiece();
  const mask = currentMask();
  return { piece, mask, any: !!piece || !!mask };
}

const MODE_ICONS: Record<SelMode, preact.JSX.Element> = {
  new: <rect x="5" y="5" width="14" height="14" rx="1" />,
  add: (
    <>
      <rect x="3" y="3" width="12" height="12" />
      <rect x="9" y="9" width="12" height="12" fill="currentColor" fill-opacity="0.35" />
    </>
  ),
  sub: (
    <>
      <path d="M3 3h12v6H9v6H3z" fill="currentColor" fill-opacity="0.35" stroke="none" />
      <rect x="3" y="3" width="12" height="12" />
      <rect x="9" y="9" width="12" height="12" stroke-dasharray="2.5 2" />
    </>
  ),
  and: (
    <>
      <rect x="3" y="3" width="12" height="12" stroke-dasharray="2.5 2" />
      <rect x="9" y="9" width="12" height="12" stroke-dasharray="2.5 2" />
      <rect x="9" y="9" width="6" height="6" fill="currentColor" stroke="none" />
    </>
  ),
};

const MODE_TITLES: Record<SelMode, string> = {
  new: "New selection",
  add: "Add to the selection (hold Shift)",
  sub: "Take away from the selection (hold Alt)",
  and: "Keep what both have (hold Shift+Alt)",
};

export function SelectionModeButtons() {
  const mode = useStore(toolsStore, (s) => s.selMode);
  return (
    <div class="seg" role="radiogroup" aria-label="Selection mode" style={KEEP}>
      {(["new", "add", "sub", "and"] as SelMode[]).map((m) => (
        <button
          type="button"
          role="radio"
          aria-checked={mode === m}
          class={mode === m ? "on" : undefined}
          title={keyText(MODE_TITLES[m])}
          onClick={() => toolsStore.getState().setOptions({ selMode: m })}
        >
          <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7">
            {MODE_ICONS[m]}
          </svg>
        </button>
      ))}
    </div>
  );
}

export function statusText(): string {
  const piece = currentPiece();
  if (piece) {
    const info = transformInfo();
    let more = "";
    if (info) {
      const scaled = info.w !== info.srcW || info.h !== info.srcH;
      const turned = info.angle !== 0;
      if (scaled || turned) {
        more = ` (${info.srcW} × ${info.srcH}` + (scaled ? ` scaled to ${info.w} × ${info.h}` : "") + (turned ? ` turned ${info.angle}°` : "") + ")";
      }
    }
    return `Floating ${piece.w} × ${piece.h}${more} at ${piece.x}, ${piece.y} · Enter places it, Esc puts it back`;
  }
  const mask = currentMask();
  if (mask) {
    let n = 0;
    for (let i = 0; i < mask.length; i++) n += mask[i];
    return `${n.toLocaleString()} ${n === 1 ? "pixel" : "pixels"} selected`;
  }
  return "Nothing selected";
}

function StatusLine() {
  useSel();
  return <span class="hint sel-status">{keyText(statusText())}</span>;
}

const shadowStep = (v: number) => Math.max(-8, Math.min(8, Math.round(v)));

function ShadowField({ label, title, value, key_ }: { label: string; title: string; value: number; key_: "shadowDx" | "shadowDy" }) {
  return (
    <Row label={label} title={title}>
      <NumberField value={value} label={label} class="narrow" fix={shadowStep} onChange={(v) => xformStore.getState().set({ [key_]: shadowStep(v) })} />
    </Row>
  );
}

// An effect's button and the pop-over of its options, glued to it.
function EffectButton(props: { label: string; title: string; run: () => unknown; disabled: boolean; popTitle: string; width: number; content: preact.ComponentChildren }) {
  return (
    <>
      <button type="button" disabled={props.disabled} title={props.title} onClick={() => props.run()}>
        {props.label}
      </button>
      <Popover label="" title={props.popTitle} width={props.width} priority="with" content={props.content} />
    </>
  );
}

function OutlineShadow() {
  const { any } = useSel();
  const x = useStore(xformStore, (s) => s);
  const why = any ? undefined : SELECT_FIRST_TITLE;
  return (
    <>
      <EffectButton
        label="Outline"
        title={keyText(why ?? outlineTitle())}
        run={outlineSelection}
        disabled={!any}
        popTitle="The outline's shape"
        width={280}
        content={
          <>
            <h4>Outline</h4>
            <Row label="Where">
              <Segmented
                value={x.outlineWhere}
                options={[
                  { value: "outside" as const, label: "Outside (around it)" },
                  { value: "inside" as const, label: "Inside (its edge pixels)" },
                ]}
                onChange={(v) => xformStore.getState().set({ outlineWhere: v })}
              />
            </Row>
            <Row label="Touching" title="4: pixels touching it across or down; 8: diagonally too (a rounder outline inside, a fuller one outside)">
              <Segmented
                value={x.outlineConn}
                options={[
                  { value: 8 as const, label: "8 ways (diagonals too)" },
                  { value: 4 as const, label: "4 ways" },
                ]}
                onChange={(v) => xformStore.getState().set({ outlineConn: v })}
              />
            </Row>
            <p class="hint">In the secondary color, as Text's and Image's outlines; the cell limits as for any painting.</p>
          </>
        }
      />
      <EffectButton
        label="Shadow"
        title={keyText(why ?? shadowTitle())}
        run={dropShadow}
        disabled={!any}
        popTitle="The shadow's offset"
        width={240}
        content={
          <>
            <h4>Drop shadow</h4>
            <ShadowField label="Across" title="Pixels right (negative: left), at most 8" value={x.shadowDx} key_="shadowDx" />
            <ShadowField label="Down" title="Pixels down (negative: up), at most 8" value={x.shadowDy} key_="shadowDy" />
          </>
        }
      />
    </>
  );
}

const LEAVES = [
  { value: "background", label: "The background color" },
  { value: "secondary", label: "The secondary color" },
  { value: "conversion", label: "The conversion" },
];

function LeavesAndSeeThrough() {
  const leave = useStore(toolsStore, (s) => s.leave);
  const t = useStore(toolsStore, (s) => s.transparent);
  const secondary = useStore(mainStore, (s) => s.secondary);
  const { palette, names } = usePickerPalette();
  const shown = t === -2 ? secondary : t;
  const chip = shown >= 0 && palette ? { background: rgbCss(palette[shown]) } : {};
  const title = t === -1 ? "None" : t === -2 ? "The secondary color" : colourName(names, t);
  return (
    <>
      <span class="opt-group" style={KEEP} title="What moving or cutting the selected pixels leaves behind. The background color is free in every cell, so it never clashes.">
        Leaves
        <select aria-label="Leaves" value={leave} onChange={(e) => toolsStore.getState().setOptions({ leave: (e.currentTarget as HTMLSelectElement).value })}>
          {LEAVES.map((l) => (
            <option value={l.value}>{l.label}</option>
          ))}
        </select>
      </span>
      <span class="opt-group" style={KEEP} title="A color of a floating piece that doesn't cover what is under it">
        See-through
        <Popover
          class="swatch-pick"
          width={260}
          title={title}
          label={<span class="sw-chip" style={chip} />}
          content={(close) => (
            <>
              <h4>See-through color</h4>
              <div class="seg">
                {[
                  [-1, "None"],
                  [-2, "The secondary color"],
                ].map(([v, label]) => (
                  <button
                    type="button"
                    class={t === v ? "on" : undefined}
                    onClick={() => {
                      toolsStore.getState().setOptions({ transparent: v as number });
                      close();
                    }}
                  >
                    {label}
                  </button>
                ))}
              </div>
              {palette && (
                <div class="swatches16">
                  {palette.slice(0, 16).map((rgb, c) => (
                    <button
                      type="button"
                      class="swatch"
                      title={colourName(names, c)}
                      style={{ background: rgbCss(rgb), outline: c === t ? "2px solid var(--accent)" : undefined }}
                      onClick={() => {
                        toolsStore.getState().setOptions({ transparent: c });
                        close();
                      }}
                    />
                  ))}
                </div>
              )}
            </>
          )}
        />
      </span>
    </>
  );
}

export function SelectOptions() {
  const tool = useStore(toolsStore, (s) => s.tool);
  const wandAll = useStore(toolsStore, (s) => s.wandAll);
  return (
    <>
      <SelectionModeButtons />
      {tool === "wand" && (
        <label class="check" title="Only the area of that color around the click; off: that color everywhere">
          <input type="checkbox" checked={!wandAll} onChange={(e) => toolsStore.getState().setOptions({ wandAll: !(e.currentTarget as HTMLInputElement).checked })} />
          Contiguous
        </label>
      )}
      <OptionSeparator />
      <OutlineShadow />
      <OptionSeparator />
      <LeavesAndSeeThrough />
      <OptionSeparator />
      <StatusLine />
    </>
  );
}

const ROT_TITLE =
  "Auto: RotSprite for line art, Nearest for a dithered or noisy piece (a photo), which RotSprite would smooth. RotSprite keeps pixel art's 1-px lines clean (scaled up 8× edge-aware, turned, scaled back, doubled steps taken out, lost single pixels put back); Nearest is a plain turn.";
const ANGLE_TITLE =
  "Turn the floating piece by any angle clockwise, as seen on the screen (or drag its round handle; Shift: 15° steps). It turns from its pixels as they floated, in the pixels' real shape, until it is placed. Turn 90° (Shift+R) turns the format's pixels instead: exact, however wide they are.";

function AngleControls() {
  const { piece, any } = useSel();
  const info = transformInfo();
  const rot = useStore(xformStore, (s) => s.rot);
  const wrap = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const focus = () => {
      if (!takeAngleRequest()) return;
      setTimeout(() => {
        const input = wrap.current?.querySelector("input");
        input?.focus();
        input?.select();
      }, 0);
    };
    focus();
    window.addEventListener("zentaril-rotate", focus);
    return () => window.removeEventListener("zentaril-rotate", focus);
  }, []);
  const method = info?.method;
  const autoLabel = rot === "auto" && method ? `Auto: ${method === "rotsprite" ? "RotSprite" : "Nearest"}` : "Auto";
  return (
    <>
      <span class="opt-group" ref={wrap} title={keyText(ANGLE_TITLE)} style={any ? KEEP : { ...KEEP, opacity: 0.5 }}>
        Angle
        <NumberField
          value={piece ? (info?.angle ?? 0) : 0}
          digits={1}
          label="Angle"
          class="narrow"
          onChange={(v, merge) => {
            if (any) rotatePiece(v, merge);
          }}
        />
        °
      </span>
      <select
        aria-label="Turn method"
        title={ROT_TITLE}
        value={rot}
        onChange={(e) => {
          xformStore.getState().set({ rot: (e.currentTarget as HTMLSelectElement).value as any });
          rerenderTransform();
        }}
      >
        <option value="auto">{autoLabel}</option>
        <option value="rotsprite">RotSprite</option>
        <option value="nearest">Nearest</option>
      </select>
    </>
  );
}

const SCALES: [string, number, string][] = [
  ["⅓", 1 / 3, "A third the size: each 3 × 3 block one color"],
  ["½", 1 / 2, "Half the size: each 2 × 2 block one color"],
  ["2×", 2, "Twice the size"],
  ["3×", 3, "Three times the size"],
  ["4×", 4, "Four times the size"],
];

function SizeControl() {
  const { piece, any } = useSel();
  const info = transformInfo();
  const down = useStore(xformStore, (s) => s.down);
  return (
    <Popover
      label={info ? `${info.w} × ${info.h}` : "Size"}
      title="Scale the floating piece (or drag its square handles; Shift keeps its shape): its size before it is turned, and how it scales down"
      width={280}
      content={
        <>
          <h4>Scale</h4>
          <div class="seg">
            {SCALES.map(([label, f, title]) => (
              <button type="button" disabled={!any} title={any ? title : SELECT_FIRST_TITLE} onClick={() => scaleBy(f)}>
                {label}
              </button>
            ))}
          </div>
          {piece && info ? (
            <Row label="Size" title="The size before the turn, in the format's pixels">
              <NumberField value={info.w} label="Width" class="narrow" onChange={(v, merge) => scalePiece(v, info.h, merge)} />
              <NumberField value={info.h} label="Height" class="narrow" onChange={(v, merge) => scalePiece(info.w, v, merge)} />
              <button type="button" title="Back to the size it floated at" onClick={() => scalePiece(info.srcW, info.srcH)}>
                1:1
              </button>
            </Row>
          ) : (
            <p class="hint">Select something: scaling lifts it into a floating piece.</p>
          )}
          <Row label="Shrink" title="Scaling down by a whole fraction (½, ⅓): the palette is fixed, so each block takes one of its colors, not an average">
            <select
              aria-label="Shrink"
              value={down}
              onChange={(e) => {
                xformStore.getState().set({ down: (e.currentTarget as HTMLSelectElement).value as any });
                rerenderTransform();
              }}
            >
              <option value="majority">Each block's most common color</option>
              <option value="detail">Detail: its rarest color in the piece</option>
            </select>
          </Row>
          <p class="hint">Other sizes (the handles) are nearest neighbor; only whole fractions take blocks.</p>
        </>
      }
    />
  );
}

function PasteDither() {
  useSel();
  const dither = useStore(toolsStore, (s) => s.pasteDither);
  const amount = useStore(toolsStore, (s) => s.pasteAmount);
  if (!pastedPicture()) return null;
  return (
    <>
      <OwnColorsDither
        value={dither}
        amount={amount}
        title="How the pasted picture's colors become the allowed ones (kept for the next paste)"
        onChange={(c) => {
          toolsStore.getState().setOptions({ pasteDither: c.dither ?? dither, pasteAmount: c.amount ?? amount });
          const st = pastedPicture();
          if (st) st.where = null;
          renewDither(false);
          dismissToast();
        }}
      />
      <OptionSeparator />
    </>
  );
}

export function MoveOptions() {
  const { piece, any } = useSel();
  const why = piece ? undefined : NO_PIECE;
  return (
    <>
      <PasteDither />
      <div class="seg" data-pri="high" style={KEEP}>
        <button type="button" disabled={!piece} title={keyText(why ?? "Put the floating piece down (Enter)")} onClick={() => placePiece(false)}>
          Place
        </button>
      </div>
      <div class="seg" data-pri="with" style={KEEP}>
        <button type="button" disabled={!piece} title={why ?? "Put a copy down; the piece floats on"} onClick={() => placePiece(true)}>
          Stamp
        </button>
        <button type="button" disabled={!piece} title={keyText(why ?? "Put the piece back where it was; a pasted one goes (Esc)")} onClick={() => putBack()}>
          Put back
        </button>
      </div>
      <OptionSeparator />
      <span class="opt-group" style={KEEP}>
      <Segmented
        value={null}
        options={[
          { value: "flipH" as const, label: "↔", title: keyText(any ? "Flip left ↔ right (Shift+H)" : SELECT_FIRST_TITLE), disabled: !any },
          { value: "flipV" as const, label: "↕", title: keyText(any ? "Flip top ↕ bottom (Shift+V)" : SELECT_FIRST_TITLE), disabled: !any },
          {
            value: "rotate" as const,
            label: "↻",
            title: keyText(any ? "Turn 90° clockwise (Shift+R): the format's pixels turned, exact however wide they are (Angle turns it as seen on the screen)" : SELECT_FIRST_TITLE),
            disabled: !any,
          },
        ]}
        onChange={(k) => turnOrFlip(k)}
      />
      </span>
      <AngleControls />
      <SizeControl />
      <OutlineShadow />
      <OptionSeparator />
      <LeavesAndSeeThrough />
      <OptionSeparator />
      <StatusLine />
    </>
  );
}
