// The bottom row of the main window: what is under the pointer (or the
// picture's size), the format, the colours in use, the background colour,
// the sprites and raster time of its viewer, the hand edits, the clashing
// cells (a button that shows and fixes them), the render time and the
// newest message with the "Notes" button. The least important items give
// way first when the bar is too narrow.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatInfo, mainStore, type Message } from "./mainStore";
import { topmostDialog } from "./Modal";
import { showToast } from "./toastStore";
import { useStore } from "./useStore";
import { rgbCss } from "../panels/controls";
import { command, isEnabled, whyOf } from "../commands/registry";
import { readRunPrefs } from "../commands/canvasCommands";
import {
  MESSAGE_RESERVE,
  STATUS_RANKS,
  addNote,
  clashText,
  itemsToHide,
  rasterStandard,
  rasterText,
  tuneText,
  tuneTooltip,
  rasterTooltip,
  screenPositionText,
  spriteUseText,
  spriteUseTooltip,
  type Note,
} from "./statusTexts";

export const MESSAGE_MS = 5000;

// How often the bar measured what gives way (for the benchmark).
export const statusStats = { runs: 0, ms: 0 };
export const ERROR_MS = 12000;

const CLASH_TIP =
  "Cells with more colors than the format allows, outlined red on the picture: exports recolor them to colors the cell can have. Click to show the cell grid too (View ▸ Format guides) and to recolor them now (Edit ▸ Recolor clashing cells).";

export function NotesPopup({ notes, onClose }: { notes: Note[]; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const t = e.target as HTMLElement;
      if (box.current?.contains(t) || t.closest?.(".notes-btn")) return;
      onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || topmostDialog()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  const time = (at: number) => new Date(at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  return (
    <div class="notes-pop" role="dialog" aria-label="Recent notes" ref={box}>
      <div class="group-title">Recent notes</div>
      {notes.map((n) => (
        <div class={"note" + (n.kind === "error" ? " error" : "")}>
          <span class="at">{time(n.at)}</span> {n.text}
        </div>
      ))}
    </div>
  );
}

export function clashClick(text: string): void {
  mainStore.getState().set({ cells: true });
  const cmd = command("recolorClashes");
  if (!isEnabled(cmd)) {
    let why = whyOf(cmd) ?? "";
    if (why && !/[.)]$/.test(why)) why += ".";
    showToast(`${text}, outlined red.${why ? " " + why : ""}`, { kind: "warn" });
    return;
  }
  showToast(`${text}, outlined red.`, {
    kind: "warn",
    actions: [
      {
        label: "Recolor them",
        run: () => {
          if (isEnabled(cmd)) void cmd.run();
          else mainStore.getState().say(whyOf(cmd) || "Nothing to recolor");
        },
      },
    ],
  });
}

export function StatusBar() {
  const pic = useStore(mainStore, (s) => s.pic);
  const doc = useStore(mainStore, (s) => s.doc);
  const init = useStore(mainStore, (s) => s.init);
  const cells = useStore(mainStore, (s) => s.cells);
  const message = useStore(mainStore, (s) => s.message);
  const [hover, setHover] = useState<[number, number] | null>(null);
  const [expired, setExpired] = useState<number | null>(null);
  const [notes, setNotes] = useState<Note[]>([]);
  const [popup, setPopup] = useState(false);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [width, setWidth] = useState(0);
  const [runPrefs, setRunPrefs] = useState(readRunPrefs);
  const bar = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onHover = (e: Event) => setHover((e as CustomEvent).detail ?? null);
    const onPrefs = () => setRunPrefs(readRunPrefs());
    window.addEventListener("zentaril-hover", onHover);
    window.addEventListener("zentaril-runprefs", onPrefs);
    const ro = new ResizeObserver(() => setWidth(bar.current?.clientWidth ?? 0));
    if (bar.current) ro.observe(bar.current);
    return () => {
      window.removeEventListener("zentaril-hover", onHover);
      window.removeEventListener("zentaril-runprefs", onPrefs);
      ro.disconnect();
    };
  }, []);

  // Every message goes into the notes, even several said before the bar
  // draws again; the newest shows for a while.
  useEffect(
    () =>
      mainStore.subscribe((s, prev) => {
        if (s.message && s.message !== prev.message) setNotes((list) => addNote(list, s.message!));
      }),
    [],
  );
  // The newest message shows as soon as it is said, until its time is up.
  useEffect(() => {
    if (!message) return;
    const t = setTimeout(() => setExpired(message.at), message.kind === "error" ? ERROR_MS : MESSAGE_MS);
    return () => clearTimeout(t);
  }, [message]);
  const showing: Message | null = message && message.at !== expired ? message : null;

  const format = doc?.settings?.format;
  const entry = formatInfo(format);
  const names = init?.color_names ?? [];

  let readout: preact.ComponentChildren = pic ? `${pic.w} × ${pic.h}` : "";
  let longest = readout;
  if (pic) {
    const extras = (x: number, y: number) =>
      (entry?.cells.cw ? ` · cell ${Math.floor(x / entry.cells.cw)},${Math.floor(y / (entry.cells.ch ?? 1))}` : "") +
      (cells ? " · " + screenPositionText(pic, x, y) : "");
    const longName = names.reduce((a, b) => (b.length > a.length ? b : a), "");
    longest = `${pic.w - 1}, ${pic.h - 1} ■ 15 ${longName} (edited)${extras(pic.w - 1, pic.h - 1)}`;
    if (hover && hover[0] >= 0 && hover[1] >= 0 && hover[0] < pic.w && hover[1] < pic.h) {
      const [x, y] = hover;
      const i = y * pic.w + x;
      const c = pic.shown[i];
      readout = (
        <>
          {`${x}, ${y} `}
          <i class="swatch" style={{ background: rgbCss(pic.palette[c]) }} />
          {` ${c} ${names[c] ?? ""}${pic.layer[i] !== 255 ? " (edited)" : ""}${extras(x, y)}`}
        </>
      );
    }
  }

  const used = pic ? pic.used.filter((n) => n > 0).length : 0;
  const usage = (pic?.usage ?? null) as any;
  const sprites = usage?.sprites && usage.sprites.placed > 0 ? usage.sprites : null;
  const frameUse = usage?.frame ?? null;
  // The back end keeps the tune for the session, a page loaded again none.
  const chosenTune = useStore(mainStore, (s) => s.viewerTune);
  const tuneUse = chosenTune ? (usage?.tune ?? null) : null;
  const std = rasterStandard(doc?.settings?.frame?.aspect, !!entry?.raced, !!runPrefs.ntsc);
  const clashes = pic?.clash.length ?? 0;
  const ctext = clashText(format, clashes, pic?.report);
  const edits = doc?.edits ?? 0;

  const items: { key: string; node: preact.ComponentChildren; title?: string }[] = [];
  if (entry) items.push({ key: "format", node: entry.name });
  if (pic) items.push({ key: "colors", node: `${used} color${used === 1 ? "" : "s"}` });
  if (pic && pic.bg !== null && pic.bg !== undefined) {
    const bg = pic.bg;
    items.push({
      key: "bg",
      node: (
        <>
          {"BG "}
          <i class="swatch" style={{ background: rgbCss(pic.palette[pic.bg]) }} />
          {`${names[bg] ?? bg} (${bg})`}
        </>
      ),
    });
  }
  if (sprites) items.push({ key: "sprites", node: spriteUseText(sprites), title: spriteUseTooltip(sprites) });
  if (frameUse) items.push({ key: "frame", node: rasterText(frameUse, std.std), title: rasterTooltip(frameUse, std) });
  if (tuneUse) items.push({ key: "tune", node: tuneText(tuneUse, std.std), title: tuneTooltip(tuneUse) });
  if (edits > 0) items.push({ key: "edits", node: `${edits.toLocaleString("en-US")} pixel${edits === 1 ? "" : "s"} edited` });
  if (clashes > 0) items.push({ key: "clash", node: "⚠ " + ctext, title: CLASH_TIP });
  if (pic && pic.ms !== null && pic.ms !== undefined) items.push({ key: "ms", node: pic.ms < 1 ? "<1 ms" : `${Math.round(pic.ms)} ms` });
  const keys = items.map((i) => i.key).join(",");

  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const t0 = performance.now();
    const cs = getComputedStyle(el);
    const gap = parseFloat(cs.columnGap) || 0;
    const inner = el.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
    let fixed = 0;
    for (const f of el.querySelectorAll<HTMLElement>(":scope > .fixed")) fixed += f.offsetWidth + gap;
    const measured = [...el.querySelectorAll<HTMLElement>(":scope > [data-item]")].map((n) => ({
      key: n.dataset.item!,
      width: n.scrollWidth,
      rank: STATUS_RANKS[n.dataset.item!] ?? 0,
    }));
    const next = itemsToHide(measured, inner - fixed - MESSAGE_RESERVE, gap);
    const same = next.size === hidden.size && [...next].every((k) => hidden.has(k));
    statusStats.runs += 1;
    statusStats.ms += performance.now() - t0;
    if (!same) setHidden(next);
  }, [pic, doc, init, cells, width, runPrefs, notes.length > 0, keys]);

  return (
    <div class="statusbar" ref={bar}>
      <span class="readout fixed">
        <span class="now">{readout}</span>
        <span class="longest" aria-hidden="true">{longest}</span>
      </span>
      {items.map((it) =>
        it.key === "clash" ? (
          <button type="button" data-item="clash" class={"warn linkish" + (hidden.has("clash") ? " gone" : "")} title={it.title} onClick={() => clashClick(ctext)}>
            {it.node}
          </button>
        ) : (
          <span data-item={it.key} class={"item" + (hidden.has(it.key) ? " gone" : "")} title={it.title}>
            {it.node}
          </span>
        ),
      )}
      <span
        class={"msg" + (showing ? " " + showing.kind : "")}
        title={showing?.text}
        onClick={() => notes.length > 0 && setPopup(true)}
      >
        {showing?.text ?? ""}
      </span>
      {notes.length > 0 && (
        <button
          type="button"
          class={"notes-btn linkish fixed" + (popup ? " on" : "")}
          title="The last notes, in full"
          aria-expanded={popup ? "true" : "false"}
          onClick={() => setPopup(!popup)}
        >
          Notes
        </button>
      )}
      {popup && <NotesPopup notes={notes} onClose={() => setPopup(false)} />}
    </div>
  );
}
