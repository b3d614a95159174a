// Where the user is in the page, and what the page does with the focus and the keys that come out
// of a message frame (frame-relay.js). A letter's script can move the focus into its frame at any
// time, and the keys the user types then reach the letter; the relay tells the page whether the
// user's own press put the focus there. The page takes back a focus the user did not give, hands
// on as shortcuts only the keys pressed where the user put the focus, and never while the user's
// last target in the page was one of its fields; what the user typed meanwhile lands in that field.
import { isEditableTarget } from '../lib/format';

export interface RelayedKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  isComposing?: boolean;
}

let last: EventTarget | null = null;
let watching = false;

// The user's own presses and keys in the page, and the focus moving to another element of it. A
// frame is never noted here (a letter's call brings the focus into it as well as the user does):
// the relay's word that the user pressed in it is noted instead.
function note(event: Event) {
  if (!event.isTrusted) return;
  const target = event.composedPath()[0] ?? event.target;
  if (target instanceof HTMLIFrameElement) return;
  last = target;
}

/** Starts following the user's targets in the page; once is enough for every frame. */
export function watchUserTargets(win: Window = window) {
  if (watching) return;
  watching = true;
  for (const type of ['pointerdown', 'keydown', 'focusin']) win.addEventListener(type, note, true);
}

/** The relay says the user pressed in the letter of `frame`. */
export function userPressedIn(frame: HTMLIFrameElement) {
  // A word that comes after the user has gone on to the page (the focus is elsewhere) is stale.
  if (frame.ownerDocument.activeElement === frame) last = frame;
}

// The page's field the user was last in, while it is still there.
function fieldInUse(): HTMLElement | null {
  return last instanceof HTMLElement && last.isConnected && isEditableTarget(last) ? last : null;
}

/** Whether a key the user pressed in a letter may run the window's shortcuts. */
export const framesMayRunShortcuts = () => fieldInUse() === null;

/**
 * The focus came into `frame` without the user's press: it goes back to the field the user was
 * in, else to the page, so that the next keys reach the page itself.
 */
export function focusCameUninvited(frame: HTMLIFrameElement) {
  if (frame.ownerDocument.activeElement !== frame) return;
  const field = fieldInUse();
  if (field) field.focus({ preventScroll: true });
  else frame.blur();
}

// One character, typed without a command modifier (Shift and AltGr make characters).
const typedText = (k: RelayedKey) =>
  !k.ctrlKey && !k.metaKey && !k.altKey && !k.isComposing && [...k.key].length === 1 ? k.key : null;

/**
 * A key the user typed while `frame` held the focus uninvited (the relay kept it from the letter):
 * a character typed while the user was in a field of the page lands in that field, where the
 * user meant it. Nothing else comes of it, and never a shortcut.
 */
export function strayKey(frame: HTMLIFrameElement, key: RelayedKey) {
  const field = fieldInUse();
  if (!field) return;
  const doc = field.ownerDocument;
  if (doc.activeElement === frame) field.focus({ preventScroll: true });
  const text = typedText(key);
  if (text === null || doc.activeElement !== field) return;
  // As typed: at the caret, with the field's own input event (what React listens to) and a step
  // of its undo.
  doc.execCommand('insertText', false, text);
}
