// The records the back end sends, as far as the page reads them.

export type Rgb = [number, number, number];

export interface FormatEntry {
  id: string;
  name: string;
  summary: string;
  group: string;
  w: number;
  h: number;
  px: [number, number];
  size: { kind: string; step_w?: number; max_w?: number; step_h?: number; max_h?: number };
  cells: { kind: string; cw?: number; ch?: number; colors?: number };
  raced: boolean;
  clocks: number[];
  band: number;
}

export interface Catalogue {
  version: string;
  formats: FormatEntry[];
  palettes: { id: string; name: string; rgb: Rgb[] }[];
  color_names: string[];
  dithers?: unknown;
  defaults?: unknown;
}

export type Settings = Record<string, any> & {
  format?: string;
  w?: number;
  h?: number;
  frame?: Record<string, any>;
  quality?: string;
};

export interface DocumentState {
  settings: Settings;
  source: { name: string; path: string | null; w: number; h: number; alpha: boolean } | null;
  source_lost?: { name: string; path: string; why: string } | null;
  imported?: { name: string; read_as: string; path: string } | null;
  history: { label: string; done: boolean }[];
  can_undo: boolean;
  can_redo: boolean;
  path: string | null;
  dirty: boolean;
  edits: number;
  sketch: number;
  refine_held?: boolean;
  presets?: unknown;
  see_through?: boolean;
  selections?: unknown[];
  history_note?: string;
  note?: string;
  missing_source?: string;
  [key: string]: unknown;
}

export interface FrameRecord {
  screen: [number, number];
  band: number;
  place: number[] | null;
  fill: number[];
  fit: number[];
}

// A SID file the user picked for the viewer: its bytes and what its header
// says, read on the page only to offer its songs (the back end checks the
// rest).
export interface PickedTune {
  name: string;
  bytes: Uint8Array;
  songs: number;
  song: number;
}

// The "render" reply with the planes cut from its raw part.
export interface PictureRecord {
  w: number;
  h: number;
  px: [number, number];
  clash: { cx: number; cy: number }[];
  usage: unknown;
  report: any;
  bg: number | null;
  crop: number[];
  src_size: number[];
  frame?: FrameRecord;
  screen?: { top: number; left: number };
  palette: Rgb[];
  used: number[];
  ms: number | null;
  refined: boolean;
  edges: unknown;
  has_sketch: boolean;
  shown: Uint8Array;
  base: Uint8Array;
  layer: Uint8Array;
  sketch: Uint8Array | null;
  doc: number;
}
