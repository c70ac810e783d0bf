// File operations: opening pictures, C64 picture files and projects, saving
// projects and writing exports, always through the back end. In the desktop
// window the shell's native dialogs choose paths and the page sends the
// paths; in a browser the page reads the chosen or dropped file itself and
// receives exports as downloads. Paths are split and joined at "/" only: on
// this system "\" is an ordinary character of a file name.

import { askConfirm, askSaveChanges, setProjectSaver } from "./askStore";
import { mainStore, placePending, whileOpening } from "./mainStore";
import { shell, type FileFilter } from "./shell";
import { toolsStore } from "./toolsStore";
import { callBackend, enqueue } from "./transport";
import type { DocumentState } from "./types";
import { rememberedSet } from "../chars/fixedSet";
import { chooseFile } from "../panels/openSource";

export const PICTURE_EXTS = ["png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff", "tga"];
export const C64_EXTS = [
  "koa", "kla", "ocp", "mpic", "ipt", "art", "aas", "dd", "ddl", "hed", "iph", "bin",
  "afl", "fli", "bml", "drl", "mci", "spd", "spr", "ctm", "chr", "asm", "s", "json",
];

// A PETSCII editor's file (.json) is drawn with the character ROM the user
// chose once; the back end refuses it when no set was remembered.
function withSet(name: string, args: Record<string, unknown>): Record<string, unknown> {
  const set = /\.json$/i.test(name) ? rememberedSet() : null;
  return set ? { ...args, glyphs: set.glyphs } : args;
}
export const PROJECT_EXT = ".zentaril";
export const RECENT_KEY = "zentaril.recent";
export const RECENT_LIMIT = 8;

export const PROJECTS_NEED_APP = "Opening projects needs the app (the browser preview can open pictures only).";
export const SAVING_NEEDS_APP = "Saving projects needs the app.";

export function isProjectPath(path: string): boolean {
  return path.toLowerCase().endsWith(PROJECT_EXT);
}

// ---------------------------------------------------------------- paths

export function folderOf(path: string): string | null {
  const at = path.lastIndexOf("/");
  return at <= 0 ? null : path.slice(0, at);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function joinPath(folder: string | null | undefined, name: string): string {
  if (!folder) return name;
  return folder.endsWith("/") ? folder + name : folder + "/" + name;
}

export function stemOf(path: string): string {
  const base = baseName(path);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(0, dot) : base;
}

type DocPaths = Pick<DocumentState, "source" | "imported" | "source_lost" | "path">;

export function defaultProjectPath(doc: DocPaths): string {
  const named = doc.source?.name ?? doc.imported?.name ?? doc.source_lost?.name ?? null;
  const file = (named ? stemOf(named) : "picture") + PROJECT_EXT;
  const known = [doc.source?.path, doc.imported?.path, doc.source_lost?.path].find((p) => !!p);
  return joinPath(known ? folderOf(known) : null, file);
}

export function exportFileName(doc: DocPaths, name: string): string {
  const source = doc.source?.name;
  if (!source || source.toLowerCase() !== name.toLowerCase()) return name;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) + ".c64" + name.slice(dot) : name + ".c64";
}

export function exportDefaultPath(doc: DocPaths, name: string): string {
  const where = [doc.path, doc.source?.path, doc.imported?.path].find((p) => !!p);
  return joinPath(where ? folderOf(where) : null, exportFileName(doc, name));
}

export function sourceFolder(doc: DocPaths): string | null {
  const p = doc.source?.path ?? doc.source_lost?.path ?? null;
  return p ? folderOf(p) : null;
}

// The base name for exports: the project's path, else the source picture's
// name, else the imported picture's, else "picture".
export function exportStem(doc: DocPaths | null): string {
  const from = doc?.path ?? doc?.source?.name ?? doc?.imported?.name ?? null;
  return from ? stemOf(from) : "picture";
}

// ---------------------------------------------------------------- recent

export function readRecent(text: string | null): string[] {
  if (text === null) return [];
  try {
    const v = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    return v.filter((p): p is string => typeof p === "string").slice(0, RECENT_LIMIT);
  } catch {
    return [];
  }
}

export function recentFiles(): string[] {
  try {
    return readRecent(localStorage.getItem(RECENT_KEY));
  } catch {
    return [];
  }
}

export function rememberRecent(path: string, add = true): void {
  const list = [...(add ? [path] : []), ...recentFiles().filter((p) => p !== path)].slice(0, RECENT_LIMIT);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // The list lives on as it was; a full or refused storage is no error.
  }
  window.dispatchEvent(new Event("zentaril-recent"));
}

// ---------------------------------------------------------------- opening

function afterOpen(succeeded: boolean, keepSource: boolean): void {
  if (!succeeded) return;
  const st = mainStore.getState();
  if (!keepSource) st.set({ fit: true, pan: [0, 0] });
  const tools = toolsStore.getState();
  if (st.doc?.to_frame) tools.setTool("frame");
  else if (!keepSource && tools.tool === "frame") tools.setTool("pencil");
}

function dirty(): boolean {
  return !!mainStore.getState().doc?.dirty;
}

export async function openRecent(path: string): Promise<boolean> {
  if (!(await askSaveChanges("Opening a picture", dirty()))) return false;
  const st = mainStore.getState();
  const ok = await st.apply(isProjectPath(path) ? "open_project" : "open_file", isProjectPath(path) ? { path } : withSet(path, { path, keep: false }));
  if (ok) rememberRecent(path);
  else {
    const shown = mainStore.getState().message?.text ?? "";
    if (shown.includes("isn't there any more")) {
      rememberRecent(path, false);
      mainStore.getState().say(shown + " Removed from Open recent.", "error");
    }
  }
  afterOpen(ok, false);
  return ok;
}

function firstPath(v: string | string[] | null | undefined): string | null {
  if (Array.isArray(v)) return typeof v[0] === "string" ? v[0] : null;
  return typeof v === "string" && v !== "" ? v : null;
}

export async function openPicture(replaceSource = false): Promise<boolean> {
  if (!replaceSource && !(await askSaveChanges("Opening a picture", dirty()))) return false;
  const sh = shell();
  if (sh?.dialog) {
    const doc = mainStore.getState().doc;
    const filters: FileFilter[] = replaceSource
      ? [{ name: "Pictures", extensions: PICTURE_EXTS }]
      : [
          { name: "Pictures and C64 picture files", extensions: [...PICTURE_EXTS, ...C64_EXTS] },
          { name: "Pictures", extensions: PICTURE_EXTS },
          { name: "C64 picture files", extensions: C64_EXTS },
        ];
    const start = replaceSource && doc ? sourceFolder(doc) : null;
    let chosen: string | null = null;
    try {
      chosen = firstPath(
        await sh.dialog.open({
          title: replaceSource ? "Replace the source picture" : "Open a picture",
          filters,
          ...(start ? { defaultPath: start } : {}),
        }),
      );
    } catch (e) {
      mainStore.getState().say(e instanceof Error ? e.message : String(e), "error");
      return false;
    }
    if (!chosen) return false;
    const ok = await mainStore.getState().apply("open_file", withSet(chosen, { path: chosen, keep: replaceSource }));
    if (ok && !replaceSource) rememberRecent(chosen);
    afterOpen(ok, replaceSource);
    return ok;
  }
  const accept = ["image/*", ...(replaceSource ? [] : C64_EXTS.map((e) => "." + e))].join(",");
  const file = await chooseFile(accept);
  if (!file) return false;
  return openFileObject(file, replaceSource);
}

export async function openFileObject(file: File, keep = false): Promise<boolean> {
  // The dot shows from the choice on: reading a large file takes a while.
  const ok = await whileOpening(async () => {
    const body = new Uint8Array(await file.arrayBuffer());
    return mainStore.getState().apply("open_file_bytes", withSet(file.name, { name: file.name, keep, pasted: false }), body);
  });
  afterOpen(ok, keep);
  return ok;
}

export async function openDropped(file: File): Promise<boolean> {
  if (isProjectPath(file.name)) {
    mainStore.getState().say(PROJECTS_NEED_APP, "error");
    return false;
  }
  if (!(await askSaveChanges("Opening a picture", dirty()))) return false;
  return openFileObject(file);
}

function carriesFiles(e: DragEvent): boolean {
  return !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");
}

export function browserDrops(): () => void {
  let depth = 0;
  const setDropping = (on: boolean) => {
    if (mainStore.getState().dropping !== on) mainStore.getState().set({ dropping: on });
  };
  const over = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
  };
  const enter = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    depth += 1;
    setDropping(true);
  };
  const leave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) setDropping(false);
  };
  const drop = (e: DragEvent) => {
    depth = 0;
    setDropping(false);
    if (!carriesFiles(e)) return;
    const handled = e.defaultPrevented;
    e.preventDefault();
    if (handled || document.querySelector(".modal-back")) return;
    const file = e.dataTransfer?.files?.[0];
    if (file) void openDropped(file);
  };
  window.addEventListener("dragover", over);
  window.addEventListener("dragenter", enter);
  window.addEventListener("dragleave", leave);
  window.addEventListener("drop", drop);
  return () => {
    window.removeEventListener("dragover", over);
    window.removeEventListener("dragenter", enter);
    window.removeEventListener("dragleave", leave);
    window.removeEventListener("drop", drop);
  };
}

export async function openProject(): Promise<boolean> {
  const sh = shell();
  if (!sh?.dialog) {
    mainStore.getState().say(PROJECTS_NEED_APP, "error");
    return false;
  }
  if (!(await askSaveChanges("Opening a project", dirty()))) return false;
  let path: string | null = null;
  try {
    path = firstPath(await sh.dialog.open({ title: "Open a project", filters: [{ name: "Zentaril project", extensions: ["zentaril"] }] }));
  } catch (e) {
    mainStore.getState().say(e instanceof Error ? e.message : String(e), "error");
    return false;
  }
  if (!path) return false;
  const ok = await mainStore.getState().apply("open_project", { path });
  if (ok) rememberRecent(path);
  afterOpen(ok, false);
  return ok;
}

// ---------------------------------------------------------------- saving

export async function saveProject(saveAs = false): Promise<boolean> {
  const doc = mainStore.getState().doc;
  if (!doc) return false;
  let path = saveAs ? null : doc.path;
  const sh = shell();
  if (!path) {
    if (!sh?.dialog) {
      mainStore.getState().say(SAVING_NEEDS_APP, "error");
      return false;
    }
    try {
      path = await sh.dialog.save({
        title: "Save the project",
        defaultPath: doc.path ?? defaultProjectPath(doc),
        filters: [{ name: "Zentaril project", extensions: ["zentaril"] }],
      });
    } catch (e) {
      mainStore.getState().say(e instanceof Error ? e.message : String(e), "error");
      return false;
    }
    if (!path) return false;
  }
  await placePending();
  const ok = await mainStore.getState().apply("save_project", { path });
  if (!ok) {
    if (!sh) return false;
    const shown = mainStore.getState().message?.text || "Couldn't save the project.";
    const again = await askConfirm({ title: "Couldn't save", text: shown + " Save it under another name?", ok: "Save as…" });
    return again ? saveProject(true) : false;
  }
  rememberRecent(path);
  mainStore.getState().say("Saved " + path);
  return true;
}

setProjectSaver(() => saveProject(false));

// ---------------------------------------------------------------- exports

export interface ExportOptions {
  scale: number;
  aspect: string;
  border: number | null;
  asm: string;
  // A program only: packed (the back end's default) or as it lies in memory.
  pack?: boolean;
  // The song of the tune sent with a program export.
  song?: number;
}

function download(bytes: Uint8Array, name: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart]));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 5000);
}

// How many cells an export recolors. The back end counts every cell it
// outlines red, but in a picture made of a charset only the cells that can't
// show as painted take other colors: characters that don't fit the charset
// keep their pixels (the charset logo recolors nothing at all), so counting
// them would put a larger number beside the status bar's own counts.
export function exportRecolors(report: any, marked: number): number {
  const charset = report && report.glyphs !== undefined && Array.isArray(report.lone);
  if (!charset) return marked;
  return report.kind === "chars" ? Number(report.clashes) || 0 : 0;
}

// What the message line says once an export is written: the file (its path
// in the desktop window, the downloaded name in a browser) and how many cells
// the file recolored, which it must say on either road.
function exportMessage(file: string, clash: unknown): string {
  const n = exportRecolors(mainStore.getState().pic?.report, Number(clash) || 0);
  if (n === 0) return "Exported " + file;
  return "Exported " + file + (n === 1 ? " (1 cell over its limit was recolored)" : ` (${n} cells over their limit were recolored)`);
}

// Writes one export; a failure is thrown to the caller (the Export dialog
// shows it). Answers false when the user cancelled the file dialog.
// `tune`, when given, is a SID file's bytes that the viewer program plays.
export async function saveExport(target: string, options: ExportOptions, fallbackName: string, tune?: Uint8Array): Promise<boolean> {
  const st = mainStore.getState();
  const doc = st.doc;
  const format = doc?.settings?.format;
  const sh = shell();
  if ((target === "bin" && (format === "koalaspr" || format === "hiresspr")) || !sh?.dialog) await placePending();
  const stem = exportStem(doc);
  if (sh?.dialog) {
    let name = fallbackName;
    try {
      const r = await enqueue(() => callBackend("export", { target, opts: options, stem, name_only: true }));
      if (r.json && typeof r.json.name === "string") name = r.json.name;
    } catch {
      // The fallback name serves.
    }
    const dot = name.lastIndexOf(".");
    const ext = dot >= 0 ? name.slice(dot + 1) : "";
    const path = await sh.dialog.save({
      title: "Export",
      defaultPath: doc ? exportDefaultPath(doc, name) : name,
      ...(ext ? { filters: [{ name: ext.toUpperCase(), extensions: [ext] }] } : {}),
    });
    if (!path) return false;
    await placePending();
    const r = await enqueue(() => callBackend("export", { target, opts: options, path, stem }, tune));
    mainStore.getState().say(exportMessage(path, r.json?.clash));
    return true;
  }
  const r = await enqueue(() => callBackend("export", { target, opts: options, stem }, tune));
  const reply = String(r.json?.name ?? fallbackName);
  // The message names the file as downloaded: the back end's name may be the
  // source's own, which the download keeps off, and a user reading that name
  // would take the photo for overwritten.
  const name = doc ? exportFileName(doc, reply) : reply;
  download(r.bytes, name);
  mainStore.getState().say(exportMessage(name, r.json?.clash));
  return true;
}

// Native drops of the desktop window arrive as paths.
// One file opens at a time: with several dropped, the message the opening
// left says that only the first of them opened.
async function openDroppedPaths(paths: string[]): Promise<void> {
  await openRecent(paths[0]);
  const m = mainStore.getState().message;
  if (paths.length > 1 && m) {
    mainStore.getState().say(`${m.text} (The first of the ${paths.length} files dropped: one opens at a time.)`, m.kind);
  }
}

// The files given on the desktop program's command line, and those a
// later start hands to this window: each opens as Open recent opens it,
// asking first about unsaved work, one after another in the order named.
export function nativeOpens(): () => void {
  const sh = shell();
  if (!sh?.openedFiles || !sh.onOpenFiles) return () => undefined;
  let queue: Promise<unknown> = Promise.resolve();
  let gone = false;
  const take = (paths: unknown) => {
    if (!Array.isArray(paths)) return;
    for (const path of paths)
      if (typeof path === "string" && path !== "") queue = queue.then(() => (gone ? false : openRecent(path))).catch(() => false);
  };
  let stop: (() => void) | null = null;
  void sh
    .onOpenFiles((p) => take(p?.paths))
    .then((f) => {
      if (gone) f();
      else stop = f;
      return sh.openedFiles?.();
    })
    .then((paths) => take(paths))
    .catch(() => undefined);
  return () => {
    gone = true;
    stop?.();
  };
}

export function nativeDrops(): () => void {
  const sh = shell();
  if (!sh?.onDragDrop) return () => undefined;
  let stop: (() => void) | null = null;
  let gone = false;
  void sh
    .onDragDrop((p) => {
      const st = mainStore.getState();
      // An open dialog takes no drop, so the drop zone stays hidden too.
      const dialog = !!document.querySelector(".modal-back");
      const dropping = (p.type === "enter" || p.type === "over") && !dialog;
      if (st.dropping !== dropping) st.set({ dropping });
      if (p.type === "drop" && p.paths?.[0] && !dialog) void openDroppedPaths(p.paths);
    })
    .then((f) => {
      if (gone) f();
      else stop = f;
    });
  return () => {
    gone = true;
    stop?.();
  };
}
