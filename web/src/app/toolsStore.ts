// The tool options store: which tool is in hand and every option of the
// tools, read and changed by the options bar, the menus, the tools and the
// canvas. The stored options survive a restart: they are written to local
// storage 300 ms after the last change and merged over the defaults at load.
// The selection, the floating piece and the clipboard live here too, but are
// never stored.

import { createStore } from "zustand/vanilla";
import type { FloatingPiece } from "../select/selection";

export const TOOLS_KEY = "zentaril.tools.v2";
export const TOOLS_SAVE_MS = 300;

export type CellMode = "recolor" | "keep" | "allow";
export type Mirror = "none" | "h" | "v" | "hv" | "r4" | "r8";
export type SelMode = "new" | "add" | "sub" | "and";

export interface FillPattern {
  rows: string[];
  name: string;
  scale: number;
  clear: boolean;
  invert: boolean;
  ox: number;
  oy: number;
  from: [number, number] | null;
  grid?: string;
}

export interface FillTile {
  name: string;
  w: number;
  h: number;
  pix: string;
  scale: number;
  ox: number;
  oy: number;
  from: [number, number] | null;
  wide: boolean;
  tied: boolean;
  grid?: string;
}

export interface GenSpec {
  id: string;
  seed: number;
  align: boolean;
  ramp: boolean;
  keep: boolean;
  clear: boolean;
  invert: boolean;
  sets: Record<string, unknown>;
}

export interface FillStyle {
  kind: string;
  ramp: number[];
  rampColors?: boolean;
  dither: string;
  angle: number;
  repeat: "clamp" | "repeat" | "mirror";
  cycles: number;
  bias: number;
  offset: number;
  pattern: FillPattern;
  level: number;
  mixClear: boolean;
  gen: GenSpec;
  tile: FillTile;
}

export type FillOwner = "fill" | "shapes" | "text" | "image" | "gradient" | "pencil";

export interface TextOptions {
  text: string;
  font: string;
  size: number;
  scales: Record<string, number>;
  spacing: number;
  bold: boolean;
  edges: string;
  outline: boolean;
  shadow: boolean;
}

export interface ImageOptions {
  alpha: string;
  bg: string;
  w: number;
  h: number;
  colors: string;
  dither: string;
  ditherAmount: number;
  edges: string;
  outline: boolean;
  shadow: boolean;
}

// The stored options: exactly these fields are written to local storage.
export interface StoredOptions {
  brush: number;
  mirror: Mirror;
  cellMode: CellMode;
  pencilPattern: boolean;
  soft: boolean;
  pixelPerfect: boolean;
  pencilMode: string;
  shadeRamp: string;
  sprayFlow: number;
  secondaryClear: boolean;
  pasteDither: string;
  pasteAmount: number;
  shape: string;
  fills: Record<FillOwner, FillStyle>;
  fillRegion: string;
  gradRegion: string;
  gradReverse: boolean;
  wandAll: boolean;
  selMode: SelMode;
  leave: string;
  transparent: number;
  text: TextOptions;
  image: ImageOptions;
  ksFaint: boolean;
}

// The selection (one byte a picture pixel, 1 = selected) and the floating
// piece.
export interface Selection {
  mask: Uint8Array | null;
  float: FloatingPiece | null;
}

// The page's own clip: the piece last copied and the pixel shape of the
// picture it came from.
export interface PageClip {
  w: number;
  h: number;
  pix: Uint8Array;
  px: [number, number];
}

export interface ToolsState extends StoredOptions {
  tool: string;
  sel: Selection;
  clip: PageClip | null;
  selVersion: number;
  spritesHidden: boolean;

  setTool: (id: string) => void;
  setOptions: (partial: Partial<ToolsState>) => void;
  setFill: (owner: FillOwner, partial: Partial<FillStyle>) => void;
  setSel: (partial: Partial<Selection>) => void;
  fillFor: (owner: FillOwner) => FillStyle;
}

export const STORED_FIELDS: (keyof StoredOptions)[] = [
  "brush",
  "mirror",
  "cellMode",
  "pencilPattern",
  "soft",
  "pixelPerfect",
  "pencilMode",
  "shadeRamp",
  "sprayFlow",
  "secondaryClear",
  "pasteDither",
  "pasteAmount",
  "shape",
  "fills",
  "fillRegion",
  "gradRegion",
  "gradReverse",
  "wandAll",
  "selMode",
  "leave",
  "transparent",
  "text",
  "image",
  "ksFaint",
];

export function emptyTile(): FillTile {
  return { name: "", w: 0, h: 0, pix: "", scale: 1, ox: 0, oy: 0, from: null, wide: false, tied: false };
}

export function defaultFillStyle(): FillStyle {
  return {
    kind: "solid",
    ramp: [0, 6, 14, 3, 1],
    dither: "bayer4",
    angle: 90,
    repeat: "clamp",
    cycles: 1,
    bias: 0,
    offset: 0,
    pattern: {
      rows: ["#.", ".#"],
      name: "Checkerboard",
      scale: 1,
      clear: false,
      invert: false,
      ox: 0,
      oy: 0,
      from: null,
    },
    level: 0.5,
    mixClear: false,
    gen: { id: "maze", seed: 1982, align: true, ramp: false, keep: true, clear: false, invert: false, sets: {} },
    tile: emptyTile(),
  };
}

function defaultFills(): Record<FillOwner, FillStyle> {
  return {
    fill: defaultFillStyle(),
    shapes: defaultFillStyle(),
    text: defaultFillStyle(),
    image: defaultFillStyle(),
    gradient: { ...defaultFillStyle(), kind: "linear", rampColors: true },
    pencil: { ...defaultFillStyle(), kind: "pattern" },
  };
}

function defaultText(): TextOptions {
  return {
    text: "ZENTARIL",
    font: "builtin:8x8",
    size: 16,
    scales: { "builtin:3x5": 2, "builtin:8x8": 1 },
    spacing: 0,
    bold: false,
    edges: "hard",
    outline: false,
    shadow: false,
  };
}

function defaultImage(): ImageOptions {
  return {
    alpha: "auto",
    bg: "auto",
    w: 64,
    h: 32,
    colors: "own",
    dither: "nearest",
    ditherAmount: 1,
    edges: "blend",
    outline: false,
    shadow: false,
  };
}

export function defaultOptions(): StoredOptions {
  return {
    brush: 1,
    mirror: "none",
    cellMode: "recolor",
    pencilPattern: false,
    soft: false,
    pixelPerfect: true,
    pencilMode: "draw",
    shadeRamp: "",
    sprayFlow: 30,
    secondaryClear: true,
    pasteDither: "nearest",
    pasteAmount: 1,
    shape: "line",
    fills: defaultFills(),
    fillRegion: "contig",
    gradRegion: "all",
    gradReverse: false,
    wandAll: false,
    selMode: "new",
    leave: "background",
    transparent: -1,
    text: defaultText(),
    image: defaultImage(),
    ksFaint: false,
  };
}

const isRecord = (v: unknown): v is Record<string, any> => typeof v === "object" && v !== null && !Array.isArray(v);
const isWhole = (v: unknown, lo: number, hi: number) => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;
const isFinitePair = (v: unknown) =>
  Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === "number" && isFinite(n));

// A stored tile as a clean tile when it is one, else nothing.
export function validTile(value: unknown): FillTile | null {
  if (!isRecord(value)) return null;
  const t = { ...emptyTile(), ...value } as FillTile;
  if (typeof t.name !== "string") return null;
  if (!isWhole(t.w, 1, 64) || !isWhole(t.h, 1, 64)) return null;
  if (typeof t.pix !== "string" || t.pix.length !== t.w * t.h || !/^[0-9a-f.]*$/.test(t.pix)) return null;
  if (!isWhole(t.scale, 1, 8)) return null;
  if (typeof t.ox !== "number" || !isFinite(t.ox) || typeof t.oy !== "number" || !isFinite(t.oy)) return null;
  if (t.from !== null && !isFinitePair(t.from)) return null;
  if (typeof t.wide !== "boolean" || typeof t.tied !== "boolean") return null;
  if (t.grid !== undefined && typeof t.grid !== "string") return null;
  return t;
}

function mergeFill(base: FillStyle, stored: Record<string, any>): FillStyle {
  const out: FillStyle = { ...base, ...stored };
  out.pattern = { ...base.pattern, ...(isRecord(stored.pattern) ? stored.pattern : {}) };
  const gen = isRecord(stored.gen) ? stored.gen : {};
  out.gen = { ...base.gen, ...gen, sets: isRecord(gen.sets) ? gen.sets : {} };
  out.tile = "tile" in stored ? (validTile(stored.tile) ?? emptyTile()) : base.tile;
  return out;
}

// The stored options over the defaults; text that is not JSON gives the
// defaults.
export function loadOptions(text: string | null): StoredOptions {
  const defaults = defaultOptions();
  let stored: unknown;
  try {
    stored = text === null ? {} : JSON.parse(text);
  } catch {
    return defaults;
  }
  if (!isRecord(stored)) return defaults;
  const fills = defaultFills();
  if (isRecord(stored.fills)) {
    for (const owner of Object.keys(fills) as FillOwner[]) {
      const s = stored.fills[owner];
      if (isRecord(s)) fills[owner] = mergeFill(fills[owner], s);
    }
  }
  const text0 = defaults.text;
  const storedText = isRecord(stored.text) ? stored.text : {};
  const picked: Partial<StoredOptions> = {};
  for (const k of STORED_FIELDS) if (k in stored) (picked as any)[k] = stored[k];
  return {
    ...defaults,
    ...picked,
    pencilMode: "draw",
    fills,
    text: {
      ...text0,
      ...storedText,
      scales: { ...text0.scales, ...(isRecord(storedText.scales) ? storedText.scales : {}) },
    },
    image: { ...defaults.image, ...(isRecord(stored.image) ? stored.image : {}) },
  };
}

export function storedPart(s: StoredOptions): StoredOptions {
  const out: Partial<StoredOptions> = {};
  for (const k of STORED_FIELDS) (out as any)[k] = s[k];
  return out as StoredOptions;
}

// The switch hooks: the tool registry fills them in. Until then a switch
// does nothing first and nothing is refused.
export const toolSwitchHooks: {
  before: (from: string, to: string) => void;
  refused: (to: string) => boolean;
} = {
  before: () => undefined,
  refused: () => false,
};

function readStored(): string | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage.getItem(TOOLS_KEY) : null;
  } catch {
    return null;
  }
}

export const toolsStore = createStore<ToolsState>()((set, get) => ({
  ...loadOptions(readStored()),
  tool: "pencil",
  sel: { mask: null, float: null },
  clip: null,
  selVersion: 0,
  spritesHidden: false,

  setTool: (id) => {
    const from = get().tool;
    if (id === from) return;
    if (toolSwitchHooks.refused(id)) return;
    toolSwitchHooks.before(from, id);
    set({ tool: id });
  },
  setOptions: (partial) => set(partial),
  setFill: (owner, partial) => set({ fills: { ...get().fills, [owner]: { ...get().fills[owner], ...partial } } }),
  setSel: (partial) => set({ sel: { ...get().sel, ...partial }, selVersion: get().selVersion + 1 }),
  fillFor: (owner) => get().fills[owner],
}));

// Saving: every change restarts the timer; when it fires the stored fields
// are written. A failure to write is ignored.
let saveTimer: ReturnType<typeof setTimeout> | null = null;

export function saveToolOptionsNow(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  try {
    localStorage.setItem(TOOLS_KEY, JSON.stringify(storedPart(toolsStore.getState())));
  } catch {
    // Storage full or refused: the options live on for this run.
  }
}

// Set while the options of another window are taken over, which need not
// be written back.
let adopting = false;

toolsStore.subscribe(() => {
  if (adopting) return;
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(saveToolOptionsNow, TOOLS_SAVE_MS);
});

// Another window changed the options: take them over (the tool in hand and
// the selection stay this window's own).
if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key !== TOOLS_KEY) return;
    adopting = true;
    try {
      toolsStore.setState(loadOptions(e.newValue));
    } finally {
      adopting = false;
    }
  });
}
