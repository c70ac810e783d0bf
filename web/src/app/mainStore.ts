// The page's one shared store of what the user sees, and the only road by
// which the page changes the document: `apply` for commands, `updateSettings`
// for settings edits, `paint` for strokes and `render` for the picture.

import { createStore } from "zustand/vanilla";
import {
  BACKEND_STOPPED,
  BackendError,
  BackendGoneError,
  announceChanged,
  backendGone,
  callBackend,
  enqueue,
  oldestCallSince,
  onBackendGone,
  onCallsInFlight,
  type Args,
} from "./transport";
import { mergeSettings, settingsFailure } from "./settingsMerge";
import { keyText } from "./keyNames";
import { plural } from "./statusTexts";
import type { Catalogue, DocumentState, FormatEntry, PickedTune, PictureRecord, Settings } from "./types";

export type View = "result" | "source" | "compare" | "crt";

export interface Message {
  text: string;
  kind: "info" | "error";
  at: number;
  // The number of done history steps when the message told of the last of
  // them: an undo below it takes back what the message describes.
  step?: number;
}

// How many steps of the document's history are done.
export function doneSteps(doc: DocumentState | null | undefined): number {
  return doc ? doc.history.filter((h) => h.done).length : 0;
}

export interface MainState {
  view: View;
  primary: number;
  secondary: number;
  zoom: number;
  fit: boolean;
  pan: [number, number];
  grid: boolean;
  cells: boolean;
  markEdits: boolean;
  showBase: boolean;
  comparePos: number;
  viewport: [number, number];
  dropping: boolean;
  init: Catalogue | null;
  doc: DocumentState | null;
  pic: PictureRecord | null;
  sourceImage: ImageBitmap | HTMLCanvasElement | null;
  sourceSize: [number, number] | null;
  busy: boolean;
  // What the busy dot says: a picture on its way, other work, or a back
  // end that hasn't answered for a while.
  busyWhy: "picture" | "work" | "waiting";
  message: Message | null;
  renderError: string | null;
  // The tune chosen for the viewer in the Export dialog.
  viewerTune: PickedTune | null;
  welcomed: boolean;
  // The back end stopped answering: the page shows what it had and takes
  // no more edits.
  backendGone: boolean;

  set: (partial: Partial<MainState>) => void;
  // `aboutStep`: the message describes the step just made, and goes when
  // that step is undone.
  say: (text: string, kind?: "info" | "error", aboutStep?: boolean) => void;
  boot: () => Promise<void>;
  apply: (command: string, args?: Args, body?: Uint8Array) => Promise<boolean>;
  updateSettings: (
    edit: (s: Settings) => Settings | void,
    label: string,
    merge?: boolean,
    settle?: boolean,
  ) => void;
  paint: (changes: Map<number, number>, label: string, size: [number, number], refined: boolean) => Promise<boolean>;
  newPicture: (format: string) => Promise<boolean>;
  render: () => Promise<void>;
  // Chooses the viewer's tune (none: null) in the back end, which measures
  // its play, and renders again so the raster report shows it; a tune the
  // back end refuses is said in the status bar and not kept.
  chooseTune: (tune: PickedTune | null) => Promise<void>;
  loadSourcePreview: () => Promise<void>;
}

const REPLACING = new Set(["open_file", "open_file_bytes", "open_project", "recover", "new"]);
const REFINING_FORMATS = new Set(["koala", "hires", "hiresfli", "koalafli", "afli", "fli", "koalascpu", "drazlace", "mci"]);
export const REFINE_DELAY_MS = 700;

interface PendingEdit {
  s: Settings;
  label: string;
  merge: boolean;
  settle: boolean;
}

interface PendingWork {
  has: () => boolean;
  place: () => void | Promise<void>;
}

interface PreviewCache {
  baseKey: string;
  bitmap: ImageBitmap | HTMLCanvasElement;
  rotate: number;
  flipH: boolean;
  flipV: boolean;
  full: [number, number];
}

// The store's bookkeeping: what the page remembers between calls but never
// draws. It is a store of its own, which no component reads, so that its
// changes re-render nothing.
export interface MainWork {
  // Settings edits not yet confirmed by the back end, oldest first.
  pending: PendingEdit[];
  // The settings of the back end's last reply.
  confirmed: Settings | null;
  // Raised whenever the document is replaced; picture records carry it.
  generation: number;
  newDocumentHooks: Set<() => void>;
  projectSavedHooks: Set<() => void>;
  pendingWork: Set<PendingWork>;
  renderInFlight: boolean;
  renderWanted: boolean;
  // Opening commands in flight: the user waits for a picture then too.
  opening: number;
  // How long the last refinement took, until the render that shows it:
  // that picture's time is the refinement's, not the quick read after it.
  refineMs: number | null;
  refineTimer: ReturnType<typeof setTimeout> | null;
  refineDeferred: boolean;
  pointerHeld: boolean;
  // What the next render's clash note says: settings changed, a refinement
  // landed on an untouched picture, and the note that goes first.
  settingsChanged: boolean;
  refinedUntouched: boolean;
  clashPrefix: string;
  strokesSent: number;
  // Strokes sent whose answer has not come back: each is a history step
  // already, though the document's can_undo does not say so yet.
  strokesInFlight: number;
  // The stamp of the last settings failure shown, so that its message goes
  // once the next batch is confirmed.
  errorStamp: number;
  lastStamp: number;
  shownPreviewKey: string | null;
  previewCache: PreviewCache | null;
}

function initialWork(): MainWork {
  return {
    pending: [],
    confirmed: null,
    generation: 0,
    newDocumentHooks: new Set(),
    projectSavedHooks: new Set(),
    pendingWork: new Set(),
    renderInFlight: false,
    renderWanted: false,
    opening: 0,
    refineMs: null,
    refineTimer: null,
    refineDeferred: false,
    pointerHeld: false,
    settingsChanged: false,
    refinedUntouched: false,
    clashPrefix: "",
    strokesSent: 0,
    strokesInFlight: 0,
    errorStamp: -1,
    lastStamp: 0,
    shownPreviewKey: null,
    previewCache: null,
  };
}

export const mainWork = createStore<MainWork>()(() => initialWork());
const work = () => mainWork.getState();
const remember = (partial: Partial<MainWork>) => mainWork.setState(partial);

// A call answered within this time needs no sign; one that takes longer
// shows the busy dot, and one unanswered for STALL_MS is said in words.
export const SLOW_CALL_MS = 250;
export const STALL_MS = 4000;
let slowCall = false;
let stalled = false;
let stallStamp = -1;
let flightTimer: ReturnType<typeof setTimeout> | null = null;

export function stallText(seconds: number): string {
  return `The back end hasn't answered for ${seconds} seconds; the page waits for it (the busy dot shows while it works).`;
}

// The busy dot is on while the user waits: for a picture (a render, or a
// command that opens one: a large photo takes seconds to decode), or for
// any call that takes longer than a moment.
function showBusy(): void {
  const picture = work().renderInFlight || work().opening > 0;
  const busy = picture || slowCall;
  const busyWhy = stalled ? "waiting" : picture ? "picture" : "work";
  const st = mainStore.getState();
  if (st.busy !== busy || st.busyWhy !== busyWhy) mainStore.setState({ busy, busyWhy });
}

// Follows the oldest unanswered call: past a moment the dot shows, past
// STALL_MS the message line says how long the page has waited, and the
// answer takes both back.
function watchCalls(): void {
  if (flightTimer !== null) clearTimeout(flightTimer);
  flightTimer = null;
  const since = oldestCallSince();
  if (since === null || backendGone()) {
    slowCall = false;
    if (stalled) {
      stalled = false;
      if (mainStore.getState().message?.at === stallStamp) mainStore.setState({ message: null });
    }
    showBusy();
    return;
  }
  const waited = performance.now() - since;
  slowCall = waited >= SLOW_CALL_MS;
  if (waited >= STALL_MS) {
    stalled = true;
    mainStore.getState().say(stallText(Math.floor(waited / 1000)), "error");
    stallStamp = mainStore.getState().message!.at;
  }
  showBusy();
  const next = waited < SLOW_CALL_MS ? SLOW_CALL_MS - waited : waited < STALL_MS ? STALL_MS - waited : 1000 - (waited % 1000);
  flightTimer = setTimeout(watchCalls, Math.max(10, next));
}
onCallsInFlight(watchCalls);

// Counts a task as an opening for the busy dot: the page reading a chosen
// file is part of opening it, before any command goes out.
export async function whileOpening<T>(task: () => Promise<T>): Promise<T> {
  remember({ opening: work().opening + 1 });
  showBusy();
  try {
    return await task();
  } finally {
    remember({ opening: work().opening - 1 });
    showBusy();
  }
}

// A failed call's words, as the page tells them.
export function messageOf(e: unknown): string {
  if (e instanceof BackendError) return e.message;
  if (e instanceof Error) return e.message || String(e);
  return String(e);
}

// Time stamps of messages only have to tell messages apart; two said in the
// same millisecond still get different stamps.
function stamp(): number {
  const now = Date.now();
  const last = work().lastStamp;
  const next = now > last ? now : last + 1;
  remember({ lastStamp: next });
  return next;
}

export function autoRefineOn(): boolean {
  try {
    return localStorage.getItem("zentaril.autoRefine") !== "0";
  } catch {
    return true;
  }
}

function stopRefine(): void {
  const timer = work().refineTimer;
  if (timer !== null) clearTimeout(timer);
  remember({ refineTimer: null, refineDeferred: false });
}

function startRefineTimer(): void {
  const timer = work().refineTimer;
  if (timer !== null) clearTimeout(timer);
  remember({ refineTimer: setTimeout(fireRefine, REFINE_DELAY_MS) });
}

function fireRefine(): void {
  remember({ refineTimer: null });
  if (work().pointerHeld) {
    remember({ refineDeferred: true });
    return;
  }
  const strokesAtStart = work().strokesSent;
  enqueue(async () => {
    const t0 = performance.now();
    const r = await callBackend("refine");
    if (r.json && r.json.refined) remember({ refineMs: performance.now() - t0 });
    return r;
  }).then(
    (r) => {
      if (r.json && r.json.refined) {
        remember({ refinedUntouched: work().strokesSent === strokesAtStart });
        void mainStore.getState().render();
      }
    },
    () => undefined,
  );
}

function pointerReleased(): void {
  remember({ pointerHeld: false });
  if (work().refineDeferred) {
    remember({ refineDeferred: false });
    startRefineTimer();
  }
}

// Presses are watched in the capture phase of the window, so no refine starts
// while the user drags, whatever element the drag began on.
if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", () => remember({ pointerHeld: true }), true);
  window.addEventListener("pointerup", pointerReleased, true);
  window.addEventListener("pointercancel", pointerReleased, true);
  window.addEventListener("blur", pointerReleased, true);
}

function rebase(base: Settings, incoming: Settings): void {
  remember({ pending: work().pending.map((e) => ({ ...e, s: mergeSettings(e.s, base, incoming) as Settings })) });
}

function withPending(reply: DocumentState): DocumentState {
  if (work().pending.length === 0) return reply;
  return { ...reply, settings: work().pending[work().pending.length - 1].s };
}

function runHooks(hooks: Set<() => void>): void {
  for (const hook of [...hooks]) {
    try {
      hook();
    } catch (e) {
      console.error(e);
    }
  }
}

function documentReplaced(): void {
  remember({ generation: work().generation + 1, shownPreviewKey: null, previewCache: null });
  runHooks(work().newDocumentHooks);
}

// Sends the pending settings edits one after another, oldest first. Runs as
// one queued task; edits made while it waits for a reply join the list and
// are sent by this same task. Resolves with the number of calls it made.
async function sendPendingSettings(): Promise<number> {
  let sent = 0;
  while (work().pending.length > 0) {
    const [entry, ...rest] = work().pending;
    remember({ pending: rest });
    let reply;
    try {
      reply = await callBackend("set_settings", {
        settings: entry.s,
        label: entry.label,
        merge: entry.merge,
        settle: entry.settle,
      });
    } catch (e) {
      throw new Error(settingsFailure(entry.label, messageOf(e)));
    }
    sent += 1;
    const state = reply.json as DocumentState;
    const stepped = doneSteps(state) > doneSteps(mainStore.getState().doc);
    remember({ confirmed: state.settings });
    rebase(entry.s, state.settings);
    mainStore.setState({ doc: withPending(state) });
    const say = mainStore.getState().say;
    if (state.note) {
      say(state.note, "info", stepped);
      remember({ clashPrefix: state.note });
    }
    if (state.history_note) say(state.history_note);
  }
  return sent;
}

function startSettingsBatch(): void {
  enqueue(sendPendingSettings).then(
    (sent) => {
      // A batch task that found the list already drained by the one before
      // it has nothing to confirm.
      if (sent === 0) return;
      const st = mainStore.getState();
      if (st.message && st.message.at === work().errorStamp) st.set({ message: null });
      void st.render();
      void st.loadSourcePreview();
    },
    async (e) => {
      remember({ pending: [] });
      const st = mainStore.getState();
      // The edits that couldn't land are taken back, so that the panels show
      // the settings of the picture on the canvas.
      if (backendGone()) {
        const doc = st.doc;
        const confirmed = work().confirmed;
        if (doc && confirmed) mainStore.setState({ doc: { ...doc, settings: confirmed } });
        return;
      }
      st.say(messageOf(e), "error");
      remember({ errorStamp: mainStore.getState().message!.at });
      try {
        const r = await enqueue(() => callBackend("state"));
        if (work().pending.length === 0) {
          const state = r.json as DocumentState;
          remember({ confirmed: state.settings });
          mainStore.setState({ doc: state });
        }
      } catch {
        // The panels keep what they show; the next reply puts them right.
      }
      void mainStore.getState().render();
    },
  );
}

function cutPicture(json: any, bytes: Uint8Array): PictureRecord {
  const w = Number(json.w) | 0;
  const h = Number(json.h) | 0;
  const n = w * h;
  const need = json.has_sketch ? 7 * n : 3 * n;
  if (w <= 0 || h <= 0 || bytes.byteLength < need) {
    throw new Error("The picture from the back end is shorter than its size says, so it can't be shown.");
  }
  return {
    ...json,
    shown: bytes.subarray(0, n),
    base: bytes.subarray(n, 2 * n),
    layer: bytes.subarray(2 * n, 3 * n),
    sketch: json.has_sketch ? bytes.subarray(3 * n, 7 * n) : null,
    doc: work().generation,
  };
}

function clashNotes(prev: PictureRecord | null, next: PictureRecord): void {
  const growth = next.clash.length - (prev ? prev.clash.length : 0);
  const doc = mainStore.getState().doc;
  if (growth > 0 && doc) {
    const say = mainStore.getState().say;
    if (work().refinedUntouched && doc.edits > 0) {
      say(
        `Refining to Best leaves ${plural(growth, "more cell")} clashing with your hand edits (outlined red); Quality: Fast keeps the fast conversion.`,
      );
    } else if (work().settingsChanged && (doc.edits > 0 || doc.imported)) {
      const what = doc.imported ? ` of ${doc.imported.name} clashing` : " clashing with your hand edits";
      const prefix = work().clashPrefix ? work().clashPrefix + " " : "";
      say(`${prefix}The new settings leave ${plural(growth, "more cell")}${what} (outlined red); Undo goes back.`, "info", true);
    }
  }
  remember({ settingsChanged: false, refinedUntouched: false, clashPrefix: "" });
}

function maybeStartRefine(pic: PictureRecord): void {
  const doc = mainStore.getState().doc;
  if (!autoRefineOn() || pic.refined || !doc || doc.refine_held || !doc.source) return;
  const s = doc.settings ?? {};
  if (!REFINING_FORMATS.has(s.format ?? "koala") || (s.quality ?? "fast") === "best") return;
  startRefineTimer();
}

function normaliseAngle(a: number): number {
  const r = a % 360;
  return r < 0 ? r + 360 : r;
}

export function rotatedSize(w: number, h: number, angle: number): [number, number] {
  const a = normaliseAngle(angle);
  const near = (v: number) => Math.abs(a - v) < 1e-9;
  if (near(0) || near(180) || near(360)) return [w, h];
  if (near(90) || near(270)) return [h, w];
  const r = (a * Math.PI) / 180;
  const c = Math.abs(Math.cos(r));
  const s = Math.abs(Math.sin(r));
  return [Math.max(1, Math.ceil(w * c + h * s)), Math.max(1, Math.ceil(w * s + h * c))];
}

function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

// Turns the cached preview to a new rotation and flips without asking the
// back end: un-turn the old orientation, mirror where the flips differ, turn
// to the new angle, clipped to the source's own rectangle.
function orientCached(
  cache: PreviewCache,
  src: [number, number],
  rotate: number,
  flipH: boolean,
  flipV: boolean,
  matte: string,
): HTMLCanvasElement {
  const [sw, sh] = src;
  const old = rotatedSize(sw, sh, cache.rotate);
  const nu = rotatedSize(sw, sh, rotate);
  const bw = cache.bitmap.width;
  const bh = cache.bitmap.height;
  const kx = bw / old[0];
  const ky = bh / old[1];
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, roundHalfUp(nu[0] * kx));
  canvas.height = Math.max(1, roundHalfUp(nu[1] * ky));
  const g = canvas.getContext("2d")!;
  g.fillStyle = matte;
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.save();
  g.translate(canvas.width / 2, canvas.height / 2);
  g.scale(kx, ky);
  const rad = (d: number) => (d * Math.PI) / 180;
  g.rotate(rad(rotate));
  g.beginPath();
  g.rect(-sw / 2, -sh / 2, sw, sh);
  g.clip();
  g.rotate(-rad(rotate));
  g.rotate(rad(rotate));
  g.scale(flipH !== cache.flipH ? -1 : 1, flipV !== cache.flipV ? -1 : 1);
  g.rotate(-rad(cache.rotate));
  g.scale(1 / kx, 1 / ky);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  g.drawImage(cache.bitmap as CanvasImageSource, -bw / 2, -bh / 2);
  g.restore();
  return canvas;
}

function frameOf(s: Settings | undefined) {
  const f = (s && s.frame) || {};
  return {
    rotate: Number(f.rotate) || 0,
    flipH: !!f.flip_h,
    flipV: !!f.flip_v,
    matte: typeof f.matte === "string" ? f.matte : "#000000",
  };
}

export const mainStore = createStore<MainState>()((set, get) => ({
  view: "result",
  primary: 1,
  secondary: 0,
  zoom: 3,
  fit: true,
  pan: [0, 0],
  grid: false,
  cells: false,
  markEdits: false,
  showBase: false,
  comparePos: 0.5,
  viewport: [800, 600],
  dropping: false,
  init: null,
  doc: null,
  pic: null,
  sourceImage: null,
  sourceSize: null,
  busy: false,
  busyWhy: "picture",
  message: null,
  renderError: null,
  viewerTune: null,
  welcomed: false,
  backendGone: false,

  set: (partial) => set(partial),

  say: (text, kind = "info", aboutStep = false) =>
    set({ message: { text: keyText(text), kind, at: stamp(), ...(aboutStep ? { step: doneSteps(get().doc) } : {}) } }),

  boot: async () => {
    const init = (await callBackend("init")).json as Catalogue;
    const state = (await callBackend("state")).json as DocumentState;
    remember({ confirmed: state.settings });
    set({ init, doc: state });
    void get().render();
  },

  apply: async (command, args = {}, body) => {
    // Nothing is sent once the back end has gone, and the message line
    // keeps saying so.
    if (backendGone()) return false;
    const opening = REPLACING.has(command) || command === "open_source" || command === "open_source_bytes";
    if (REPLACING.has(command)) set({ message: null });
    if (opening) {
      remember({ opening: work().opening + 1 });
      showBusy();
    }
    try {
      const reply = await enqueue(() => callBackend(command, args, body)).finally(() => {
        if (!opening) return;
        remember({ opening: work().opening - 1 });
        showBusy();
      });
      const state = reply.json as DocumentState;
      const stepped = !!state && Array.isArray(state.history) && doneSteps(state) > doneSteps(get().doc);
      const previous = work().confirmed;
      if (state && state.settings) remember({ confirmed: state.settings });
      const replaced = REPLACING.has(command) && args.keep !== true;
      if (replaced) documentReplaced();
      else if (previous && state && state.settings) rebase(previous, state.settings);
      if (command === "save_project") runHooks(work().projectSavedHooks);
      set({ doc: replaced || !state.settings ? state : withPending(state) });

      const say = get().say;
      let note: string | null = null;
      if (state.missing_source) {
        note = `The source picture ${state.missing_source} wasn't found.` + (state.note ? " " + state.note : "");
        say(note, "error");
      } else if (state.note) {
        note = state.note;
        say(note, "info", stepped && !REPLACING.has(command));
      }
      if (state.history_note) {
        const kind = state.missing_source ? "error" : "info";
        say(note ? `${note} ${state.history_note}` : state.history_note, kind);
      }
      set({ welcomed: true });
      if (command === "apply_preset") {
        remember({ settingsChanged: true, clashPrefix: state.note ?? "" });
      }
      void get().render();
      void get().loadSourcePreview();
      return true;
    } catch (e) {
      // The back end's going away is said once, when it is noticed.
      if (!(e instanceof BackendGoneError)) get().say(messageOf(e), "error");
      return false;
    }
  },

  updateSettings: (edit, label, merge = false, settle = false) => {
    const doc = get().doc;
    if (!doc || backendGone()) return;
    const copy = structuredClone(doc.settings) as Settings;
    const s = (edit(copy) as Settings | undefined) ?? copy;
    set({ doc: { ...doc, settings: s } });
    remember({ settingsChanged: true });
    stopRefine();
    const wasEmpty = work().pending.length === 0;
    const queue = work().pending;
    const last = queue[queue.length - 1];
    // A change of the same label folds into the waiting one when it asks to
    // merge, or when it repeats the waiting settings (a slider's release at
    // the value last dragged to), which the back end would take as no step.
    if (last && last.label === label && (merge || JSON.stringify(last.s) === JSON.stringify(s))) {
      remember({ pending: [...queue.slice(0, -1), { ...last, s, settle: last.settle || settle }] });
    } else {
      remember({ pending: [...queue, { s, label, merge, settle }] });
    }
    if (wasEmpty) startSettingsBatch();
  },

  paint: async (changes, label, size, refined) => {
    if (changes.size === 0) return true;
    if (backendGone()) return false;
    remember({ refinedUntouched: false, strokesSent: work().strokesSent + 1 });
    const body = new Uint8Array(changes.size * 5);
    const view = new DataView(body.buffer);
    let at = 0;
    for (const [index, colour] of changes) {
      view.setUint32(at, index >>> 0, true);
      body[at + 4] = colour & 0xff;
      at += 5;
    }
    remember({ strokesInFlight: work().strokesInFlight + 1 });
    const ok = await get()
      .apply("paint", { label, size, refined }, body)
      .finally(() => remember({ strokesInFlight: work().strokesInFlight - 1 }));
    if (!ok) void get().render();
    return ok;
  },

  newPicture: (format) => {
    set({ fit: true, pan: [0, 0] });
    return get().apply("new", { format });
  },

  render: async () => {
    if (work().renderInFlight) {
      remember({ renderWanted: true });
      return;
    }
    remember({ renderInFlight: true });
    showBusy();
    stopRefine();
    try {
      const reply = await enqueue(() => callBackend("render"));
      const prev = get().pic;
      const pic = cutPicture(reply.json, reply.bytes);
      const refineMs = work().refineMs;
      if (refineMs !== null) {
        remember({ refineMs: null });
        pic.ms = (Number(pic.ms) || 0) + refineMs;
      }
      set({ pic, renderError: null });
      announceChanged();
      clashNotes(prev, pic);
      maybeStartRefine(pic);
    } catch (e) {
      // Without a back end the last picture stays as it was.
      if (!(e instanceof BackendGoneError)) set({ renderError: messageOf(e) });
    } finally {
      remember({ renderInFlight: false });
      showBusy();
      if (work().renderWanted) {
        remember({ renderWanted: false });
        void get().render();
      }
    }
  },

  chooseTune: async (tune) => {
    set({ viewerTune: tune });
    try {
      await enqueue(() => callBackend("viewer_tune", tune ? { song: tune.song } : {}, tune?.bytes));
    } catch (e) {
      if (get().viewerTune === tune) set({ viewerTune: null });
      if (!(e instanceof BackendGoneError)) get().say(messageOf(e), "error");
      await enqueue(() => callBackend("viewer_tune", {})).catch(() => undefined);
    }
    await get().render();
  },

  loadSourcePreview: async () => {
    const doc = get().doc;
    const source = doc?.source;
    if (!doc || !source) {
      remember({ shownPreviewKey: null, previewCache: null });
      set({ sourceImage: null, sourceSize: null });
      return;
    }
    const f = frameOf(doc.settings);
    const baseKey = `${source.name}|${source.w}x${source.h}|${f.matte}`;
    const fullKey = `${baseKey}|${f.rotate}|${f.flipH}|${f.flipV}`;
    if (fullKey === work().shownPreviewKey) return;
    remember({ shownPreviewKey: fullKey });
    try {
      const cache = work().previewCache;
      if (cache && cache.baseKey === baseKey) {
        const fullAtCache = rotatedSize(source.w, source.h, cache.rotate);
        if (cache.full[0] === fullAtCache[0] && cache.full[1] === fullAtCache[1]) {
          const oriented = orientCached(cache, [source.w, source.h], f.rotate, f.flipH, f.flipV, f.matte);
          if (work().shownPreviewKey === fullKey) {
            set({ sourceImage: oriented, sourceSize: rotatedSize(source.w, source.h, f.rotate) });
          }
          return;
        }
      }
      let made: PreviewCache | null = null;
      await enqueue(async () => {
        const at = frameOf(work().confirmed ?? doc.settings);
        const r = await callBackend("source_preview", { max: 2048 });
        const w = r.json.w as number;
        const h = r.json.h as number;
        const rgba = new Uint8ClampedArray(r.bytes.buffer, r.bytes.byteOffset, w * h * 4);
        const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(rgba), w, h));
        made = { baseKey, bitmap, rotate: at.rotate, flipH: at.flipH, flipV: at.flipV, full: r.json.full };
      });
      remember({ previewCache: made });
      if (work().shownPreviewKey !== fullKey) {
        remember({ shownPreviewKey: null });
        return get().loadSourcePreview();
      }
      set({ sourceImage: made!.bitmap, sourceSize: made!.full });
    } catch {
      set({ sourceImage: null, sourceSize: null });
    }
  },
}));

// The back end's going away is said once: the card over the canvas tells
// it whole, with what to do, and the message line keeps its short form. The
// canvas then takes no more strokes.
onBackendGone(() => {
  mainStore.setState({ backendGone: true, busy: false });
  mainStore.getState().say(BACKEND_STOPPED, "error");
});

// A message about a step goes once Undo takes that step back: it would
// describe what is no longer there.
mainStore.subscribe((st, before) => {
  const m = st.message;
  if (st.doc === before.doc || !m || m.step === undefined) return;
  if (doneSteps(st.doc) < m.step) mainStore.setState({ message: null });
});

export function formatInfo(id: string | undefined): FormatEntry | undefined {
  const init = mainStore.getState().init;
  return init?.formats.find((f) => f.id === id);
}

export function documentGeneration(): number {
  return work().generation;
}

// True when the document was replaced or the picture changed size since the
// record was current: a stroke made on it must not land.
export function strokeOutdated(pic: PictureRecord): boolean {
  const now = mainStore.getState().pic;
  const outdated = pic.doc !== work().generation || !now || now.w !== pic.w || now.h !== pic.h;
  if (outdated) {
    mainStore
      .getState()
      .say("The picture changed before this stroke landed, so it wasn't painted. Draw it again.", "error");
  }
  return outdated;
}

export function onNewDocument(hook: () => void): () => void {
  work().newDocumentHooks.add(hook);
  return () => work().newDocumentHooks.delete(hook);
}

export function onProjectSaved(hook: () => void): () => void {
  work().projectSavedHooks.add(hook);
  return () => work().projectSavedHooks.delete(hook);
}

export function registerPendingWork(holder: PendingWork): () => void {
  work().pendingWork.add(holder);
  return () => work().pendingWork.delete(holder);
}

// A stroke is on its way to the back end: Undo, queued behind it, will
// take it back.
export function strokeInFlight(): boolean {
  return work().strokesInFlight > 0;
}

export function hasPendingWork(): boolean {
  for (const h of work().pendingWork) if (h.has()) return true;
  return false;
}

export async function placePending(): Promise<void> {
  for (let round = 0; round < 3; round++) {
    const open = [...work().pendingWork].filter((h) => h.has());
    if (open.length === 0) return;
    for (const h of open) await h.place();
  }
}

// The labels of the settings changes waiting to be sent, oldest first (for
// the tests, which check that a drag keeps one entry a label).
export function pendingSettingsLabels(): string[] {
  return work().pending.map((e) => e.label);
}

// The pointer-held flag as the refine timer sees it (for the canvas, which
// holds the pointer captured, and for tests).
export function pointerIsHeld(): boolean {
  return work().pointerHeld;
}

// Puts the page-wide state back as it is at load; the tests start each case
// from here.
export function resetMainStoreForTests(): void {
  stopRefine();
  mainWork.setState(initialWork(), true);
  mainStore.setState({
    view: "result",
    zoom: 3,
    fit: true,
    pan: [0, 0],
    init: null,
    doc: null,
    pic: null,
    busy: false,
    message: null,
    renderError: null,
    welcomed: false,
    sourceImage: null,
    sourceSize: null,
  });
}
