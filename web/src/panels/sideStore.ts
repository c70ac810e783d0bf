// Whether the side column shows. True at every start and never stored: a
// hidden column is a choice for this session only.

import { createStore } from "zustand/vanilla";

export const sideStore = createStore<{ sidePanels: boolean; set: (p: { sidePanels: boolean }) => void }>()((set) => ({
  sidePanels: true,
  set: (p) => set(p),
}));

export function toggleSidePanels(): void {
  sideStore.setState({ sidePanels: !sideStore.getState().sidePanels });
}
