// The command registry: every action the menus offer or a key triggers is
// one `UiCommand`, keyed by its id. The registry holds no state of its own:
// a command reads the stores when it runs or when a menu asks about it.

import { viewsStore } from "../app/viewsStore";
import { cleanUpStrays } from "../checks/strays";
import { mainStore, formatInfo, strokeInFlight } from "../app/mainStore";
import { toolsStore, type Mirror } from "../app/toolsStore";
import { dismissToast } from "../app/toastStore";
import { isAppMode, windowOp } from "../app/shell";
import { BACKEND_STOPPED } from "../app/transport";
import { PROJECTS_NEED_APP, SAVING_NEEDS_APP, openPicture, openProject, saveProject } from "../app/files";
import { sideStore, toggleSidePanels } from "../panels/sideStore";
import { chooseTool, toolAvailable } from "../canvas/tools";
import { cancelClashQuestion, clashQuestionPending } from "../paint/paintEngine";
import { noLimitsText } from "../paint/cellRules";
import { setSketching, sketchStore, SKETCH_UNDER_TITLE } from "../paint/sketchStore";
import { nextShape } from "../tools/shapesStore";
import { brushStore, pickUpBrush, usualBrush, USUAL_BRUSH_ALREADY, USUAL_BRUSH_WHY } from "../tools/brushStore";
import { hasLiveGradient } from "../tools/gradient";
import { popOut, togglePreview } from "../preview/popOut";
import { clearSelection, copySelection, fillWithSecondary, fillWithStyle, pasteFromClipboard, revertSelection } from "../select/clipboard";
import { canSaveSelection, lastClickMode, saveSelectionAs, selectTransparent, transparentUnavailable, TRANSPARENT_TITLE } from "../select/namedSelections";
import { openGrowShrink } from "../select/growShrink";
import { useSelectionAsFill } from "../fills/myPatterns";
import { bringBackPiece, canBringBack, deselect, liftSelection, invertSelection, placePiece, putBack, putBackForUndo, selectAll } from "../select/selection";
import { toggleSprites } from "../sprites/spritesView";
import {
  askForAngle,
  dropShadow,
  outlineSelection,
  pieceRedoLabel,
  pieceUndoLabel,
  redoPieceStep,
  scaleBy,
  turnOrFlip,
  undoPieceStep,
} from "../select/transform";
import {
  CELL_MODES,
  actualPixelsTitle,
  actualPixelsZoom,
  askRemoveSource,
  charsOnlyOverflow,
  confirmRunOnUltimate,
  dragging,
  escapeTool,
  floating,
  hasCellLimits,
  hasPicture,
  hasSelection,
  isSuperCpuFormat,
  isTurboFormat,
  needsFloatingPiece,
  needsSelection,
  previewFlag,
  readRunPrefs,
  recolorClashes,
  runInVice,
  sendEscape,
  setPixelAspect,
  toolBusy,
  zoomBy,
} from "./canvasCommands";

export interface UiCommand {
  id: string;
  label: string;
  title?: () => string;
  keys?: string;
  macKeys?: string;
  run: () => void | Promise<unknown>;
  enabled?: () => boolean;
  why?: () => string | null | undefined;
  checked?: () => boolean;
  native?: boolean;
  // While off, its key still belongs to the page and says why (the browser
  // would otherwise save or open the web page itself).
  keyTellsWhy?: boolean;
}

export const HELP_ADDRESS = "https://zentaril.org/help";

const fire = (event: string) => () => {
  window.dispatchEvent(new Event(event));
};

// A command whose work arrives with a later part of the page: running it
// says so on the message line.
const later = (label: string) => () => mainStore.getState().say(`the ${label} command is not built yet`, "error");

function doc() {
  return mainStore.getState().doc;
}

function fmt(): string | undefined {
  return doc()?.settings?.format;
}

function history() {
  return doc()?.history ?? [];
}

function selectionCommand(id: string, label: string, keys?: string, own?: string, run: () => unknown = later(label)): UiCommand {
  return { id, label, keys, run: () => void run(), enabled: hasSelection, why: () => needsSelection(own) };
}

function pictureCommand(id: string, label: string, keys?: string, run: () => unknown = later(label)): UiCommand {
  return { id, label, keys, run: () => void run(), enabled: hasPicture, why: () => (hasPicture() ? undefined : "Open or start a picture first") };
}

// Rotate or scale freely: the Move tool, and the Angle field takes the keys
// once a piece floats.
function rotateFree(): void {
  chooseTool("move");
  if (floating() || liftSelection(false)) askForAngle();
}

function toggle(id: string, label: string, keys: string | undefined, key: "grid" | "cells" | "markEdits"): UiCommand {
  return {
    id,
    label,
    keys,
    run: () => mainStore.getState().set({ [key]: !mainStore.getState()[key] } as any),
    checked: () => mainStore.getState()[key],
  };
}

function view(id: string, label: string, keys: string, v: "result" | "source" | "compare" | "crt"): UiCommand {
  return { id, label, keys, run: () => mainStore.getState().set({ view: v }), checked: () => mainStore.getState().view === v };
}

const views = () => viewsStore.getState();

const MIRRORS: Mirror[] = ["none", "h", "v", "hv", "r4", "r8"];
const MIRROR_WORDS: Record<Mirror, string> = {
  none: "off",
  h: "left ↔ right",
  v: "top ↕ bottom",
  hv: "four ways",
  r4: "turned 4 ways",
  r8: "turned 8 ways",
};

function undo(): void {
  if (dragging()) return sendEscape();
  if (toolBusy()) return escapeTool();
  if (clashQuestionPending()) return cancelClashQuestion();
  dismissToast();
  if (undoPieceStep() || putBackForUndo()) return;
  void mainStore.getState().apply("undo");
}

function redo(): void {
  if (dragging()) return sendEscape();
  // A gradient being placed is applied or dropped by its own keys: Redo
  // must not drop it as the busy tool's Escape would.
  if (hasLiveGradient()) return;
  if (toolBusy()) return escapeTool();
  dismissToast();
  if (redoPieceStep() || (canBringBack() && bringBackPiece())) return;
  if (!floating()) void mainStore.getState().apply("redo");
}

function undoLabel(): string {
  const step = pieceUndoLabel();
  if (step) return "Undo " + step;
  if (floating()) return "Undo: put the floating piece back";
  if (hasLiveGradient()) return "Undo: drop the gradient";
  const done = history().filter((h) => h.done);
  return done.length ? "Undo " + done[done.length - 1].label : "Undo";
}

function redoLabel(): string {
  const step = pieceRedoLabel();
  if (step) return "Redo " + step;
  if (canBringBack()) return "Redo: the floating piece back";
  const next = history().find((h) => !h.done);
  return next ? "Redo " + next.label : "Redo";
}

function hasSource(): boolean {
  return !!doc()?.source;
}

function spriteFormat(): boolean {
  return ["koalaspr", "hiresspr", "hiresfli", "koalafli"].includes(fmt() ?? "");
}

function recolorWhy(): string {
  const f = fmt();
  if (f === "ecm" || charsOnlyOverflow()) {
    return (f === "ecm" ? "A charset logo's" : "A picture in characters'") +
      " clashes are characters the charset has no room for: recoloring can't fix them (Snap, or fewer shapes)";
  }
  if ((mainStore.getState().pic?.clash.length ?? 0) > 0) {
    return floating()
      ? "Place the floating piece first"
      : "Every clashing cell in the picture, whatever is selected: each keeps the colors most of its pixels have and the rest take their nearest, as the C64 shows it and exports write it (one step)";
  }
  if (f === "sprites" || hasCellLimits()) return "No cells clash";
  return noLimitsText() || "This format has no cell limits";
}

function viceTitle(): string {
  if (isTurboFormat()) return "In VICE (not for Ultimate formats)";
  if (isSuperCpuFormat()) return "In VICE (xscpu64, SuperCPU)";
  return "In VICE";
}

function ultimateTitle(): string {
  if (isSuperCpuFormat()) return "On C64 Ultimate (not for SuperCPU formats)";
  const host = readRunPrefs().host.trim();
  return host ? `On C64 Ultimate (${host})` : "On C64 Ultimate";
}

// S: drawing on the sketch layer on or off, said on the message line. A
// drag in progress keeps the layer it started on.
function toggleSketchDrawing(): void {
  if (dragging()) return;
  const on = !sketchStore.getState().draw;
  setSketching(on);
  mainStore.getState().say(on ? "Drawing on the sketch layer (the Pencil, the Eraser, the Shapes, the Text)" : "Drawing on the picture");
}

const formatName = () => formatInfo(fmt())?.name ?? "This format";

const LIST: UiCommand[] = [
  { id: "new", label: "New picture…", keys: "Ctrl+N", run: fire("zentaril-new") },
  { id: "openPicture", label: "Open picture…", keys: "Ctrl+O", run: () => openPicture() },
  // A browser can't choose project paths: what needs them shows as off,
  // saying why.
  {
    id: "openProject",
    label: "Open project…",
    keys: "Ctrl+Shift+O",
    run: () => openProject(),
    keyTellsWhy: true,
    enabled: isAppMode,
    why: () => (isAppMode() ? undefined : PROJECTS_NEED_APP),
  },
  {
    id: "save",
    label: "Save project",
    keys: "Ctrl+S",
    run: () => saveProject(false),
    keyTellsWhy: true,
    enabled: () => isAppMode() || !!doc()?.path,
    why: () => (isAppMode() || doc()?.path ? undefined : SAVING_NEEDS_APP),
  },
  {
    id: "saveAs",
    label: "Save project as…",
    keys: "Ctrl+Shift+S",
    run: () => saveProject(true),
    keyTellsWhy: true,
    enabled: isAppMode,
    why: () => (isAppMode() ? undefined : SAVING_NEEDS_APP),
  },
  {
    id: "exportFile",
    label: "Export…",
    keys: "Ctrl+E",
    run: fire("zentaril-export"),
    enabled: hasPicture,
    why: () => (hasPicture() ? undefined : "Open or start a picture first"),
  },
  {
    id: "removeSource",
    label: "Remove source picture",
    run: askRemoveSource,
    enabled: hasSource,
    why: () =>
      hasSource()
        ? "The conversion goes, and the picture keeps only your hand edits (asked first: Freeze and remove keeps the conversion)"
        : "No source picture",
  },
  { id: "prefs", label: "Preferences…", keys: "Ctrl+,", run: fire("zentaril-prefs") },
  {
    id: "exit",
    label: "Exit",
    run: () => void windowOp("close"),
    enabled: isAppMode,
    why: () => (isAppMode() ? undefined : "The browser preview: close its tab instead"),
  },
  {
    id: "undo",
    label: "Undo",
    keys: "Ctrl+Z",
    title: undoLabel,
    run: undo,
    enabled: () => dragging() || toolBusy() || floating() || clashQuestionPending() || strokeInFlight() || !!doc()?.can_undo,
    why: () => (dragging() || toolBusy() || floating() || clashQuestionPending() || strokeInFlight() || doc()?.can_undo ? undefined : "Nothing to undo"),
  },
  {
    id: "redo",
    label: "Redo",
    keys: "Ctrl+Y",
    macKeys: "Ctrl+Shift+Z",
    title: redoLabel,
    run: redo,
    enabled: () => !hasLiveGradient() && (dragging() || toolBusy() || !!pieceRedoLabel() || canBringBack() || (!floating() && !!doc()?.can_redo)),
    why: () => {
      if (hasLiveGradient()) return "Apply or drop the gradient first (Enter or Esc)";
      if (dragging() || toolBusy() || pieceRedoLabel() || canBringBack() || (!floating() && doc()?.can_redo)) return undefined;
      return floating() ? "Place the floating piece first" : "Nothing to redo";
    },
  },
  selectionCommand("cut", "Cut", "Ctrl+X", undefined, () => copySelection(true)),
  selectionCommand("copy", "Copy", "Ctrl+C", undefined, () => copySelection(false)),
  { ...pictureCommand("paste", "Paste", "Ctrl+V", pasteFromClipboard), native: true },
  selectionCommand("deleteSel", "Clear", "Del", undefined, clearSelection),
  selectionCommand("revertSel", "Revert to conversion", "Shift+Del", "The hand edits in the selection go: the conversion shows there again", revertSelection),
  selectionCommand("fillSecondary", "Fill with secondary", undefined, undefined, fillWithSecondary),
  selectionCommand("fillSel", "Fill with fill style", "Alt+Backspace", "The Fill tool's fill style, in the primary color first", fillWithStyle),
  {
    id: "swapColors",
    label: "Swap colors",
    keys: "X",
    run: () => {
      const s = mainStore.getState();
      s.set({ primary: s.secondary, secondary: s.primary });
    },
  },
  selectionCommand("flipH", "Flip horizontally", "Shift+H", undefined, () => turnOrFlip("flipH")),
  selectionCommand("flipV", "Flip vertically", "Shift+V", undefined, () => turnOrFlip("flipV")),
  selectionCommand("rotate", "Rotate 90° clockwise", "Shift+R", undefined, () => turnOrFlip("rotate")),
  selectionCommand("rotateFree", "Rotate or scale freely…", undefined, "The Move tool: the angle, a turning handle and size handles on the floating piece", rotateFree),
  selectionCommand("scaleUp", "Scale 2×", undefined, undefined, () => scaleBy(2)),
  selectionCommand("scaleDown", "Scale ½", undefined, "Each 2 × 2 block one color: the Move tool’s Scale down option", () => scaleBy(1 / 2)),
  selectionCommand("outline", "Outline", undefined, "A 1-px outline in the secondary color (the Outline ▾ options)", outlineSelection),
  selectionCommand("shadow", "Drop shadow", undefined, "A shadow in the secondary color under it (the Shadow ▾ options)", dropShadow),
  ...CELL_MODES.map(
    (m): UiCommand => ({
      id: "cells-" + m.mode,
      label: m.label,
      run: () => toolsStore.getState().setOptions({ cellMode: m.mode }),
      checked: () => toolsStore.getState().cellMode === m.mode,
      enabled: hasCellLimits,
      why: () => (hasCellLimits() ? m.tip : noLimitsText()),
    }),
  ),
  {
    id: "brushBigger",
    label: "Bigger brush",
    keys: "]",
    run: () => toolsStore.getState().setOptions({ brush: Math.min(32, toolsStore.getState().brush + 1) }),
  },
  {
    id: "brushSmaller",
    label: "Smaller brush",
    keys: "[",
    run: () => toolsStore.getState().setOptions({ brush: Math.max(1, toolsStore.getState().brush - 1) }),
  },
  {
    id: "roundBrush",
    label: "Usual brush",
    run: usualBrush,
    enabled: () => brushStore.getState().custom !== null,
    why: () => (brushStore.getState().custom ? USUAL_BRUSH_WHY : USUAL_BRUSH_ALREADY),
  },
  selectionCommand("brushFromSel", "Use selection as brush", "Ctrl+B", "The Pencil paints with the selected pixels", pickUpBrush),
  selectionCommand(
    "patternFromSel",
    "Use selection as fill pattern",
    "Ctrl+Shift+B",
    "The selected pixels become the fill pattern, in their own colors, lined up with where they are (the tool in hand’s fill style, else the Fill tool’s)",
    () => useSelectionAsFill(),
  ),
  {
    id: "mirrorCycle",
    label: "Mirror painting: next",
    keys: "Shift+M",
    run: () => {
      const now = toolsStore.getState().mirror;
      const next = MIRRORS[(MIRRORS.indexOf(now) + 1) % MIRRORS.length];
      toolsStore.getState().setOptions({ mirror: next });
      mainStore.getState().say("Mirror: " + MIRROR_WORDS[next]);
    },
  },
  {
    id: "cleanStrays",
    label: "Clean up strays",
    run: () => void cleanUpStrays(),
    enabled: () => hasPicture() && !floating(),
    why: () =>
      floating()
        ? "Place the floating piece first"
        : "Each stray pixel takes the color most of its neighbors have, in the selection or the whole picture",
  },
  {
    id: "recolorClashes",
    label: "Recolor clashing cells",
    run: recolorClashes,
    enabled: () =>
      (mainStore.getState().pic?.clash.length ?? 0) > 0 && !floating() && fmt() !== "ecm" && !charsOnlyOverflow(),
    why: recolorWhy,
  },
  {
    id: "bake",
    label: "Freeze conversion into edits",
    run: () => mainStore.getState().apply("bake"),
    enabled: hasPicture,
    why: () => "Every pixel of the conversion becomes a hand edit, so changing the settings later leaves the picture as it is",
  },
  {
    id: "clearEdits",
    label: "Clear all hand edits",
    run: () => mainStore.getState().apply("clear_edits"),
    enabled: () => (doc()?.edits ?? 0) > 0,
    why: () => ((doc()?.edits ?? 0) > 0 ? "Every hand edit goes: the conversion shows again (Undo brings them back)" : "No hand edits yet"),
  },
  pictureCommand("selectAll", "All", "Ctrl+A", selectAll),
  { ...selectionCommand("deselect", "Deselect", "Ctrl+D", undefined, deselect), why: () => (hasSelection() ? undefined : "Nothing is selected") },
  pictureCommand("invertSel", "Inverse", "Ctrl+Shift+I", invertSelection),
  {
    id: "selTransparent",
    label: "Transparent in the source",
    run: () => selectTransparent(lastClickMode()),
    enabled: () => transparentUnavailable() === null,
    why: () => transparentUnavailable() ?? TRANSPARENT_TITLE,
  },
  selectionCommand("selGrow", "Grow…", undefined, "Make the selection bigger by a number of pixels", () => openGrowShrink("grow")),
  selectionCommand("selShrink", "Shrink…", undefined, "Make the selection smaller by a number of pixels", () => openGrowShrink("shrink")),
  {
    id: "saveSel",
    label: "Save selection…",
    run: saveSelectionAs,
    enabled: canSaveSelection,
    why: () => needsSelection("Keep the selection by name, saved with the project, to load it again later"),
  },
  { id: "place", label: "Place the floating piece", keys: "Enter", run: () => placePiece(false), enabled: floating, why: () => needsFloatingPiece() },
  {
    id: "stamp",
    label: "Stamp a copy",
    run: () => placePiece(true),
    enabled: floating,
    why: () => needsFloatingPiece("Put a copy down; the piece floats on"),
  },
  { ...selectionCommand("escape", "Put back / deselect", "Esc", undefined, () => putBack() || deselect()), why: () => (hasSelection() ? undefined : "Nothing is selected or floating") },
  view("viewResult", "Result", "Alt+1", "result"),
  view("viewSource", "Source and frame", "Alt+2", "source"),
  view("viewCompare", "Compare with source", "Alt+3", "compare"),
  view("viewCrt", "CRT", "Alt+4", "crt"),
  { id: "preview", label: "Preview window", keys: "F3", run: togglePreview, checked: () => previewFlag("open") },
  { id: "previewOut", label: "Preview in its own window", keys: "Shift+F3", run: popOut, checked: () => previewFlag("poppedOut") },
  {
    id: "sidePanels",
    label: "Side panels",
    keys: "Ctrl+\\",
    run: toggleSidePanels,
    checked: () => sideStore.getState().sidePanels,
    why: () => "Hidden, the canvas takes their room: a bigger Fit on a small screen",
  },
  { id: "zoomIn", label: "Zoom in", keys: "Ctrl+=", run: () => zoomBy(1) },
  { id: "zoomOut", label: "Zoom out", keys: "Ctrl+-", run: () => zoomBy(-1) },
  { id: "zoomFit", label: "Fit to window", keys: "Ctrl+0", run: () => mainStore.getState().set({ fit: true, pan: [0, 0] }) },
  {
    id: "zoom100",
    label: "Actual pixels (2×)",
    keys: "Ctrl+1",
    title: actualPixelsTitle,
    run: () => mainStore.getState().set({ zoom: actualPixelsZoom(), fit: false, pan: [0, 0] }),
  },
  ...(["square", "pal", "ntsc"] as const).map(
    (a): UiCommand => ({
      id: a === "square" ? "aspectSquare" : a === "pal" ? "aspectPal" : "aspectNtsc",
      label: a === "square" ? "Square pixels" : a === "pal" ? "PAL TV" : "NTSC TV",
      run: () => setPixelAspect(a),
      checked: () => (doc()?.settings?.frame?.aspect ?? "square") === a,
    }),
  ),
  toggle("grid", "Pixel grid", "Ctrl+'", "grid"),
  toggle("cells", "Format guides (cells, chars, sprites)", "Ctrl+;", "cells"),
  {
    id: "spritesView",
    label: "Sprites",
    keys: "Q",
    run: toggleSprites,
    enabled: spriteFormat,
    checked: () => spriteFormat() && !toolsStore.getState().spritesHidden,
    why: () =>
      spriteFormat()
        ? "Show the sprites, or the bitmap alone"
        : "Only the formats with sprites over or behind a bitmap have sprites to turn off",
  },
  {
    id: "sketchDraw",
    label: "Draw on sketch layer",
    keys: "S",
    run: toggleSketchDrawing,
    enabled: hasPicture,
    checked: () => sketchStore.getState().draw,
    why: () => "Construction lines and rough sketches in a free color: saved with the project, never exported or sent to a C64",
  },
  {
    id: "sketchShow",
    label: "Show sketch",
    keys: "Shift+S",
    run: () => sketchStore.getState().set({ show: !sketchStore.getState().show }),
    checked: () => sketchStore.getState().show,
  },
  {
    id: "sketchOver",
    label: "Sketch over the picture",
    run: () => sketchStore.getState().set({ under: false }),
    checked: () => !sketchStore.getState().under,
    why: () => "The sketch over every pixel",
  },
  {
    id: "sketchUnder",
    label: "Sketch under: shows through the background color",
    run: () => sketchStore.getState().set({ under: true }),
    checked: () => sketchStore.getState().under,
    why: () => SKETCH_UNDER_TITLE,
  },
  {
    id: "sketchClear",
    label: "Clear sketch",
    run: () => mainStore.getState().apply("sketch_clear"),
    enabled: () => (doc()?.sketch ?? 0) > 0,
    why: () => ((doc()?.sketch ?? 0) > 0 ? undefined : "The sketch layer is empty"),
  },
  {
    id: "lumaView",
    label: "Brightness only",
    keys: "Y",
    run: () => views().set({ luma: views().luma === "off" ? "lstar" : "off" }),
    checked: () => views().luma !== "off",
    why: () => "The picture in brightness only, to check its contrast and readability; painting works as usual",
  },
  {
    id: "lumaLevels",
    label: "Luma levels (9)",
    keys: "Shift+Y",
    run: () => views().set({ luma: views().luma === "levels" ? "off" : "levels" }),
    checked: () => views().luma === "levels",
    why: () => "The later VIC-II chips' 9 luma levels: colors the chip gives one brightness show as one gray",
  },
  { id: "strays", label: "Mark stray pixels", run: () => views().set({ strays: !views().strays }), checked: () => views().strays },
  { id: "jaggies", label: "Mark jaggies", run: () => views().set({ jaggies: !views().jaggies }), checked: () => views().jaggies },
  toggle("markEdits", "Mark hand edits", undefined, "markEdits"),
  {
    id: "trace",
    label: "Trace the source",
    keys: "Shift+O",
    run: () => viewsStore.getState().set({ trace: !viewsStore.getState().trace }),
    checked: () => viewsStore.getState().trace,
    enabled: hasSource,
    why: () => (hasSource() ? "The source picture over your painting, lined up with it" : "No source picture to trace"),
  },
  {
    id: "runVice",
    label: "In VICE",
    keys: "F5",
    title: viceTitle,
    run: runInVice,
    enabled: () => hasPicture() && !isTurboFormat(),
    why: () =>
      isTurboFormat()
        ? `${formatName()} is shown by racing the beam on a C64 Ultimate or Ultimate 64 in turbo mode; VICE can't show it. Use On C64 Ultimate.`
        : undefined,
  },
  {
    id: "runUltimate",
    label: "On C64 Ultimate",
    keys: "Shift+F5",
    title: ultimateTitle,
    run: confirmRunOnUltimate,
    enabled: () => hasPicture() && !isSuperCpuFormat(),
    why: () =>
      isSuperCpuFormat() ? `${formatName()} needs a SuperCPU, which the C64 Ultimate doesn't have. Use In VICE (xscpu64).` : undefined,
  },
  { id: "help", label: "Zentaril help", run: fire("zentaril-help"), why: () => "The help that comes with the program" },
  { id: "shortcuts", label: "Keyboard shortcuts", keys: "F1", run: fire("zentaril-keys") },
  { id: "about", label: "About Zentaril", run: fire("zentaril-about") },
  // In no menu: by key alone.
  { ...selectionCommand("deleteBs", "Clear", "Backspace", undefined, clearSelection) },
  {
    id: "nextShape",
    label: "Next shape",
    keys: "Shift+U",
    run: () => {
      nextShape();
      chooseTool("shapes");
    },
  },
  {
    id: "gradientTool",
    label: "Gradient tool",
    keys: "Shift+G",
    run: () => chooseTool("gradient"),
    enabled: () => toolAvailable("gradient"),
  },
];

export const commands: ReadonlyMap<string, UiCommand> = new Map(LIST.map((c) => [c.id, c]));
export const commandList: readonly UiCommand[] = LIST;

export function command(id: string): UiCommand {
  const c = commands.get(id);
  if (!c) throw new Error(`no command ${id}`);
  return c;
}

// What still acts once the back end has stopped: the commands that only
// change how the page shows the picture it already holds, copy it out, or
// open the page's own help. Every other command sends the back end a command,
// or readies one (a tool, a brush, a selection to edit), that could no longer
// land, so it turns off and says why.
const WITHOUT_BACKEND: ReadonlySet<string> = new Set([
  "viewResult", "viewSource", "preview", "sidePanels",
  "zoomIn", "zoomOut", "zoomFit", "zoom100", "grid", "cells",
  "sketchShow", "sketchOver", "sketchUnder", "lumaView", "lumaLevels", "strays", "jaggies", "markEdits", "trace",
  "selectAll", "copy", "help", "shortcuts", "about", "exit",
]);

// Whether `c` is off only because the back end has stopped.
export function stoppedWithBackend(c: Pick<UiCommand, "id">): boolean {
  return mainStore.getState().backendGone && !WITHOUT_BACKEND.has(c.id);
}

export function isEnabled(c: UiCommand): boolean {
  if (stoppedWithBackend(c)) return false;
  return c.enabled ? c.enabled() : true;
}

// Why a command is off, or what it does: the back end's stopping comes first,
// since nothing else the command could say would make it act.
export function whyOf(c: UiCommand): string | null | undefined {
  return stoppedWithBackend(c) ? BACKEND_STOPPED : c.why?.();
}

export function labelOf(c: UiCommand): string {
  return c.title ? c.title() : c.label;
}

// Every command key, lower-cased, for the routing of keys in dialogs.
export const commandKeys: ReadonlySet<string> = new Set(
  LIST.flatMap((c) => [c.keys, c.macKeys].filter((k): k is string => !!k).map((k) => k.toLowerCase())),
);

export function commandForKey(name: string): UiCommand | null {
  const k = name.toLowerCase();
  return LIST.find((c) => c.keys !== undefined && c.keys.toLowerCase() === k) ?? null;
}

export const OTHER_KEYS: [string, string][] = [
  ["Backspace", "Clear the selection to the background color (as Del)"],
  ["Arrows", "Move the floating piece or the selected pixels a pixel (Move tool), or the selection outline"],
  ["Shift+arrows", "The same, a cell at a time"],
  ["Hold Space", "Pan the view by dragging (the Hand tool for a moment)"],
  ["Enter / Esc", "A gradient being placed: put it in / drop it (Shift-drag: whole 15° angles; Ctrl-drag an end: a new line from there; drag the line: move it)"],
  ["Hold O", "Show the conversion without your hand edits"],
  ["Shift-drag / Alt-drag", "Add to / take away from the selection; both: keep what both have"],
  ["Ctrl-drag", "Move the selected pixels with a selection tool"],
  ["Shift-drag (Move, the turning handle)", "Turn the floating piece in 15° steps"],
  ["Shift-drag (Move, a size handle)", "Scale the floating piece keeping its shape"],
  ["Alt-drag (Move)", "Move a copy of the selected pixels"],
  ["Shift-click (Pencil)", "A straight line from where the last stroke ended"],
  ["Right button (Pencil, Shade)", "Shade darker (Alt+click picks a color, as in the other painting tools)"],
  ["Shift+H / Shift+V / Shift+R (Pencil)", "Flip or turn the brush picked up from the selection (when nothing is selected)"],
  ["Drag the mirror center (Pencil, Eraser)", "Move the center the Mirror option mirrors and turns about"],
  ["Shift (Shapes)", "Clean-angle lines (the Angles option: even steps, slopes as seen), squares and circles"],
  ["Enter / Backspace / Esc (Polygon, Curve)", "Close the polygon (or double-click) or end the curve / take the last corner or bend back / drop it"],
  ["Shift+[ / Shift+]", "A dither mix a level less / more (Pencil, Fill, Shapes, Image stamp painting one)"],
  ["A", "Sprites tool (Multicolor / Hires + sprites): choose, drag, add sprites; Del takes the chosen one away"],
  ["N", "Snap tool (charset logo, pictures in characters): a cell takes the nearest character another cell has; Alt+click chooses its character (Characters panel)"],
  ["1-4 / Shift+1-4", "A sprite sheet: its roles (transparent, $D025, own, $D026) as the primary / secondary color"],
];
