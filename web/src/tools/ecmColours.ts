// The "ecm" format paints its pictures in black and white only: when a
// document turns to it, the paint colours become 0 or 1 (anything but black
// is white), and two equal ones are told apart.

import { mainStore, type MainState } from "../app/mainStore";

export function ecmPaintColours(s: MainState, prev: MainState): void {
  const format = s.doc?.settings?.format;
  const before = prev.doc?.settings?.format;
  if (format !== "ecm" || before === undefined || before === "ecm") return;
  const primary = s.primary !== 0 ? 1 : 0;
  let secondary = s.secondary !== 0 ? 1 : 0;
  if (secondary === primary) secondary = 1 - primary;
  if (primary !== s.primary || secondary !== s.secondary) s.set({ primary, secondary });
}

mainStore.subscribe(ecmPaintColours);
