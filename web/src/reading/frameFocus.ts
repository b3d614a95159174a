// Where the user is in the page, and what the page does with the focus and the keys that come out
// of a message frame (frame-relay.js). A letter's script can move the focus into its frame at any
// time, and the keys the user types then reach the letter; the relay tells the page whether the
// user's own press put the focus there. The page takes back a focus the user did not give, hands
// on as shortcuts only the keys pressed where the user put the focus, and never while the user's
// last target in the page was one of its fields; what the user typed meanwhile lands in that field,
// in the order it was typed.
import { isPaletteKey, OPEN_DIALOG } from '../actions/shortcuts';
import { isEditableTarget } from '../lib/format';
import { drawnWithRing, focusForKey, tabWithin } from '../ui/tabOrder';

export interface RelayedKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  isComposing?: boolean;
}

// The keys a letter kept from itself come over its frame's channel, later than the keys the page
// takes itself: "abc" typed while a letter takes the focus between a and b could come out "acb".
// So once the page has taken the focus back from a frame, the typing it takes itself in the field
// waits until the frame's relay has answered that it sent every key it had (the answer comes over
// the same channel, after them); the keys then go in by when they were typed. A key waits only for
// the questions asked before it was typed: a letter that takes the focus again and again holds
// each key up for one answer, not for good. A relay that never answers (a letter can keep its
// frame busy) holds a key this long at most.
const CATCH_UP_LIMIT_MS = 2000;

interface Question {
  answered: boolean;
}

// The frames whose relay can be asked, with the questions asked of each that it has not answered
// yet, oldest first (one given up on stays in line until its answer comes). A letter gone from the
// page is asked nothing more, and is forgotten once its last question is answered or given up.
const relays = new Map<HTMLIFrameElement, { ask: () => void; open: Question[]; gone: boolean }>();
// The typing the page took itself meanwhile, in the order typed, each with the questions open
// when it was (`typed` is on the clock every frame and the page share: time origin plus the
// event's time stamp).
const waiting: { field: HTMLElement; key: RelayedKey; typed: number; after: Question[] }[] = [];

const openQuestions = () => [...relays.values()].flatMap((relay) => relay.open.filter((q) => !q.answered));

/** `frame`'s relay has opened its channel: `ask` asks it to answer once it has sent all it had. */
export function relayOpened(frame: HTMLIFrameElement, ask: () => void) {
  relays.set(frame, { ask, open: [], gone: false });
}

/** `frame`'s relay answered the oldest question still open. */
export function relayCaughtUp(frame: HTMLIFrameElement) {
  const question = relays.get(frame)?.open.shift();
  if (question) answered(question);
  forgetIfGone(frame);
}

/**
 * `frame`'s letter is gone from the page. What its relay sent before may still be on its way,
 * the answers to the questions asked of it behind the keys it kept: the typing the page takes
 * meanwhile still waits for those, so that it lands after the keys typed before it.
 */
export function relayGone(frame: HTMLIFrameElement) {
  const relay = relays.get(frame);
  if (!relay) return;
  relay.gone = true;
  // Going while it holds the focus, the letter may have taken keys the user typed for the field
  // before the page heard of its theft: they are still on their way, and no answer will come
  // after them. The typing the page takes meanwhile waits for them as long as for an answer.
  if (frame.ownerDocument.activeElement === frame && fieldInUse()) openQuestion(frame, relay);
  forgetIfGone(frame);
}

function forgetIfGone(frame: HTMLIFrameElement) {
  const relay = relays.get(frame);
  if (relay?.gone && relay.open.every((q) => q.answered)) relays.delete(frame);
}

function askToCatchUp(frame: HTMLIFrameElement) {
  const relay = relays.get(frame);
  if (!relay || relay.gone) return;
  openQuestion(frame, relay);
  relay.ask();
}

function openQuestion(frame: HTMLIFrameElement, relay: { open: Question[] }) {
  const question: Question = { answered: false };
  relay.open.push(question);
  // Given up on, it stays in line: the answer that comes late is its own.
  setTimeout(() => {
    answered(question);
    forgetIfGone(frame);
  }, CATCH_UP_LIMIT_MS);
}

function answered(question: Question) {
  if (question.answered) return;
  question.answered = true;
  while (waiting.length > 0 && waiting[0].after.every((q) => q.answered)) typeWaiting(waiting.shift()!);
}

// A key that waited goes into its field, unless the user has gone on elsewhere since.
function typeWaiting(typing: (typeof waiting)[number]) {
  if (typing.field === fieldInUse()) typeInto(typing.field, typing.key);
}

// Keys typed now in the page wait: for a letter's keys that may still be on their way, or behind
// keys that wait.
function mustWait(): { after: Question[] } | null {
  const after = openQuestions();
  return after.length > 0 || waiting.length > 0 ? { after } : null;
}

// Typing that `typeInto` can make again: a character or Backspace, with no command modifier.
function plainTyping(key: RelayedKey): boolean {
  const plain = !key.ctrlKey && !key.metaKey && !key.altKey && !key.isComposing;
  return plain && ([...key.key].length === 1 || key.key === 'Backspace');
}

const typedAt = (event: Event) => performance.timeOrigin + event.timeStamp;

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
// Typed in the field itself, a key goes in as the browser puts it, unless keys typed in a letter
// before it may still be on their way.
function keyMeantForField(event: KeyboardEvent) {
  if (!event.isTrusted || isPaletteKey(event)) return;
  const target = event.composedPath()[0] ?? event.target;
  if (target instanceof HTMLIFrameElement) return;
  const field = fieldInUse();
  if (!field) return;
  const wait = plainTyping(event) ? mustWait() : null;
  if (target === field) {
    if (!wait) return;
  } else if (!lostToFrame || isEditableTarget(target)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const { key, ctrlKey, metaKey, altKey, isComposing } = event;
  if (field.ownerDocument.activeElement !== field) takeFocusBack(field);
  if (wait) waiting.push({ field, key: { key, ctrlKey, metaKey, altKey, isComposing }, typed: typedAt(event), after: wait.after });
  else typeInto(field, event);
}

// The element of the page that held the focus last (a row, a button of the compose window or of a
// dialog), or null while the user is on the page itself: where a focus a letter took goes back to.
// The focus leaving an element that is still there for the page itself is the user's leaving it
// (a press on the background, Escape out of the search); leaving it for a frame is no such thing.
let heldInPage: HTMLElement | null = null;
// Whether the focus on it was drawn with its ring: given back, it is drawn as it was.
let heldWithRing = false;

function focusCameTo(event: FocusEvent) {
  if (!event.isTrusted) return;
  const target = event.composedPath()[0] ?? event.target;
  if (!(target instanceof HTMLElement) || target instanceof HTMLIFrameElement || target === target.ownerDocument.body) return;
  heldInPage = target;
  heldWithRing = drawnWithRing(target);
}

function focusLeft(event: FocusEvent) {
  const left = heldInPage;
  if (!event.isTrusted || left === null || event.target !== left || event.relatedTarget !== null) return;
  // Once the engine is done moving it.
  queueMicrotask(() => {
    const active = left.ownerDocument.activeElement;
    if (heldInPage === left && left.isConnected && (active === null || active === left.ownerDocument.body)) heldInPage = null;
  });
}

// Followed from the page's start: a field the user went into before any letter came is known
// when one comes.
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', keyMeantForField, true);
  for (const type of ['pointerdown', 'keydown', 'focusin']) window.addEventListener(type, note, true);
  window.addEventListener('focusin', focusCameTo, true);
  window.addEventListener('focusout', focusLeft, true);
  window.addEventListener('blur', (event) => {
    if (event.isTrusted && event.target === window && fieldInUse() && document.activeElement instanceof HTMLIFrameElement) lostToFrame = true;
  }, true);
}

// The frames whose latest word was of a focus the user's press did not bring.
const uninvited = new WeakSet<HTMLIFrameElement>();

/** The relay says the user pressed in the letter of `frame`. */
export function userPressedIn(frame: HTMLIFrameElement) {
  // A word that comes after the user has gone on to the page (the focus is elsewhere) is stale.
  if (frame.ownerDocument.activeElement !== frame) return;
  uninvited.delete(frame);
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
 * in, else to the control the user was on (a row, a button of the compose window or of a dialog),
 * so that the next keys reach the page where the user sees its ring, and Tab goes on from there.
 * Only with neither (the user was on the page itself) does it go back to the page: blurring the
 * frame when the user was on a control would leave the focus on nothing, where Tab goes out of the
 * window the user was in and the next letters typed act on the list.
 */
export function focusCameUninvited(frame: HTMLIFrameElement) {
  uninvited.add(frame);
  const doc = frame.ownerDocument;
  if (doc.activeElement !== frame) return;
  const field = fieldInUse();
  if (field) return takeFocusBack(field);
  const modal = doc.querySelector(OPEN_DIALOG);
  const place = heldInPage;
  if (place !== null && place.isConnected && (modal === null || modal.contains(place))) {
    // The engine draws a ring for the page's call only when the page's document had the user's
    // last key, and the letter may have had it.
    if (heldWithRing) focusForKey(place, { preventScroll: true });
    else place.focus({ preventScroll: true });
  }
  if (doc.activeElement === frame) frame.blur();
}

// The field takes the focus; taken from a frame, the typing waits for what that frame still has.
function takeFocusBack(field: HTMLElement) {
  const doc = field.ownerDocument;
  const from = doc.activeElement;
  field.focus({ preventScroll: true });
  if (from instanceof HTMLIFrameElement && doc.activeElement === field) askToCatchUp(from);
}

// The field takes the focus back, and a character typed (without a command modifier: Shift and
// AltGr make characters) lands in it as typed, Backspace deletes as it does: at the caret, with
// the field's own input event (what React listens to) and a step of its undo. Any other key is
// dropped.
function typeInto(field: HTMLElement, key: RelayedKey) {
  const doc = field.ownerDocument;
  if (doc.activeElement !== field) takeFocusBack(field);
  if (!plainTyping(key) || doc.activeElement !== field) return;
  if (key.key === 'Backspace') doc.execCommand('delete', false);
  else doc.execCommand('insertText', false, key.key);
}

/**
 * A key the user typed, at `typed`, while `frame` held the focus uninvited (the relay kept it from
 * the letter): typed while the user was in a field of the page, it goes to that field, after the
 * typing the page took itself before it. Never a shortcut. A Tab goes on from where the page took
 * the focus back to, as it would have from there: dropped, it would leave the user where the
 * letter's theft put them, on nothing when they were on the page itself.
 */
export function strayKey(frame: HTMLIFrameElement, key: RelayedKey, typed: number) {
  const field = fieldInUse();
  if (field) {
    while (waiting.length > 0 && waiting[0].typed <= typed) typeWaiting(waiting.shift()!);
    typeInto(field, key);
  }
  const doc = frame.ownerDocument;
  if (key.key !== 'Tab' || key.ctrlKey || key.metaKey || key.altKey) return;
  if (doc.activeElement === frame) {
    // In the letter by the user's own press (it moved the focus within itself since): there is
    // nowhere in the page to go on from. Taken again by a letter that steals it over and over
    // (the word of that comes after this key): taken back first.
    if (!uninvited.has(frame)) return;
    focusCameUninvited(frame);
  }
  const active = doc.activeElement;
  const inWindow = active instanceof HTMLElement && active !== doc.body ? active.closest<HTMLElement>(TAB_WINDOW) : null;
  tabWithin(inWindow ?? doc.querySelector<HTMLElement>(OPEN_DIALOG) ?? doc.body, key.shiftKey === true);
}

// A window Tab goes round in: the compose window, a dialog.
const TAB_WINDOW = '[role="dialog"], [role="alertdialog"]';
