// The bar below the menus: the tool's name, the sketch control, the tool's
// options as a row of groups (those that don't fit hide, lowest rank first,
// and the "More" pop-over shows exactly the hidden ones), the view tabs and
// the zoom select.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { mainStore, type View } from "./mainStore";
import { macLabels } from "./keyNames";
import { useStore } from "./useStore";
import { overflowKeep, type BarItem } from "./barLayout";
import { toolById, toolsStore } from "../canvas/tools";
import { deviceRatio } from "../canvas/viewFit";
import { zoomLabel, zoomSteps } from "../canvas/zoom";
import { blurAfterPointer, Segmented } from "../panels/controls";
import { Popover } from "../fills/Popover";
import { SketchControl } from "./SketchControl";
import { BackendFields } from "./BackendFields";
import { command, isEnabled, whyOf } from "../commands/registry";
import { LaceControls } from "../interlace/LaceControls";

const CRT_HINT = "The wheel zooms the tube at the pointer, dragging pans, a double-click or Ctrl+0 fits it";
const HINT_FLOOR = 90;

// How often the row was fitted (for the benchmark, which checks that the
// fitting runs at most once an animation frame).
export const overflowStats = { runs: 0, ms: 0 };

export function measureGroup(el: HTMLElement, firstSeg: HTMLElement | null): BarItem | null {
  if (getComputedStyle(el).display === "none") return null;
  const pri = el.dataset.pri;
  const hint = el.classList.contains("hint");
  let w = el.getBoundingClientRect().width;
  if (hint) w = Math.max(w, el.scrollWidth);
  const rank = pri === "low" ? 0 : pri === "high" || (el === firstSeg && pri === undefined) ? 2 : 1;
  return {
    w,
    rank,
    sep: el.classList.contains("opt-sep"),
    glued: pri === "with",
    shrink: hint ? Math.max(0, w - HINT_FLOOR) : 0,
  };
}

function fitRow(row: HTMLElement): number[] {
  const t0 = performance.now();
  try {
    return fitRowNow(row);
  } finally {
    overflowStats.runs += 1;
    overflowStats.ms += performance.now() - t0;
  }
}

function fitRowNow(row: HTMLElement): number[] {
  const kids = [...row.children] as HTMLElement[];
  for (const k of kids) k.style.display = "";
  const gap = parseFloat(getComputedStyle(row).columnGap) || 0;
  const firstSeg = kids.find((k) => k.classList.contains("seg") && k.dataset.pri === undefined) ?? null;
  const measured = kids.map((k) => ({ k, m: measureGroup(k, firstSeg) }));
  const present = measured.filter((x) => x.m !== null) as { k: HTMLElement; m: BarItem }[];
  const keep = overflowKeep(present.map((p) => p.m), row.clientWidth, gap);
  const hidden: number[] = [];
  present.forEach((p, i) => {
    if (keep[i]) return;
    p.k.style.display = "none";
    if (!p.m.sep) hidden.push(kids.indexOf(p.k));
  });
  for (const h of row.querySelectorAll<HTMLElement>(".hint")) {
    if (h.style.display === "none") continue;
    if (!h.title || h.hasAttribute("data-cut")) {
      const cut = h.scrollWidth > h.clientWidth + 1;
      if (cut) {
        h.setAttribute("data-cut", "");
        h.title = h.textContent ?? "";
      } else {
        h.removeAttribute("data-cut");
        h.removeAttribute("title");
      }
    }
  }
  return hidden;
}

export function useOverflowGroups(row: { current: HTMLElement | null }, key: string, active: boolean): number[] | null {
  const [hidden, setHidden] = useState<number[] | null>(null);
  const last = useRef<string>("");
  useLayoutEffect(() => {
    const el = row.current;
    if (!el || !active) {
      if (el) for (const k of el.children) (k as HTMLElement).style.display = "";
      last.current = "";
      setHidden(null);
      return;
    }
    let frame = 0;
    const apply = () => {
      frame = 0;
      const h = fitRow(el);
      const text = h.join(",");
      if (text !== last.current) {
        last.current = text;
        setHidden(h.length ? h : null);
      }
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(apply);
    };
    apply();
    const ro = new ResizeObserver(schedule);
    ro.observe(el);
    const mo = new MutationObserver((records) => {
      // The row's own display changes are the fitting's, not the content's.
      if (records.every((r) => r.type === "attributes" && r.attributeName === "style")) return;
      schedule();
    });
    mo.observe(el, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["class", "value", "disabled"] });
    return () => {
      ro.disconnect();
      mo.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [key, active]);
  return hidden;
}

const VIEW_TABS: { value: View; label: string; title: string; command: string }[] = [
  { value: "result", label: "Result", title: "The converted picture (Alt+1)", command: "viewResult" },
  { value: "source", label: "Source", title: "The source picture and its frame (Alt+2)", command: "viewSource" },
  { value: "compare", label: "Compare", title: "Source and result side by side, split by a slider (Alt+3)", command: "viewCompare" },
  { value: "crt", label: "CRT", title: "On a PAL or NTSC screen (Alt+4)", command: "viewCrt" },
];

// A view tab is off when its view's command is: the views the back end draws
// (the framed source beside the result, the signal of a TV) turn off with it.
function viewTabs() {
  return VIEW_TABS.map((t) => {
    const c = command(t.command);
    const on = isEnabled(c);
    return { value: t.value, label: t.label, title: macLabels(on ? t.title : `${t.title}\n${whyOf(c)}`), disabled: !on };
  });
}

function ZoomSelect() {
  const zoom = useStore(mainStore, (s) => s.zoom);
  const fit = useStore(mainStore, (s) => s.fit);
  const view = useStore(mainStore, (s) => s.view);
  const [crtFit, setCrtFit] = useState(true);
  useEffect(() => {
    const on = (e: Event) => setCrtFit(!!(e as CustomEvent).detail);
    window.addEventListener("zentaril-crt-fit", on);
    return () => window.removeEventListener("zentaril-crt-fit", on);
  }, []);
  const steps = zoomSteps(deviceRatio());
  const crt = view === "crt";
  const zoomed = crt && !crtFit;
  const value = zoomed ? "zoomed" : fit ? "fit" : String(zoom);
  const extra = !fit && !crt && !steps.some((s) => Math.abs(s - zoom) < 1e-9);
  return (
    <select
      class="zoom-select"
      title="Zoom: screen pixels per C64 line (each step keeps every pixel the same size: a whole number of the display's pixels)"
      value={value}
      onChange={(e) => {
        const el = e.currentTarget as HTMLSelectElement;
        const v = el.value;
        if (v === "fit") mainStore.getState().set({ fit: true, pan: [0, 0] });
        else if (v !== "zoomed") mainStore.getState().set({ zoom: Number(v), fit: false });
        el.blur();
      }}
    >
      <option value="fit">{"Fit" + (fit && !crt ? ` (${zoomLabel(zoom)})` : "")}</option>
      {zoomed && (
        <option value="zoomed" hidden>
          Zoomed
        </option>
      )}
      {steps.map((s) => (
        <option value={String(s)}>{zoomLabel(s)}</option>
      ))}
      {extra && <option value={String(zoom)}>{zoomLabel(zoom)}</option>}
    </select>
  );
}

export function OptionsBar() {
  const toolId = useStore(toolsStore, (s) => s.tool);
  const view = useStore(mainStore, (s) => s.view);
  useStore(mainStore, (s) => s.backendGone);
  const tool = toolById(toolId);
  const crt = view === "crt";
  const Options = crt ? undefined : tool.Options;
  const row = useRef<HTMLDivElement>(null);
  const hidden = useOverflowGroups(row, `${tool.id}|${crt}`, !!Options);
  const hint = macLabels(crt ? CRT_HINT : tool.tip);
  const onChange = (e: Event) => blurAfterPointer(e);
  const onKey = (e: KeyboardEvent) => {
    const t = e.target as HTMLElement;
    if (e.key === "Enter" && t.tagName === "INPUT" && (t as HTMLInputElement).type === "text") t.blur();
  };
  // The pop-over holds the whole row again and hides what the bar shows. The
  // groups it keeps are left their own display: set back to "revert", a
  // group would lose the flex layout that spaces its label from its controls.
  const moreStyle = hidden
    ? `.more-opts > ${hidden.map((i) => `:not(:nth-child(${i + 2}))`).join("")} { display: none !important; }`
    : "";
  return (
    <div class="optionsbar" onChange={onChange} onKeyDown={onKey}>
      <span class="tool-name">{crt ? "CRT" : tool.name}</span>
      <BackendFields inline>
        {!crt && <SketchControl />}
        <div class="tool-opts" ref={row}>
          {Options ? <Options /> : <span class="hint" title={hint}>{hint}</span>}
        </div>
        {hidden && Options && (
          <Popover
            label="More"
            class="more-btn"
            title="The options that don't fit the bar"
            width={420}
            content={
              <div class="more-opts" onChange={onChange}>
                <style>{moreStyle}</style>
                <Options />
              </div>
            }
          />
        )}
      </BackendFields>
      <LaceControls />
      <span class="viewtabs">
        <Segmented value={view} options={viewTabs()} onChange={(v) => mainStore.getState().set({ view: v })} />
      </span>
      <ZoomSelect />
    </div>
  );
}
