// Where the focus goes when a window or dialog closes: back to where it was before the user went
// into it. A closing dialog removes the element that had the focus, and the engine then leaves
// the focus on nothing (the page itself), where the next keys would run the list's shortcuts
// instead of going on where the user was: after "Don't send", back in the message being written;
// after the compose window closes, back on the list or pane it was opened from.
//
// The page notes each element the focus comes to. When the focused element leaves the document
// and the focus is on nothing, the focus goes back to the latest noted element still in the
// document (an element inside what closed is gone with it). While a modal dialog is open, only
// what lies inside it: the dialog keeps the focus in itself.
import { OPEN_DIALOG } from '../actions/shortcuts';

const KEPT = 24;

export function installFocusReturn(doc: Document): () => void {
  let trail: Element[] = [];

  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    // A message frame is never given the focus by the page: only the user's press puts it there.
    if (!(target instanceof Element) || target instanceof HTMLIFrameElement || target === doc.body) return;
    trail = trail.filter((el) => el !== target && el.isConnected);
    trail.push(target);
    if (trail.length > KEPT) trail = trail.slice(-KEPT);
  };

  const giveBack = () => {
    const focused = doc.activeElement;
    if (focused !== null && focused !== doc.body) return;
    const last = trail.at(-1);
    if (last === undefined || last.isConnected) return;
    trail = trail.filter((el) => el.isConnected);
    const modal = doc.querySelector(OPEN_DIALOG);
    for (let i = trail.length - 1; i >= 0; i--) {
      const el = trail[i];
      if (modal !== null && !modal.contains(el)) continue;
      if (el instanceof HTMLElement || el instanceof SVGElement) el.focus({ preventScroll: true });
      if (doc.activeElement === el) return;
    }
  };

  doc.addEventListener('focusin', onFocusIn, true);
  const observer = new MutationObserver(giveBack);
  observer.observe(doc.body, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener('focusin', onFocusIn, true);
    observer.disconnect();
  };
}
