// The "Paint palette" panel: the primary and secondary painting colours,
// or in a sprite sheet its four colour roles.

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { ROLE_NAMES, ROLE_TIPS, sheetColors, sheetRoles } from "../paint/sheetRoles";
import { rgbCss, SidePanel } from "./controls";

// The sprite sheet's roles as buttons: click for the primary colour,
// right-click for the secondary.
export function RoleList() {
  const pic = useStore(mainStore, (s) => s.pic);
  const format = useStore(mainStore, (s) => s.doc?.settings?.format);
  const primary = useStore(mainStore, (s) => s.primary);
  const secondary = useStore(mainStore, (s) => s.secondary);
  const names = useStore(mainStore, (s) => s.init?.color_names ?? []);
  useStore(sheetRoles, (s) => s.colors);
  const roles = format === "sprites" && pic ? sheetColors(pic) : null;
  if (!pic || !roles) return null;
  return (
    <div class="role-list">
      {roles.map((c, r) => {
        const n = r + 1;
        const name = names[c] ?? String(c);
        const cls = (c === primary ? " p" : "") + (c === secondary ? " s" : "");
        return (
          <button
            type="button"
            class={cls.trim()}
            title={`${ROLE_TIPS[r]}\n${c} ${name} · key ${n} (Shift+${n}: secondary)\nClick: primary · right-click: secondary`}
            onClick={() => mainStore.getState().set({ primary: c })}
            onContextMenu={(e) => {
              e.preventDefault();
              mainStore.getState().set({ secondary: c });
            }}
          >
            <span class="sw" style={{ background: rgbCss(pic.palette[c]) }} />
            <span class="k">{n}</span>
            <span class="name">{r === 2 ? "Own (per column)" : ROLE_NAMES[r]}</span>
            <span class="c">{name}</span>
            {c === primary && <span class="badge">1st</span>}
            {c === secondary && <span class="badge">2nd</span>}
          </button>
        );
      })}
    </div>
  );
}

export function PaintPalettePanel() {
  const init = useStore(mainStore, (s) => s.init);
  const pic = useStore(mainStore, (s) => s.pic);
  const format = useStore(mainStore, (s) => s.doc?.settings?.format);
  const primary = useStore(mainStore, (s) => s.primary);
  const secondary = useStore(mainStore, (s) => s.secondary);
  if (!init || !pic) return null;
  if (format === "sprites") {
    return (
      <SidePanel title="Paint palette">
        <RoleList />
        <p class="hint">A sprite sheet paints in four roles; keys 1–4 pick the primary, Shift+1–4 the secondary.</p>
      </SidePanel>
    );
  }
  const names = init.color_names ?? [];
  return (
    <SidePanel title="Paint palette">
      <div class="swatches paint-palette">
        {pic.palette.slice(0, 16).map((rgb, c) => {
          const used = pic.used?.[c] ?? 0;
          return (
            <button
              type="button"
              class="swatch"
              style={{ background: rgbCss(rgb) }}
              title={`${c} ${names[c] ?? ""}`.trim() + (used > 0 ? ` · ${used.toLocaleString()} pixels` : "")}
              onClick={() => mainStore.getState().set({ primary: c })}
              onContextMenu={(e) => {
                e.preventDefault();
                mainStore.getState().set({ secondary: c });
              }}
            >
              <span class="corner num">{c}</span>
              {c === primary && <span class="corner p">1</span>}
              {c === secondary && <span class="corner s">2</span>}
            </button>
          );
        })}
      </div>
    </SidePanel>
  );
}
