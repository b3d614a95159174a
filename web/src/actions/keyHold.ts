// Keys typed while a window opens. From the key that opens the compose window, the palette or a
// dialog until that window has put the focus in itself, the window may still be on its way (its
// script is fetched the first time, and it takes the focus a frame after it is drawn). Keys
// pressed meanwhile would land on the list behind it and run its single-key shortcuts (typing
// "bob@example.org" archives twice and replies to all), or be dropped. They are held instead,
// and handed to the window's focused field, in the order typed, once it has the focus.
//
// Keys typed before the page can act at all (its accounts are still on their way) are dropped:
// the user has not seen the list they would act on. So is the rest of a burst of typing that
// began then, until the user pauses or presses somewhere: "cbob@example.org" typed as the window
// appears must not lose its c and archive twice with its e's. When a key was typed, and so
// whether it came before the page could act or after a pause, is told by the time stamp each key
// event carries, never by when the page takes it: a page busy starting up takes keys queued
// meanwhile seconds after they were typed, the first of them maybe only once it can act.
import { focusForKey } from '../ui/tabOrder';

/** Where the focus has to arrive for the held keys to be handed over. */
export const COMPOSE_WINDOW = '[data-testid="compose-window"]';

// A window that never takes the focus (its script could not be fetched) lets the keyboard go
// after this long; the keys typed until then are dropped rather than run as shortcuts, also those
// the page takes only later, and so is the rest of their burst, as at the page's start.
export const HOLD_LIMIT_MS = 5000;

interface HeldKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  /** When it was typed (its event's time stamp). */
  typed: number;
}

interface Hold {
  within: string;
  keys: HeldKey[];
  limit: ReturnType<typeof setTimeout> | null;
  /**
   * A hold whose keys are never handed over: the one from the page's start, or one whose window
   * never took the focus. It drops every key typed before `readyAt` (null while the page cannot
   * act yet), and after it each key that goes on the burst the last of those began. `lastTyped`
   * is when the last key it dropped was typed. Both are on the page's clock, `performance.now()`,
   * as key events' time stamps are.
   */
  dropping?: { readyAt: number | null; lastTyped: number | null };
}

/** A burst of typing ends with a pause this long between two keys. */
export const BURST_PAUSE_MS = 1000;
// Where no focus ever arrives: a dropping hold hands nothing over.
const NOWHERE = ':not(*)';

let hold: Hold | null = null;
let replaying = false;

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'Dead', 'Process', 'Unidentified']);

function onKeyDown(event: KeyboardEvent): void {
  if (hold === null || replaying || event.isComposing || MODIFIERS.has(event.key)) return;
  const { dropping } = hold;
  const typed = event.timeStamp;
  if (dropping) {
    // A key typed once the page could act, with nothing typed before it or after a pause, begins
    // the user's typing afresh: it acts.
    const afresh = dropping.lastTyped === null || typed - dropping.lastTyped >= BURST_PAUSE_MS;
    if (dropping.readyAt !== null && typed >= dropping.readyAt && afresh) {
      stopHoldingKeys();
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    dropping.lastTyped = dropping.lastTyped === null ? typed : Math.max(dropping.lastTyped, typed);
    return;
  }
  event.preventDefault();
  event.stopImmediatePropagation();
  const { key, code, ctrlKey, metaKey, altKey, shiftKey } = event;
  hold.keys.push({ key, code, ctrlKey, metaKey, altKey, shiftKey, typed });
}

// A press is the user starting afresh, once the page is there to press on.
function onPointerDown(event: PointerEvent): void {
  if (event.isTrusted && hold?.dropping && hold.dropping.readyAt !== null) stopHoldingKeys();
}

function onFocusIn(event: FocusEvent): void {
  const current = hold;
  if (current === null || !(event.target instanceof Element) || event.target.closest(current.within) === null) return;
  // After the focus has settled (a dialog may move it on within itself as it opens).
  queueMicrotask(() => {
    if (hold === current) handOver(current);
  });
}

/** Ends a hold, dropping its keys. */
export function stopHoldingKeys(): void {
  if (hold === null) return;
  if (hold.limit !== null) clearTimeout(hold.limit);
  hold = null;
  window.removeEventListener('keydown', onKeyDown, true);
  window.removeEventListener('pointerdown', onPointerDown, true);
  document.removeEventListener('focusin', onFocusIn, true);
}

function startHold(within: string, dropping?: Hold['dropping']): void {
  hold = { within, keys: [], limit: dropping ? null : setTimeout(giveUpOnWindow, HOLD_LIMIT_MS), dropping };
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('focusin', onFocusIn, true);
}

// The window never took the focus: its keys are dropped, and so are the ones typed meanwhile that
// the page has not taken yet, and the rest of their burst.
function giveUpOnWindow(): void {
  if (hold === null) return;
  const typed = hold.keys.map((k) => k.typed);
  hold.keys = [];
  hold.within = NOWHERE;
  hold.limit = null;
  hold.dropping = { readyAt: performance.now(), lastTyped: typed.length > 0 ? Math.max(...typed) : null };
}

/** From the page's start until it can act (`pageCanAct`), every key is dropped. */
export function holdKeysAtStart(): void {
  if (hold !== null) return;
  startHold(NOWHERE, { readyAt: null, lastTyped: null });
}

/**
 * The page has drawn what keys act on. The start-up hold ends at the first key typed from now on
 * that does not go on a burst begun before (or at the user's press). Keys typed before now that
 * the page has not taken yet are still dropped when it takes them.
 */
export function pageCanAct(): void {
  const dropping = hold?.dropping;
  if (!dropping || dropping.readyAt !== null) return;
  dropping.readyAt = performance.now();
}

/**
 * Holds every key from now until the focus arrives inside an element matching `within`; then
 * hands them to the focused element in order. A hold already running goes on, with its keys,
 * until the window opened last has the focus.
 */
export function holdKeysUntilFocus(within: string): void {
  if (hold?.dropping) {
    // A window opened by a press while a burst is being dropped: the keys from here on are for
    // it.
    stopHoldingKeys();
  }
  if (hold !== null) {
    hold.within = within;
    return;
  }
  startHold(within);
}

/** Whether keys are being held (for tests). */
export function holdingKeys(): boolean {
  return hold !== null;
}

function handOver(done: Hold): void {
  stopHoldingKeys();
  const keys = done.keys;
  for (let i = 0; i < keys.length; i++) {
    replaying = true;
    try {
      replay(keys[i]);
    } finally {
      replaying = false;
    }
    // A held key opened another window (Ctrl+K, say): the rest wait for that one.
    if (hold !== null) {
      hold.keys.push(...keys.slice(i + 1));
      return;
    }
  }
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

function textField(element: Element | null): TextField | null {
  if (element instanceof HTMLTextAreaElement) return element;
  if (element instanceof HTMLInputElement) {
    try {
      // Inputs without a caret (check boxes, dates) have no selection to type into.
      return element.selectionStart === null ? null : element;
    } catch {
      return null;
    }
  }
  return null;
}

// What Tab may move the focus to: what the browser's own Tab reaches, in its order (positive
// tab indexes first, then the document's order), leaving out what is disabled, hidden, or shut
// off behind a modal dialog, and the dialogs' focus guards.
const FOCUSABLE =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]:not([contenteditable="false"])';

function tabOrder(doc: Document): HTMLElement[] {
  const reachable = Array.from(doc.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.matches(':disabled, [data-radix-focus-guard], input[type="hidden"]') &&
      el.closest('[hidden], [inert], [aria-hidden="true"]') === null &&
      (typeof el.checkVisibility !== 'function' || el.checkVisibility({ visibilityProperty: true })),
  );
  const positive = reachable.filter((el) => el.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  return [...positive, ...reachable.filter((el) => el.tabIndex === 0)];
}

/** Moves the focus as Tab (forward) or Shift+Tab (back) would from the focused element. */
export function tabFrom(doc: Document, back: boolean): void {
  const order = tabOrder(doc);
  if (order.length === 0) return;
  const at = doc.activeElement instanceof HTMLElement ? order.indexOf(doc.activeElement) : -1;
  let next: number;
  if (at < 0) {
    // From an element outside the order (the page, a row): the next one after it in the document.
    const from = doc.activeElement;
    const after = from && from !== doc.body ? order.findIndex((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) : 0;
    next = back ? (after <= 0 ? order.length - 1 : after - 1) : Math.max(after, 0);
  } else next = (at + (back ? order.length - 1 : 1)) % order.length;
  focusForKey(order[next]);
}

// The key as the browser would have delivered it: its key-down to the focused element's handlers
// first, then, unless one of them took it, what it does: the text it types, or for Tab and
// Shift+Tab the move of the focus (a dialog that keeps the focus in itself takes those at its
// ends).
function replay(held: HeldKey): void {
  const target = document.activeElement ?? document.body;
  const { typed: _typed, ...init } = held;
  const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true, composed: true });
  const proceed = target.dispatchEvent(event);
  if (proceed && held.key === 'Tab' && !held.ctrlKey && !held.metaKey && !held.altKey) {
    tabFrom(document, held.shiftKey);
    return;
  }
  if (!proceed || held.ctrlKey || held.metaKey || held.altKey) return;
  const active = document.activeElement;
  if (active instanceof HTMLInputElement && active.type === 'email' && textField(active) === null) {
    typeAtEnd(active, held.key);
    return;
  }
  const field = textField(active);
  if (field === null) return;
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if ([...held.key].length === 1) edit(field, held.key, start, end, 'insertText');
  else if (held.key === 'Enter' && field instanceof HTMLTextAreaElement) edit(field, '\n', start, end, 'insertLineBreak');
  else if (held.key === 'Backspace' && (start !== end || start > 0)) edit(field, '', start === end ? start - 1 : start, end, 'deleteContentBackward');
}

// An e-mail field tells no caret position (its text is not selectable from a script): a held
// key is typed at the end of its text, where the caret of a field that just took the focus is.
function typeAtEnd(field: HTMLInputElement, key: string): void {
  let value: string;
  if ([...key].length === 1) value = field.value + key;
  else if (key === 'Backspace') value = [...field.value].slice(0, -1).join('');
  else return;
  // The element's own value setter is React's to watch; the prototype's changes the text the way
  // typing does, so that React sees the change in the input event.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, value);
  const inputType = key === 'Backspace' ? 'deleteContentBackward' : 'insertText';
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType, data: inputType === 'insertText' ? key : null }));
}

// Changes the field's text as typing would, and tells its listeners (React's among them).
function edit(field: TextField, text: string, start: number, end: number, inputType: string): void {
  field.setRangeText(text, start, end, 'end');
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType, data: text === '' ? null : text }));
}
