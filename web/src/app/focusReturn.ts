// Where the focus goes when a window or dialog closes: back to where it was before the user went
// into it. A closing dialog removes the element that had the focus, and the engine then leaves
// the focus on nothing (the page itself), where the next keys would run the list's shortcuts
// instead of going on where the user was: after "Don't send", back in the message being written;
// after the compose window closes, back on the list or pane it was opened from.
//
// The page notes each element the focus comes to, and each time the user leaves it for the page
// itself (a blur with the element still there). When the focused element leaves the document and
// the focus is on nothing, the focus goes back to the latest noted place still there: an element
// (one inside what closed is gone with it), or the page itself when the user was last there. An
// element of the list or the reading pane that goes (a row or a list replaced as the mailbox
// changed) leaves the focus on the page, which answers the list's keys as the list did; it never
// sends the focus into a window the user had left. While a modal dialog is open, only what lies
// inside it: the dialog keeps the focus in itself.
import { OPEN_DIALOG, SHORTCUT_AREA } from '../actions/shortcuts';

const KEPT = 24;

// A place the focus was: an element, or the page itself (null).
interface Place {
  el: Element | null;
  inArea: boolean;
}

export function installFocusReturn(doc: Document): () => void {
  let trail: Place[] = [];
  const still = (p: Place) => p.el === null || p.el.isConnected;
  const note = (place: Place) => {
    trail = trail.filter((p) => p.el !== place.el && still(p));
    trail.push(place);
    if (trail.length > KEPT) trail = trail.slice(-KEPT);
  };
  const onPage = () => doc.activeElement === null || doc.activeElement === doc.body;

  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    // A message frame is never given the focus by the page: only the user's press puts it there.
    if (!(target instanceof Element) || target instanceof HTMLIFrameElement || target === doc.body) return;
    note({ el: target, inArea: target.closest(SHORTCUT_AREA) !== null });
  };

  const onFocusOut = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || event.relatedTarget !== null) return;
    // Once the engine is done: the element still there and the focus on nothing is the user's
    // leaving for the page (a press on its background, Escape out of the search); the window
    // losing the focus keeps its active element, and a removal takes the element away.
    queueMicrotask(() => {
      if (target.isConnected && onPage()) note({ el: null, inArea: true });
    });
  };

  const giveBack = () => {
    if (!onPage()) return;
    const last = trail.at(-1);
    if (last === undefined || still(last)) return;
    trail = trail.filter(still);
    if (last.inArea) return;
    const modal = doc.querySelector(OPEN_DIALOG);
    for (let i = trail.length - 1; i >= 0; i--) {
      const el = trail[i].el;
      if (el === null) {
        if (modal === null) return;
        continue;
      }
      if (modal !== null && !modal.contains(el)) continue;
      if (el instanceof HTMLElement || el instanceof SVGElement) el.focus({ preventScroll: true });
      if (doc.activeElement === el) return;
    }
  };

  doc.addEventListener('focusin', onFocusIn, true);
  doc.addEventListener('focusout', onFocusOut, true);
  const observer = new MutationObserver(giveBack);
  observer.observe(doc.body, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener('focusin', onFocusIn, true);
    doc.removeEventListener('focusout', onFocusOut, true);
    observer.disconnect();
  };
}
