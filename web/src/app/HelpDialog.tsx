// Help ▸ Zentaril help: the help that ships with the program, shown in the
// page itself, with the address of the help pages online beside it.

import { Modal, useEventOpen } from "./Modal";
import { helpBlocks } from "./helpText";
import { openWebPage } from "./transport";
import { HELP_ADDRESS } from "../commands/registry";

// `code` spans of a line of the README as code elements.
function withCode(text: string) {
  return text.split(/(`[^`]+`)/).map((part) => (part.startsWith("`") && part.endsWith("`") && part.length > 2 ? <code>{part.slice(1, -1)}</code> : part));
}

export function HelpDialog() {
  const [open, close] = useEventOpen("zentaril-help");
  if (!open) return null;
  return (
    <Modal label="Zentaril help" className="help-dialog" onClose={close}>
      <h3>Zentaril help</h3>
      <div class="help-scroll" tabIndex={0} aria-label="The help" data-autofocus="">
        {helpBlocks().map((b) => {
          if (b.kind === "heading") return <h4>{b.text}</h4>;
          if (b.kind === "code") return <pre>{b.text}</pre>;
          if (b.kind === "list")
            return (
              <ul>
                {b.items.map((i) => (
                  <li>{withCode(i)}</li>
                ))}
              </ul>
            );
          return <p>{withCode(b.text)}</p>;
        })}
      </div>
      <div class="actions">
        <button type="button" class="btn" onClick={() => openWebPage(HELP_ADDRESS)} title={HELP_ADDRESS}>
          The help pages online
        </button>
        <button type="button" class="btn" onClick={close}>
          Close
        </button>
      </div>
    </Modal>
  );
}
