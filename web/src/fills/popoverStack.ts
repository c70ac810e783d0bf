// The open pop-overs in the order they opened: the last is the innermost.
// Escape closes that one at once, before its panel has left the page, so a
// second Escape pressed straight after goes to the one it was opened from;
// the focus goes back to the button that opened it.

export interface OpenPopover {
  close: () => void;
  button: HTMLElement;
}

const open: OpenPopover[] = [];

// Adds a pop-over as it opens; the returned function takes it off as its
// panel goes (by Escape, a press outside, its button or a choice in it).
export function pushPopover(p: OpenPopover): () => void {
  open.push(p);
  return () => {
    const i = open.indexOf(p);
    if (i >= 0) open.splice(i, 1);
  };
}

export function popoverOpen(): boolean {
  return open.length > 0;
}

// Closes the innermost open pop-over and gives its button the focus; false
// when none is open.
export function closeInnermostPopover(): boolean {
  const top = open.pop();
  if (!top) return false;
  top.close();
  if (top.button.isConnected) top.button.focus();
  return true;
}
