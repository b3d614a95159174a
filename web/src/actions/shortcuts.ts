// The single-key shortcuts of the main window, and the rule that keeps them from ever firing
// anywhere but where they act: a key runs a shortcut only while the focus is on the main window's
// columns (the rail, the list, the reading pane) or on the page itself. Everywhere else (the
// compose window and its buttons, a dialog, the palette, a form, a toast) every key belongs to
// what has the focus.
import { isEditableTarget } from '../lib/format';
import { COMPOSE_WINDOW } from './keyHold';

export type ShortcutCommand =
  | 'next'
  | 'previous'
  | 'archive'
  | 'delete'
  | 'flag'
  | 'read'
  | 'compose'
  | 'reply'
  | 'replyAll'
  | 'forward'
  | 'search'
  | 'shortcuts'
  | 'escape';

// Looked up by the key's exact value: letter case matters, Shift is not looked at, so "E" with
// Caps Lock does nothing while "#" (Shift+3 on most layouts) deletes.
const KEYMAP: Record<string, ShortcutCommand> = {
  j: 'next',
  ArrowDown: 'next',
  k: 'previous',
  ArrowUp: 'previous',
  e: 'archive',
  '#': 'delete',
  Delete: 'delete',
  s: 'flag',
  u: 'read',
  c: 'compose',
  r: 'reply',
  a: 'replyAll',
  f: 'forward',
  '/': 'search',
  '?': 'shortcuts',
  Escape: 'escape',
};

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
  /** Another handler of the page already acted on the key (a dialog closing on Escape). */
  defaultPrevented?: boolean;
}

export type KeyDecision = { kind: 'palette' } | { kind: 'command'; command: ShortcutCommand } | null;

/** Marks the main window's columns, where the shortcuts act. */
export const SHORTCUT_AREA = '[data-shortcut-area]';

// Inside the columns, what still holds its own keys: a field (checked apart), a form, and
// anything drawn as a dialog.
const OWN_KEYS = 'form, [role="dialog"], [role="alertdialog"]';

/** Whether a key whose target is `target` is pressed where the shortcuts act. */
export function inShortcutArea(target: EventTarget | null): boolean {
  if (target === null) return typeof document === 'undefined' || !composeOpen(document);
  if (target instanceof Window) return !composeOpen(target.document);
  if (target instanceof Document) return !composeOpen(target);
  if (!(target instanceof Element)) return false;
  const doc = target.ownerDocument;
  if (target === doc.body || target === doc.documentElement) return !composeOpen(doc);
  return target.closest(SHORTCUT_AREA) !== null && target.closest(OWN_KEYS) === null && !isEditableTarget(target);
}

// The focus on nothing (the page itself) answers the list's keys as the list did, but not while
// a message is being written: there it is the focus lost from the message (a control of the
// window that went away, a field that gave it up), and the letters typed next belong to the
// message the user sees, never to the list behind it.
function composeOpen(doc: Document): boolean {
  return doc.querySelector(COMPOSE_WINDOW) !== null;
}

/** Ctrl+K (Cmd+K): the palette's key, which works from anywhere, fields and letters too. */
export function isPaletteKey(press: { key: string; ctrlKey?: boolean; metaKey?: boolean }): boolean {
  return (press.ctrlKey === true || press.metaKey === true) && press.key.toLowerCase() === 'k';
}

// `blocked` is true while a dialog of the frame (palette, add-account, shortcuts, delete
// confirmation) or any other open modal dialog holds the keyboard. A key that a dialog has
// already acted on is left alone too: the Escape that closes a dialog reaches the window only
// after the dialog is gone, and must not clear the search or close the rail as well.
export function decideKey(press: KeyPress, blocked: boolean): KeyDecision {
  if (isPaletteKey(press)) return { kind: 'palette' };
  if (press.ctrlKey || press.metaKey || press.altKey) return null;
  if (press.defaultPrevented || blocked || !inShortcutArea(press.target)) return null;
  const command = Object.hasOwn(KEYMAP, press.key) ? KEYMAP[press.key] : undefined;
  return command ? { kind: 'command', command } : null;
}

// A modal dialog that is open anywhere in the page. The compose window is a dialog too but not a
// modal one, and it does not carry the open-state mark, so shortcuts keep working beside it.
export const OPEN_DIALOG = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]';

export function modalDialogOpen(doc: Document): boolean {
  return doc.querySelector(OPEN_DIALOG) !== null;
}

export const SHORTCUT_LIST: readonly { keys: string; description: string }[] = [
  { keys: 'J / K', description: 'Next / previous conversation' },
  { keys: 'E', description: 'Archive' },
  { keys: '#  or  Delete', description: 'Delete' },
  { keys: 'R', description: 'Reply' },
  { keys: 'A', description: 'Reply all' },
  { keys: 'F', description: 'Forward' },
  { keys: 'S', description: 'Flag or unflag' },
  { keys: 'U', description: 'Mark read or unread' },
  { keys: 'C', description: 'New message' },
  { keys: '/', description: 'Search' },
  { keys: 'Ctrl K', description: 'Command palette' },
  { keys: 'Ctrl Enter', description: 'Send (in a message)' },
  { keys: 'Esc', description: 'Close or clear' },
  { keys: '?', description: 'This list' },
];

// Splits a keys text into the caps to draw: "J / K" gives J and K, "#  or  Delete" gives # and
// Delete. A lone "/" is a key of its own.
export function keyCaps(keys: string): string[] {
  if (keys.trim() === '/') return ['/'];
  return keys
    .split(/\s+(?:or\s+)?/)
    .filter((piece) => piece !== '' && piece !== '/');
}
