// The two ends of the page's Tab order. Tab past the page's last control (the reading pane's, or
// a letter's last field) or Shift+Tab before its first would take the focus out of the page, onto
// nothing: no ring shows where it is, and the next letters typed would act on the list. Each end
// is a stop the user never sees, which passes the focus on at once: Tab goes on round to the
// first column, Shift+Tab to the last control, also when the focus was on nothing before.
import { TAB_EDGE as EDGE, focusForKey, tabStops } from '../ui/tabOrder';

// The way the Tab being pressed in the page moves, while it is down. A Tab pressed in a letter
// never reaches the page: its focus comes out of the letter's frame at the end of the page.
let moving: 'forward' | 'backward' | null = null;
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', (e) => void (e.key === 'Tab' && (moving = e.shiftKey ? 'backward' : 'forward')), true);
  window.addEventListener('keyup', (e) => void (e.key === 'Tab' && (moving = null)), true);
}

export function TabEdge({ side }: { side: 'start' | 'end' }) {
  return (
    <span
      tabIndex={0}
      aria-hidden="true"
      {...{ [EDGE]: side }}
      className="pointer-events-none fixed top-0 left-0 size-px overflow-hidden opacity-0"
      onFocus={(e) => passOn(e.currentTarget, side)}
    />
  );
}

function passOn(edge: HTMLElement, side: 'start' | 'end'): void {
  const stops = tabStops(edge.ownerDocument.body).filter((el) => !el.hasAttribute(EDGE));
  const forward = moving !== null ? moving === 'forward' : side === 'end';
  const to = forward ? stops[0] : stops.at(-1);
  if (to !== undefined) focusForKey(to);
}
