// The page's own view of the Tab order, for the places where the browser's would take the focus
// somewhere the user cannot see it: out of the compose window past its last control, or out of
// the page altogether past its last one (where the next letters typed would act on the list).

/** The attribute of the page's invisible stops at both ends of its Tab order (app/TabEdge). */
export const TAB_EDGE = 'data-tab-edge';

/** Marks a focus the page moved for a key; the stylesheet draws its ring (see `focusForKey`). */
export const KEY_FOCUS = 'data-key-focus';

/**
 * Moves the focus to `el` for a key the user pressed, drawn with its ring. The engines draw the
 * ring of a focus a script moves (:focus-visible) only when the page's document has had a key
 * since the user's last press of the pointer in it; but a key pressed while a letter held the
 * focus, or a Tab out of a letter's last field, went to the letter's document. After a click in
 * the page, the control the page then moves the focus to would show no ring, and the user would
 * not see where the next keys go. So the page marks that focus itself; the mark goes when the
 * element loses the focus.
 */
export function focusForKey(el: HTMLElement, options?: FocusOptions): void {
  const marked = el.hasAttribute(KEY_FOCUS);
  // Before the focus moves, so that whoever hears of the focus sees how it is drawn.
  el.setAttribute(KEY_FOCUS, '');
  el.focus(options);
  if (el.ownerDocument.activeElement !== el) el.removeAttribute(KEY_FOCUS);
  else if (!marked) el.addEventListener('blur', () => el.removeAttribute(KEY_FOCUS), { once: true });
}

/** Whether the focus on `el` is drawn with its ring. */
export const drawnWithRing = (el: Element) => el.matches(`:focus-visible, [${KEY_FOCUS}]:focus`);

const CANDIDATES =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]';

const EDITABLE = '[contenteditable]:not([contenteditable="false"])';

function isTabStop(el: HTMLElement): boolean {
  // An editable element is in the order unless its tabindex takes it out.
  const order = !el.hasAttribute('tabindex') && el.matches(EDITABLE) ? 0 : el.tabIndex;
  if (order < 0) return false;
  if ('disabled' in el && (el as HTMLButtonElement).disabled) return false;
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
  if (el.closest('[hidden], [inert]') !== null) return false;
  // Something drawn with no box (display: none somewhere above it) is passed over by Tab too.
  return typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : true;
}

/** The elements under `root` that Tab stops on, in document order. */
export function tabStops(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES)).filter(isTabStop);
}

export interface TabPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * Keeps Tab and Shift+Tab inside `container`: from its last stop Tab goes round to its first,
 * from its first Shift+Tab to its last. Moves between two stops inside are left to the browser.
 * True when it moved the focus (the caller then stops the browser's own move).
 */
export function wrapTab(press: TabPress, container: HTMLElement): boolean {
  if (press.key !== 'Tab' || press.ctrlKey || press.altKey || press.metaKey) return false;
  const stops = tabStops(container);
  if (stops.length === 0) return false;
  const active = container.ownerDocument.activeElement;
  const inside = active !== null && container.contains(active);
  const follows = (el: HTMLElement) => inside && (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !active.contains(el);
  const precedes = (el: HTMLElement) => inside && (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) !== 0;
  let to: HTMLElement | undefined;
  if (press.shiftKey) to = stops.some(precedes) ? undefined : stops.at(-1);
  else to = stops.some(follows) ? undefined : stops[0];
  if (to === undefined) return false;
  focusForKey(to);
  return true;
}

/**
 * Moves the focus one stop on inside `scope`, as Tab (or Shift+Tab) does from where the focus is,
 * going round at its ends; from outside it, or from nothing, to its first (or last) stop. For a
 * Tab the page carries out itself: one a letter's frame kept from the letter, pressed while the
 * letter had taken the focus uninvited. Frames and the page's invisible end stops are passed over.
 */
export function tabWithin(scope: HTMLElement, backward: boolean): void {
  const stops = tabStops(scope).filter((el) => !(el instanceof HTMLIFrameElement) && !el.hasAttribute(TAB_EDGE));
  if (stops.length === 0) return;
  const active = scope.ownerDocument.activeElement;
  const inside = active instanceof HTMLElement && active !== scope && scope.contains(active);
  let to: HTMLElement | undefined;
  if (!inside) to = backward ? stops.at(-1) : stops[0];
  else if (backward) to = stops.filter((el) => (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) !== 0 && !el.contains(active)).at(-1) ?? stops.at(-1);
  else to = stops.find((el) => (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !active.contains(el)) ?? stops[0];
  if (to !== undefined) focusForKey(to);
}
