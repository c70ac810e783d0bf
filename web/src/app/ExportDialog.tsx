// The Export dialog: the exports the back end says this picture can have,
// grouped by kind, with the assembler of a source and the scale and pixel
// shape of a screen-like PNG; warnings when the export won't match what is
// painted. The file operations' export save asks for the file name.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Modal, useEventOpen } from "./Modal";
import { formatInfo, mainStore } from "./mainStore";
import { useStore } from "./useStore";
import { BACKEND_STOPPED, callBackend } from "./transport";
import { exportRecolors, exportStem, saveExport } from "./files";
import type { PickedTune, PictureRecord } from "./types";
import { ExportTargetList, openingTarget, rememberTarget } from "./ExportTargetList";
import { ConvertCommandBox } from "./ConvertCommandBox";

export interface ExportTarget {
  id: string;
  name: string;
  ext: string;
  description: string;
  kind: string;
}

export const KIND_TITLES: Record<string, string> = {
  standardfile: "Files for other C64 programs",
  source: "Assembly source",
  bin: "Raw data",
  png: "Picture",
  prg: "C64 program",
};

export const ASM_KEY = "zentaril.asm";
export const PACK_KEY = "zentaril.pack";

function storedPack(): boolean {
  try {
    return localStorage.getItem(PACK_KEY) !== "false";
  } catch {
    return true;
  }
}

// What the back end says about a program export: its size, and packed, the
// PAL frames from the end of loading to the picture.
export interface ProgramInfo {
  size: number;
  packed: boolean;
  unpack_frames: number;
}

export function programInfoText(info: ProgramInfo): string {
  const bytes = info.size.toLocaleString("en-US") + " bytes";
  if (!info.packed) return `${bytes}, as it lies in memory: it shows the picture as soon as it is loaded.`;
  const seconds = ((info.unpack_frames * 19656) / 985248).toFixed(1);
  return `${bytes}, packed: it unpacks itself in ${info.unpack_frames} frames (${seconds} s on a PAL C64) after loading, on a blank screen.`;
}
export const PNG_KEY = "zentaril.pngScreen";
type Asm = "kickass" | "acme" | "ca65";

function storedAsm(): Asm {
  try {
    const v = localStorage.getItem(ASM_KEY);
    return v === "acme" || v === "ca65" || v === "kickass" ? v : "kickass";
  } catch {
    return "kickass";
  }
}

function storedPng(): { scale?: number; aspect?: string } {
  try {
    const v = JSON.parse(localStorage.getItem(PNG_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function storePng(partial: { scale?: number; aspect?: string }): void {
  try {
    localStorage.setItem(PNG_KEY, JSON.stringify({ ...storedPng(), ...partial }));
  } catch {
    // Not kept for next time; this export still uses it.
  }
}

export interface ExportWarning {
  text: string;
  warn: boolean;
}

// `targetsFailed`: the list of targets was refused, so it is no longer on
// its way, and saying it is would have the user wait for nothing.
export function exportWarnings(
  pic: Pick<PictureRecord, "clash" | "report"> | null,
  formatName: string | undefined,
  targets: ExportTarget[] | null,
  targetsFailed = false,
): ExportWarning[] {
  const out: ExportWarning[] = [];
  if (!pic) return out;
  const report = pic.report;
  const charReport = report && report.glyphs !== undefined && Array.isArray(report.lone) ? report : null;
  const cellsReport = report && report.kind === "chars" ? report : null;
  const n = exportRecolors(report, pic.clash.length);
  if (n > 0) {
    if (cellsReport) {
      out.push({ text: `${n} ${n === 1 ? "cell can't" : "cells can't"} show as painted. Exported files take the nearest each can show.`, warn: true });
    } else {
      out.push({
        text: `${n} ${n === 1 ? "cell uses" : "cells use"} more colors than ${formatName ?? "the format"} allows. Exported files recolor ${n === 1 ? "it" : "them"} to the nearest colors the cell can have.`,
        warn: true,
      });
    }
  }
  const over = Number(charReport?.over) || 0;
  if (over > 0) {
    out.push({
      text: `The picture needs ${over} more ${over === 1 ? "character" : "characters"} than its charset holds: its data, program and CharPad file can't be exported until it fits (the Characters panel, the Snap tool).`,
      warn: true,
    });
  }
  if (cellsReport && (Number(cellsReport.over) || 0) === 0 && !cellsReport.per_char && targets && !targets.some((t) => t.id === "charpad")) {
    out.push({
      text: "No CharPad project: a character shows in more than one color, and CharPad colors each character once. With Format ▸ Colors ▸ Per character, every character has one color.",
      warn: false,
    });
  }
  if (!targets && !targetsFailed) out.push({ text: "Finding what this picture can be saved as…", warn: false });
  return out;
}

export function groupTargets(targets: ExportTarget[]): { kind: string; title: string; rows: ExportTarget[] }[] {
  const groups: { kind: string; title: string; rows: ExportTarget[] }[] = [];
  for (const t of targets) {
    let g = groups.find((x) => x.kind === t.kind);
    if (!g) groups.push((g = { kind: t.kind, title: KIND_TITLES[t.kind] ?? t.kind, rows: [] }));
    g.rows.push(t);
  }
  return groups;
}

export type { PickedTune };

// The header's song count and start song, or why the file is no tune.
export function readTuneHeader(name: string, bytes: Uint8Array): PickedTune | string {
  const magic = String.fromCharCode(...bytes.subarray(0, 4));
  if (bytes.length < 0x76 || (magic !== "PSID" && magic !== "RSID")) return `${name} is not a SID tune (a PSID or RSID file).`;
  const songs = (bytes[14] << 8) | bytes[15];
  const start = (bytes[16] << 8) | bytes[17];
  if (songs < 1 || songs > 256) return `${name} says it has ${songs} songs.`;
  return { name, bytes, songs, song: start >= 1 && start <= songs ? start : 1 };
}

// The Export dialog's music: the tune a viewer program plays, its song, and
// a button that plays the song through the page's audio.
function MusicRow({ tune, setTune }: { tune: PickedTune | null; setTune: (t: PickedTune | null) => void }) {
  const [problem, setProblem] = useState<string | null>(null);
  const [playing, setPlaying] = useState<HTMLAudioElement | null>(null);
  const [loading, setLoading] = useState(false);
  // The sound stops with the dialog as well.
  const audio = useRef<HTMLAudioElement | null>(null);
  const stop = () => {
    if (audio.current) {
      audio.current.pause();
      URL.revokeObjectURL(audio.current.src);
    }
    audio.current = null;
    setPlaying(null);
  };
  useEffect(() => () => audio.current?.pause(), []);
  const pick = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    stop();
    if (!file) return;
    const read = readTuneHeader(file.name, new Uint8Array(await file.arrayBuffer()));
    if (typeof read === "string") {
      setProblem(read);
      setTune(null);
    } else {
      setProblem(null);
      setTune(read);
    }
  };
  const hear = async () => {
    if (!tune) return;
    if (playing) return stop();
    setLoading(true);
    setProblem(null);
    try {
      const r = await callBackend("tune_sound", { song: tune.song, seconds: 20 }, tune.bytes);
      const sound = new Audio(URL.createObjectURL(new Blob([r.bytes as BlobPart], { type: "audio/wav" })));
      sound.onended = () => stop();
      audio.current = sound;
      setPlaying(sound);
      await sound.play();
    } catch (e) {
      setProblem(e instanceof Error ? e.message : String(e));
    } finally {
      setLoading(false);
    }
  };
  return (
    <>
      <label class="row">
        <span class="label">Music</span>
        <input type="file" accept=".sid" aria-label="Music" title="A PSID tune the viewer plays while the picture shows" onChange={(e) => void pick(e)} />
      </label>
      {tune && (
        <div class="row music">
          <span class="label">Song</span>
          <input
            type="number"
            aria-label="Song"
            min={1}
            max={tune.songs}
            value={tune.song}
            onChange={(e) => {
              const v = Math.round(Number((e.currentTarget as HTMLInputElement).value));
              if (v >= 1 && v <= tune.songs) {
                stop();
                setTune({ ...tune, song: v });
              }
            }}
          />
          <span class="hint">of {tune.songs}</span>
          <button type="button" class="btn" disabled={loading} onClick={() => void hear()}>
            {playing ? "Stop" : loading ? "Playing…" : "Play"}
          </button>
          <button
            type="button"
            class="btn"
            onClick={() => {
              stop();
              setTune(null);
            }}
          >
            No music
          </button>
        </div>
      )}
      {problem && <p class="error-text">{problem}</p>}
    </>
  );
}

function ExportBox({ onClose }: { onClose: () => void }) {
  const doc = useStore(mainStore, (s) => s.doc);
  const pic = useStore(mainStore, (s) => s.pic);
  const [targets, setTargets] = useState<ExportTarget[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [scale, setScale] = useState(() => storedPng().scale ?? 3);
  const [aspect, setAspect] = useState(() => {
    const a = doc?.settings?.frame?.aspect;
    return a === "pal" || a === "ntsc" ? a : (storedPng().aspect ?? "pal");
  });
  const [asm, setAsm] = useState<Asm>(storedAsm);
  const [pack, setPack] = useState<boolean>(storedPack);
  const [program, setProgram] = useState<ProgramInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [targetsFailed, setTargetsFailed] = useState(false);
  const [more, setMore] = useState(false);
  // The tune stays chosen when the dialog closes: the render's raster
  // report sets its play beside the viewer's time until it is taken off.
  const tune = useStore(mainStore, (s) => s.viewerTune);
  const setTune = (t: PickedTune | null) => void mainStore.getState().chooseTune(t);
  // A dialog left open as the back end stops can't export any more, and says
  // why, whichever call found the back end gone: its own Export, or one the
  // page made by itself (a refinement, an autosave) while the dialog stood.
  const gone = useStore(mainStore, (s) => s.backendGone);
  const shownError = gone ? BACKEND_STOPPED : error;
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    callBackend("export_targets").then(
      (r) => {
        if (!live) return;
        const rows = (r.json?.targets ?? []) as ExportTarget[];
        setTargets(rows);
        setSelected(openingTarget(mainStore.getState().doc?.settings?.format, rows));
      },
      (e) => {
        if (!live) return;
        setTargetsFailed(true);
        setError(e instanceof Error ? e.message : String(e));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const measure = () => {
    const el = list.current;
    if (el) setMore(el.scrollTop + el.clientHeight < el.scrollHeight - 2);
  };
  useLayoutEffect(() => {
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [targets, selected]);

  const format = formatInfo(doc?.settings?.format);
  const row = targets?.find((t) => t.id === selected) ?? null;
  const viewerSource = row?.id === "viewer-asm";
  // The targets that hold the viewer, and so its tune.
  const holdsViewer = row?.id === "prg" || row?.id === "d64" || viewerSource;
  const shownAsm: Asm = viewerSource && asm === "ca65" ? "kickass" : asm;
  // The targets that are the program itself, packed or not: a disk holds it.
  const isProgram = row?.id === "prg" || row?.id === "d64";

  // The program's size and unpacking time, from the back end's own export.
  useEffect(() => {
    setProgram(null);
    if (!isProgram) return;
    let live = true;
    const opts = { scale, aspect, border: null, asm: shownAsm, pack, ...(tune ? { song: tune.song } : {}) };
    callBackend("export", { target: "prg", opts, stem: exportStem(doc) }, tune?.bytes).then(
      (r) => {
        if (live && r.json?.program) setProgram(r.json.program as ProgramInfo);
      },
      () => {
        // The export itself will say what is wrong.
      },
    );
    return () => {
      live = false;
    };
  }, [isProgram, pack, tune]);

  const go = async (chosen: ExportTarget | null = row) => {
    if (!chosen || busy || gone) return;
    setBusy(true);
    setError(null);
    try {
      const played = (chosen.id === "prg" || chosen.id === "d64" || chosen.id === "viewer-asm") && tune ? tune : null;
      const packs = chosen.id === "prg" || chosen.id === "d64";
      const ok = await saveExport(
        chosen.id,
        { scale, aspect, border: null, asm: shownAsm, ...(packs ? { pack } : {}), ...(played ? { song: played.song } : {}) },
        `${exportStem(doc)}.${chosen.ext}`,
        played?.bytes,
      );
      if (ok) {
        rememberTarget(doc?.settings?.format, chosen.id);
        onClose();
      }
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  const warnings = exportWarnings(pic, format?.name, targets, targetsFailed);
  return (
    <Modal label="Export" className="export" onClose={onClose} ready={targets !== null || error !== null}>
      <h3>Export {format ? "· " + format.name : ""}</h3>
      {warnings.map((w) => (
        <p class={w.warn ? "hint warn" : "hint"}>{w.text}</p>
      ))}
      {shownError && <p class="error-text">{shownError}</p>}
      {targets && (
        <ExportTargetList
          groups={groupTargets(targets)}
          selected={selected}
          onSelect={setSelected}
          onChoose={(id) => {
            setSelected(id);
            void go(targets.find((t) => t.id === id) ?? null);
          }}
          listRef={list}
          onScroll={measure}
          more={more}
        />
      )}
      {row?.kind === "source" && (
        <label class="row">
          <span class="label">Assembler</span>
          <select
            title={viewerSource ? "The assembler the source is for: it builds the same program with either" : "The syntax of the source: labels, byte directives and comments"}
            value={shownAsm}
            onChange={(e) => {
              const v = (e.currentTarget as HTMLSelectElement).value as Asm;
              setAsm(v);
              try {
                localStorage.setItem(ASM_KEY, v);
              } catch {
                // Kept for this dialog only.
              }
            }}
          >
            <option value="kickass">KickAssembler</option>
            <option value="acme">ACME</option>
            <option
              value="ca65"
              disabled={viewerSource}
              title={viewerSource ? "Not for the viewer source: it is checked byte for byte with KickAssembler and ACME only" : undefined}
            >
              64tass / ca65
            </option>
          </select>
        </label>
      )}
      {holdsViewer && <MusicRow tune={tune} setTune={setTune} />}
      {isProgram && (
        <>
          <label class="row">
            <input
              type="checkbox"
              class="pack-program"
              checked={pack}
              title="Packed, the program loads in a few seconds and unpacks itself; unpacked, it is the memory as the viewer uses it"
              onChange={(e) => {
                const v = (e.currentTarget as HTMLInputElement).checked;
                setPack(v);
                try {
                  localStorage.setItem(PACK_KEY, String(v));
                } catch {
                  // Kept for this dialog only.
                }
              }}
            />
            <span class="label">Pack the program</span>
          </label>
          <p class="hint program-info">{program ? programInfoText(program) : "Measuring the program…"}</p>
        </>
      )}
      {row?.id === "png-screen" && (
        <>
          <label class="row">
            <span class="label">Scale</span>
            <select
              value={String(scale)}
              onChange={(e) => {
                const v = Number((e.currentTarget as HTMLSelectElement).value);
                setScale(v);
                storePng({ scale: v });
              }}
            >
              {[1, 2, 3, 4].map((s) => (
                <option value={String(s)}>{s}×</option>
              ))}
            </select>
          </label>
          <label class="row">
            <span class="label">Pixel shape</span>
            <select
              value={aspect}
              onChange={(e) => {
                const v = (e.currentTarget as HTMLSelectElement).value;
                setAspect(v);
                storePng({ aspect: v });
              }}
            >
              <option value="square">Square</option>
              <option value="pal">PAL</option>
              <option value="ntsc">NTSC</option>
            </select>
          </label>
        </>
      )}
      {row && (
        <ConvertCommandBox
          what={`the ${row.name} export (.${row.ext}) of each`}
          exp={{
            target: row.id,
            ...(row.id === "png-screen" ? { scale, aspect } : {}),
            ...(row.kind === "source" ? { asm: shownAsm } : {}),
            ...(isProgram && !pack ? { pack: false } : {}),
            ...(holdsViewer && tune ? { sid: tune.name, song: tune.song } : {}),
          }}
        />
      )}
      <div class="actions">
        <button type="button" class="btn" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="btn primary" disabled={!row || busy || gone} onClick={() => void go()}>
          {busy ? "Exporting…" : "Export…"}
        </button>
      </div>
    </Modal>
  );
}

export function ExportDialog() {
  const [open, close] = useEventOpen("zentaril-export");
  return open ? <ExportBox onClose={close} /> : null;
}
