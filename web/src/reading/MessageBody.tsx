import { ImageOff } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { toast } from 'sonner';
import { isPaletteKey } from '../actions/shortcuts';
import { bridge, errorText } from '../bridge';
import { senderName } from '../lib/format';
import type { Message } from '../types';
import { buildFrameDocument, hasBlockedPictures, isOpenableLink } from './frameDocument';
import { focusCameUninvited, framesMayRunShortcuts, relayCaughtUp, relayGone, relayOpened, strayKey, userPressedIn } from './frameFocus';
import { FrameHeight, type LetterSize } from './frameHeight';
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

// What a frame's relay may send over its channel (frame-relay.js); anything else is dropped.
type RelayMessage =
  | ({ kind: 'size' } & LetterSize)
  | { kind: 'link'; href: string }
  | { kind: 'press' }
  | { kind: 'focus'; user: boolean }
  | { kind: 'caughtUp' }
  | { kind: 'key'; key: KeyboardEventInit & { key: string } }
  | { kind: 'stray'; key: KeyboardEventInit & { key: string }; typed: number };

const SIZE_FIELDS = ['ask', 'scroll', 'root', 'width', 'viewport'] as const;
const KEY_TEXTS = ['key', 'code'] as const;
const KEY_FLAGS = ['repeat', 'isComposing', 'ctrlKey', 'shiftKey', 'altKey', 'metaKey'] as const;

function readRelayMessage(data: unknown): RelayMessage | null {
  if (!data || typeof data !== 'object') return null;
  const m = data as Record<string, unknown>;
  if (m.kind === 'size') {
    const size: LetterSize = { ask: 0, scroll: 0, root: 0, width: 0, viewport: 0 };
    for (const name of SIZE_FIELDS) {
      const value = m[name];
      if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return null;
      size[name] = value;
    }
    return { kind: 'size', ...size };
  }
  if (m.kind === 'link' && typeof m.href === 'string') return { kind: 'link', href: m.href };
  if (m.kind === 'press') return { kind: 'press' };
  if (m.kind === 'focus' && typeof m.user === 'boolean') return { kind: 'focus', user: m.user };
  if (m.kind === 'caughtUp') return { kind: 'caughtUp' };
  if ((m.kind === 'key' || m.kind === 'stray') && m.key && typeof m.key === 'object') {
    const k = m.key as Record<string, unknown>;
    const init: KeyboardEventInit & { key: string } = { key: '' };
    for (const name of KEY_TEXTS) if (typeof k[name] !== 'string') return null;
    init.key = k.key as string;
    init.code = k.code as string;
    init.location = typeof k.location === 'number' ? k.location : 0;
    for (const name of KEY_FLAGS) init[name] = k[name] === true;
    if (m.kind === 'key') return { kind: 'key', key: init };
    // When it was typed, on the clock all frames share (time origin plus time stamp).
    if (typeof m.typed !== 'number' || !Number.isFinite(m.typed)) return null;
    return { kind: 'stray', key: init, typed: m.typed };
  }
  return null;
}

// What still counts from a letter that is gone from the page: the keys its relay kept from it as
// the user's typing meant for the page, with its word that it sent all it had, and Ctrl+K, which
// works from anywhere. A shortcut pressed in it is dropped: the conversation it was pressed on may
// no longer be the one shown.
const keptFromGoneLetter = (m: RelayMessage) =>
  m.kind === 'stray' || m.kind === 'caughtUp' || (m.kind === 'key' && isPaletteKey(m.key));

// A key from the letter, handed on to the page as pressed on its frame, where the window's
// shortcuts hear it; a frame already taken out of the page passes nothing on, so the page's
// document takes the key then.
function handOn(frame: HTMLIFrameElement, key: KeyboardEventInit) {
  const target = frame.isConnected ? frame : frame.ownerDocument;
  target.dispatchEvent(new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true }));
}

function HtmlBody({ message, html }: { message: Message; html: string }) {
  const [shown, setShown] = useState(false);
  const [height, setHeight] = useState(120);
  const theme = useThemeColors();
  const frameRef = useRef<HTMLIFrameElement>(null);
  const slotRef = useRef<HTMLDivElement>(null);
  const near = useNearViewport(slotRef);
  const doc = useMemo(() => buildFrameDocument(html, theme, shown), [html, theme, shown]);
  // The frame never goes anywhere else: a letter that navigated it (a script setting its
  // location) is drawn again, without scripts from then on, so that it stays (its relay goes with
  // them: a letter that tried to leave no longer reports its size, nor the keys and links in it).
  const [left, setLeft] = useState(0);
  const loads = useRef(0);
  const blocked = !shown && hasBlockedPictures(html);

  // The frame has an origin of its own: the page cannot reach into it, nor it into the page. Its
  // relay script opens a channel as its first act (before any of the letter is parsed), and the
  // first channel that a frame element's window offers is the only one heard from it. A new
  // document gets a new frame element (keyed by the document), so an old one cannot speak for it.
  useLayoutEffect(() => {
    const frame = frameRef.current;
    loads.current = 0;
    if (!near || !frame) return;
    let port: MessagePort | null = null;
    const keeper = new FrameHeight(frame.getBoundingClientRect().height, {
      place: (value, settled) => {
        frame.style.height = `${value}px`;
        // Laid out now, so that a frame of this process has its new viewport by the time the
        // relay is asked.
        frame.getBoundingClientRect();
        if (settled) setHeight(value);
      },
      ask: (ask) => port?.postMessage(ask),
      later: (then) => requestAnimationFrame(then),
    });
    // Set once the letter is going away (see the cleanup below).
    let gone = false;
    const onRelay = (event: MessageEvent) => {
      const m = readRelayMessage(event.data);
      if (!m) return;
      if (gone && !keptFromGoneLetter(m)) return;
      if (m.kind === 'size') {
        keeper.report(m);
      } else if (m.kind === 'link') {
        if (isOpenableLink(m.href)) bridge.openLink(m.href).catch((failure) => toast.error(errorText(failure)));
      } else if (m.kind === 'press') {
        userPressedIn(frame);
      } else if (m.kind === 'focus') {
        if (!m.user) focusCameUninvited(frame);
      } else if (m.kind === 'caughtUp') {
        relayCaughtUp(frame);
      } else if (m.kind === 'stray') {
        // Ctrl+K works from anywhere, also while a letter holds the focus; anything else typed
        // then is the user's typing meant for the page, never a shortcut.
        if (isPaletteKey(m.key)) handOn(frame, m.key);
        else strayKey(frame, m.key, m.typed);
      } else if (framesMayRunShortcuts()) {
        handOn(frame, m.key);
      }
    };
    const onMessage = (event: MessageEvent) => {
      if (port || event.source !== frame.contentWindow || event.data !== 'tidewell-frame') return;
      const offered = event.ports[0];
      if (!offered) return;
      port = offered;
      port.onmessage = onRelay;
      relayOpened(frame, () => offered.postMessage('caught-up?'));
    };
    window.addEventListener('message', onMessage);
    return () => {
      keeper.stop();
      window.removeEventListener('message', onMessage);
      // The letter goes away (another conversation, a search's answer, the frame drawn anew), and
      // what its relay sent last may still be on its way: a key it already kept from the letter as
      // the user's, a Ctrl+K say, and its answers behind them. Closing the channel here would
      // throw those away unheard, so it stays open and closes with the letter's document, after
      // the last of them.
      gone = true;
      relayGone(frame);
    };
  }, [near, doc, left]);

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
            key={`${left}:${doc}`}
            ref={frameRef}
            onLoad={() => {
              // The first load is the letter; any other is the frame taken elsewhere.
              if (++loads.current > 1) {
                loads.current = 0;
                setLeft((n) => n + 1);
              }
            }}
            title={`Message from ${senderName(message.from)}`}
            // An origin of its own (no allow-same-origin): whatever runs in the letter can reach
            // neither the page nor its bridge. Scripts are allowed for the frame's relay alone
            // (WebKitGTK runs no listener at all in a frame sandboxed without them); the frame's
            // own content policy names that one script by hash and the page's policy, which an
            // inline document inherits, refuses every other inline script. Forms, pop-ups and
            // top-level navigation stay sandboxed.
            sandbox={left === 0 ? 'allow-scripts' : ''}
            // Not a stop of the page's Tab order: the page takes back a focus that comes into a
            // letter without the user's press in it, which would leave the focus on nothing. Tab
            // passes over the letter; a press puts the user in it, and Tab from its last field
            // goes on in the page.
            tabIndex={-1}
            srcDoc={doc}
            className="block w-full border-0"
            style={{ height }}
          />
        )}
      </div>
    </div>
  );
}
