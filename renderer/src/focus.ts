// Keeps the keyboard focus on the page across a redraw. A press disables its own button while the
// answer is pending, and a new record can remove a button outright; the browser then drops the
// focus to <body>, and a keyboard or screen-reader user has to find their place from the top.

const FOCUSABLE = "button, input, summary, [tabindex]";

function usable(element: Element): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && !element.matches(":disabled");
}

// Draws, then moves the focus if the draw took it from the control that had it: a control among
// the more actions hands it to the next one there still usable, so the user stays in that list;
// anything else hands it to the status heading, which says what the press led to.
export function drawKeepingFocus(root: HTMLElement, draw: () => void): void {
  const had = document.activeElement;
  if (!(had instanceof HTMLElement) || had === root || !root.contains(had)) {
    draw();
    return;
  }
  const row = had.closest(".utility-actions");
  const after = row === null ? [] : Array.from(row.querySelectorAll(FOCUSABLE)).filter((e) => had.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
  draw();
  const now = document.activeElement;
  const lost = now === had ? !usable(had) : now === null || now === document.body;
  if (!lost) {
    return;
  }
  const next = after.find(usable) ?? root.querySelector<HTMLElement>(".status-heading h1");
  next?.focus();
}
