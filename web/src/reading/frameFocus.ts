// Where the user is in the page, and what the page does with the focus and the keys that come out
// of a message frame (frame-relay.js). A letter's script can move the focus into its frame at any
// time, and the keys the user types then reach the letter; the relay tells the page whether the
// user's own press put the focus there. The page takes back a focus the user did not give, hands
// on as shortcuts only the keys pressed where the user put the focus, and never while the user's
// last target in the page was one of its fields; what the user typed meanwhile lands in that field.
import { isPaletteKey } from '../actions/shortcuts';
import { isEditableTarget } from '../lib/format';

export interface RelayedKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  isComposing?: boolean;
}

let last: EventTarget | null = null;
// The focus left the field the user was in for a frame, and the user has done nothing since.
let lostToFrame = false;

// The user's own presses and keys in the page, and the focus moving to another element of it. A
// frame is never noted here (a letter's call brings the focus into it as well as the user does):
// the relay's word that the user pressed in it is noted instead.
function note(event: Event) {
  if (!event.isTrusted) return;
  const target = event.composedPath()[0] ?? event.target;
  if (target instanceof HTMLIFrameElement) return;
  last = target;
  lostToFrame = false;
}

// A letter's call that takes the focus can leave the engine sending the next keys to the page
// itself, with no field focused (WebKitGTK does; so does Chromium when the focus moves between
// the frame and the page as a key is on its way): while the field the user was in has lost the
// focus to a frame, a key that comes to the page outside any field is the user's typing meant for
// that field. Ctrl+K is not typing: it goes on to open the palette, as it does from the field.
function keyMeantForField(event: KeyboardEvent) {
  if (!event.isTrusted || !lostToFrame || isPaletteKey(event)) return;
  const target = event.composedPath()[0] ?? event.target;
  if (target instanceof HTMLIFrameElement || isEditableTarget(target)) return;
  const field = fieldInUse();
  if (!field) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  typeInto(field, event);
}

// Followed from the page's start: a field the user went into before any letter came is known
// when one comes.
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', keyMeantForField, true);
  for (const type of ['pointerdown', 'keydown', 'focusin']) window.addEventListener(type, note, true);
  window.addEventListener('blur', (event) => {
    if (event.isTrusted && event.target === window && fieldInUse() && document.activeElement instanceof HTMLIFrameElement) lostToFrame = true;
  }, true);
}

/** The relay says the user pressed in the letter of `frame`. */
export function userPressedIn(frame: HTMLIFrameElement) {
  // A word that comes after the user has gone on to the page (the focus is elsewhere) is stale.
  if (frame.ownerDocument.activeElement !== frame) return;
  last = frame;
  lostToFrame = false;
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

// The field takes the focus back, and a character typed (without a command modifier: Shift and
// AltGr make characters) lands in it as typed, Backspace deletes as it does: at the caret, with
// the field's own input event (what React listens to) and a step of its undo. Any other key is
// dropped.
function typeInto(field: HTMLElement, key: RelayedKey) {
  const doc = field.ownerDocument;
  if (doc.activeElement !== field) field.focus({ preventScroll: true });
  const plain = !key.ctrlKey && !key.metaKey && !key.altKey && !key.isComposing;
  if (!plain || doc.activeElement !== field) return;
  if ([...key.key].length === 1) doc.execCommand('insertText', false, key.key);
  else if (key.key === 'Backspace') doc.execCommand('delete', false);
}

/**
 * A key the user typed while `frame` held the focus uninvited (the relay kept it from the letter):
 * typed while the user was in a field of the page, it goes to that field. Never a shortcut.
 */
export function strayKey(key: RelayedKey) {
  const field = fieldInUse();
  if (field) typeInto(field, key);
}
