import { ImageOff } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { toast } from 'sonner';
import { bridge, errorText } from '../bridge';
import { senderName } from '../lib/format';
import type { Message } from '../types';
import { buildFrameDocument, hasBlockedPictures, isOpenableLink } from './frameDocument';
import { useThemeColors } from './useThemeColors';

/** A message's body: plain text as selectable letter text, HTML inside a sandboxed frame. */
export function MessageBody({ message }: { message: Message }) {
  if (!message.body_html) {
    return (
      <div className="selectable px-5 pt-4 pb-5 font-letter text-[15.5px] leading-[1.65] break-words whitespace-pre-wrap text-text">
        {message.body_text}
      </div>
    );
  }
  return <HtmlBody key={message.id} message={message} html={message.body_html} />;
}

// A frame is a whole document and costs far more to create than the rest of a card, so a
// long conversation makes frames only for the bodies that come near the visible area.
function useNearViewport(ref: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (near || !el) return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setNear(true);
    }, { rootMargin: '600px 0px' });
    observer.observe(el);
    return () => observer.disconnect();
  }, [near, ref]);
  return near;
}

const LINK_TAGS = new Set(['A', 'AREA']);

function HtmlBody({ message, html }: { message: Message; html: string }) {
  const [shown, setShown] = useState(false);
  const [height, setHeight] = useState(120);
  const theme = useThemeColors();
  const frameRef = useRef<HTMLIFrameElement>(null);
  const slotRef = useRef<HTMLDivElement>(null);
  const near = useNearViewport(slotRef);
  const cleanup = useRef<() => void>(() => {});
  const doc = useMemo(() => buildFrameDocument(html, theme, shown), [html, theme, shown]);
  const blocked = !shown && hasBlockedPictures(html);

  const onLoad = useCallback(() => {
    cleanup.current();
    cleanup.current = () => {};
    const frame = frameRef.current;
    let inner: Document | null = null;
    try {
      inner = frame?.contentDocument ?? null;
    } catch {
      inner = null;
    }
    if (!frame || !inner || !inner.body) return;
    // The document's scroll height is never less than the frame's own height, so it is read
    // with the frame at zero: the measure can then fall as well as rise, and a body sized by
    // the viewport (100vh) resolves against nothing instead of growing with every measure.
    // Both changes happen in one task, so the zero height is never painted.
    const measure = () => {
      frame.style.height = '0px';
      const measured = inner.documentElement.scrollHeight;
      frame.style.height = `${measured}px`;
      setHeight(measured);
    };
    measure();
    const view = inner.defaultView as (Window & typeof globalThis) | null;
    const Observer = view?.ResizeObserver ?? ResizeObserver;
    const observer = new Observer(measure);
    observer.observe(inner.body);
    const onClick = (event: MouseEvent) => {
      let node = event.target as Node | null;
      // The areas of an image map are links as much as anchors are.
      while (node && !(node.nodeType === 1 && LINK_TAGS.has((node as Element).tagName) && (node as Element).hasAttribute('href'))) {
        node = node.parentNode;
      }
      if (!node) return;
      event.preventDefault();
      const href = (node as Element).getAttribute('href') ?? '';
      if (!isOpenableLink(href)) return;
      bridge.openLink(href).catch((failure) => toast.error(errorText(failure)));
    };
    inner.addEventListener('click', onClick);
    // A click in the letter puts the keyboard inside the frame, whose key presses never reach the
    // page's window: the window's shortcuts (Ctrl+K, j, e ...) would stop working until the user
    // clicks outside. Each press is handed on to the page as pressed on the frame, except while
    // typing into a field of the letter (Ctrl+K works there as anywhere).
    const onKeyDown = (event: KeyboardEvent) => {
      const target = event.target;
      const typing =
        view !== null &&
        target instanceof view.HTMLElement &&
        (target.isContentEditable || target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT');
      if (typing && !((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k')) return;
      const handed = new KeyboardEvent('keydown', {
        key: event.key,
        code: event.code,
        location: event.location,
        repeat: event.repeat,
        isComposing: event.isComposing,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        bubbles: true,
        cancelable: true,
      });
      if (!frame.dispatchEvent(handed)) event.preventDefault();
    };
    inner.addEventListener('keydown', onKeyDown);
    cleanup.current = () => {
      observer.disconnect();
      inner.removeEventListener('click', onClick);
      inner.removeEventListener('keydown', onKeyDown);
    };
  }, []);

  useEffect(() => () => cleanup.current(), []);

  return (
    <div>
      {blocked && (
        <div className="mx-5 mt-3 flex items-center gap-2 rounded-[6px] bg-hover px-3 py-2 text-[12.5px] text-muted">
          <ImageOff size={14} aria-hidden="true" className="shrink-0" />
          <span className="flex-1">Pictures from the web are hidden so the sender can't tell you opened this.</span>
          <button type="button" onClick={() => setShown(true)} className="shrink-0 font-medium text-primary hover:underline">
            Show pictures
          </button>
        </div>
      )}
      <div ref={slotRef} style={{ minHeight: height }}>
        {near && (
          <iframe
            ref={frameRef}
            title={`Message from ${senderName(message.from)}`}
            // WebKitGTK runs no event listener at all, not even this page's, on a document whose
            // frame is sandboxed without scripts: the link clicks below would never be heard.
            // Scripts of the message itself still never run: the frame's own content policy
            // (script-src 'none', at the top of its head) and the page's policy, which an
            // inline document inherits, both refuse them. Forms, pop-ups and top-level
            // navigation stay sandboxed.
            sandbox="allow-same-origin allow-scripts"
            srcDoc={doc}
            onLoad={onLoad}
            className="block w-full border-0"
            style={{ height }}
          />
        )}
      </div>
    </div>
  );
}
