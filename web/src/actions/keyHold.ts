// Keys typed while a window opens. From the key that opens the compose window, the palette or a
// dialog until that window has put the focus in itself, the window may still be on its way (its
// script is fetched the first time, and it takes the focus a frame after it is drawn). Keys
// pressed meanwhile would land on the list behind it and run its single-key shortcuts (typing
// "bob@example.org" archives twice and replies to all), or be dropped. They are held instead,
// and handed to the window's focused field, in the order typed, once it has the focus.

/** Where the focus has to arrive for the held keys to be handed over. */
export const COMPOSE_WINDOW = '[data-testid="compose-window"]';

// A window that never takes the focus (its script could not be fetched) lets the keyboard go
// after this long; the keys held until then are dropped rather than run as shortcuts.
export const HOLD_LIMIT_MS = 5000;

interface HeldKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

interface Hold {
  within: string;
  keys: HeldKey[];
  limit: ReturnType<typeof setTimeout>;
}

let hold: Hold | null = null;
let replaying = false;

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'Dead', 'Process', 'Unidentified']);

function onKeyDown(event: KeyboardEvent): void {
  if (hold === null || replaying || event.isComposing || MODIFIERS.has(event.key)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const { key, code, ctrlKey, metaKey, altKey, shiftKey } = event;
  hold.keys.push({ key, code, ctrlKey, metaKey, altKey, shiftKey });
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
  clearTimeout(hold.limit);
  hold = null;
  window.removeEventListener('keydown', onKeyDown, true);
  document.removeEventListener('focusin', onFocusIn, true);
}

/**
 * Holds every key from now until the focus arrives inside an element matching `within`; then
 * hands them to the focused element in order. A hold already running goes on, with its keys,
 * until the window opened last has the focus.
 */
export function holdKeysUntilFocus(within: string): void {
  if (hold !== null) {
    hold.within = within;
    return;
  }
  hold = { within, keys: [], limit: setTimeout(stopHoldingKeys, HOLD_LIMIT_MS) };
  window.addEventListener('keydown', onKeyDown, true);
  document.addEventListener('focusin', onFocusIn, true);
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

// The key as the browser would have delivered it: its key-down to the focused element's handlers
// first, then, unless one of them took it, the text it types.
function replay(held: HeldKey): void {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent('keydown', { ...held, bubbles: true, cancelable: true, composed: true });
  const proceed = target.dispatchEvent(event);
  const field = textField(document.activeElement);
  if (!proceed || field === null || held.ctrlKey || held.metaKey || held.altKey) return;
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if ([...held.key].length === 1) edit(field, held.key, start, end, 'insertText');
  else if (held.key === 'Enter' && field instanceof HTMLTextAreaElement) edit(field, '\n', start, end, 'insertLineBreak');
  else if (held.key === 'Backspace' && (start !== end || start > 0)) edit(field, '', start === end ? start - 1 : start, end, 'deleteContentBackward');
}

// Changes the field's text as typing would, and tells its listeners (React's among them).
function edit(field: TextField, text: string, start: number, end: number, inputType: string): void {
  field.setRangeText(text, start, end, 'end');
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType, data: text === '' ? null : text }));
}
