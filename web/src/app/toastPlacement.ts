// Where the toasts stand while the compose window is open. They sit at the bottom left; the
// compose window at the bottom right reaches under them in a narrow window, and a lasting
// "Couldn't send the message" would lie over its Send button.
import { useEffect, useState } from 'react';
import type { ToasterProps } from 'sonner';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ToastPlacement {
  position: NonNullable<ToasterProps['position']>;
  offset: { top?: number; bottom?: number; left: number };
  width: number;
}

// The toaster's own measures: 24 px from the window's edges, 356 px wide.
const EDGE = 24;
const WIDTH = 356;
const GAP = 16;
// Narrower than this, a toast's text wraps into a column too thin to read.
const NARROWEST = 240;
// Room a toast needs above the compose window: the title and a line of description.
const TOAST_HEIGHT = 96;

export const DEFAULT_PLACEMENT: ToastPlacement = { position: 'bottom-left', offset: { bottom: EDGE, left: EDGE }, width: WIDTH };

/**
 * Beside the compose window while there is room, narrower if need be; else above it; and when
 * the enlarged window leaves no room above either, at the top left, over the left end of its
 * title bar, where it has no control.
 */
export function toastPlacement(viewport: { width: number; height: number }, compose: Box | null): ToastPlacement {
  if (compose === null) return DEFAULT_PLACEMENT;
  const beside = compose.left - EDGE - GAP;
  if (beside >= NARROWEST) return { ...DEFAULT_PLACEMENT, width: Math.min(WIDTH, beside) };
  const above = compose.top - GAP;
  if (above >= TOAST_HEIGHT + EDGE) return { position: 'bottom-left', offset: { bottom: viewport.height - compose.top + GAP, left: EDGE }, width: WIDTH };
  return { position: 'top-left', offset: { top: 8, left: EDGE }, width: Math.min(WIDTH, Math.max(NARROWEST, compose.width / 2 - EDGE)) };
}

/** The box of the element `selector` names while `present`, followed as it and the window change size. */
export function useFixedBox(selector: string, present: boolean): Box | null {
  const [box, setBox] = useState<Box | null>(null);
  useEffect(() => {
    if (!present) {
      setBox(null);
      return;
    }
    let observer: ResizeObserver | undefined;
    let element: HTMLElement | null = null;
    // Offsets, unlike the client rectangle, leave out the entrance animation's movement.
    const measure = () => {
      if (element) setBox({ left: element.offsetLeft, top: element.offsetTop, width: element.offsetWidth, height: element.offsetHeight });
    };
    let appearing: MutationObserver | undefined;
    const follow = () => {
      element = document.querySelector<HTMLElement>(selector);
      if (!element) return false;
      measure();
      observer = new ResizeObserver(measure);
      observer.observe(element);
      return true;
    };
    const frame = requestAnimationFrame(() => {
      if (follow()) return;
      // The element's script may still be on its way (app/lazyPart): it is followed once it is in.
      appearing = new MutationObserver(() => {
        if (follow()) appearing?.disconnect();
      });
      appearing.observe(document.body, { childList: true, subtree: true });
    });
    window.addEventListener('resize', measure);
    return () => {
      cancelAnimationFrame(frame);
      appearing?.disconnect();
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [selector, present]);
  return present ? box : null;
}
