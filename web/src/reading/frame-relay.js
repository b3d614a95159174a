// The first script of every message frame, and the only one its policies let run. The frame has
// an origin of its own (no allow-same-origin), so nothing in it can touch the page, its bridge or
// its commands. What the page needs from the letter crosses one MessageChannel whose frame end
// only this closure holds: the letter's size, the links the user followed, the user's presses
// and the keys typed in the letter (trusted events alone; a script cannot make one). A script of
// the letter can still move the focus into it, and the keys the user types then are the user's
// own: so a key counts as pressed in the letter only while the focus is where the user's own
// press put it. Everything it calls once the letter is there is taken before any of the letter
// is parsed, so a script that ran later could neither bend what it sends nor get hold of its end
// of the channel.
(() => {
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const getter = (owner, name) => describe(owner, name).get;
  const call = (fn, self, ...args) => apply(fn, self, args);
  const bare = Object.create.bind(Object, null);  // no inherited setters
  const post = MessagePort.prototype.postMessage;
  const listen = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const stop = Event.prototype.stopImmediatePropagation;
  const eventTarget = getter(Event.prototype, 'target');
  const eventTime = getter(Event.prototype, 'timeStamp');
  const cancelled = getter(Event.prototype, 'defaultPrevented');
  // Key times go to the page on the clock every frame shares: the time origin plus the event's
  // time stamp.
  const timeOrigin = performance.timeOrigin;
  const eventPath = Event.prototype.composedPath;
  const mouseButton = getter(MouseEvent.prototype, 'button');
  const eventData = getter(MessageEvent.prototype, 'data');
  const parentNode = getter(Node.prototype, 'parentNode');
  const nodeType = getter(Node.prototype, 'nodeType');
  const tagName = getter(Element.prototype, 'tagName');
  const localName = getter(Element.prototype, 'localName');
  const namespace = getter(Element.prototype, 'namespaceURI');
  const getAttribute = Element.prototype.getAttribute;
  const getAttributeNS = Element.prototype.getAttributeNS;
  const rect = Element.prototype.getBoundingClientRect;
  const rectHeight = getter(DOMRectReadOnly.prototype, 'height');
  const scrollHeight = getter(Element.prototype, 'scrollHeight');
  const editable = getter(HTMLElement.prototype, 'isContentEditable');
  const body = getter(Document.prototype, 'body');
  const activeElement = getter(Document.prototype, 'activeElement');
  const shadowRootOf = getter(Element.prototype, 'shadowRoot');
  const shadowActive = getter(ShadowRoot.prototype, 'activeElement');
  const frameDocument = getter(HTMLIFrameElement.prototype, 'contentDocument');
  const weakGet = WeakMap.prototype.get;
  const weakSet = WeakMap.prototype.set;
  const connected = getter(Node.prototype, 'isConnected');
  const windowGetter = (name) => (describe(window, name) || describe(Window.prototype, name)).get;
  const innerWidth = windowGetter('innerWidth');
  const innerHeight = windowGetter('innerHeight');
  const keyFields = ['key', 'code', 'location', 'repeat', 'isComposing', 'ctrlKey', 'shiftKey', 'altKey', 'metaKey'];
  const keyGetters = keyFields.map((name) => [name, getter(KeyboardEvent.prototype, name)]);
  const root = document.documentElement;
  const Observer = ResizeObserver;
  const observe = ResizeObserver.prototype.observe;
  const ceil = Math.ceil;
  const text = String;
  const lower = String.prototype.toLowerCase;
  const FIELDS = bare();
  FIELDS.INPUT = FIELDS.TEXTAREA = FIELDS.SELECT = 1;
  // A frame nested in the letter: the keys typed while it has the focus go into its document.
  const FRAMES = bare();
  FRAMES.IFRAME = FRAMES.FRAME = FRAMES.OBJECT = FRAMES.EMBED = 1;
  // Elements that follow an address when clicked: HTML's a and area, SVG's a (href, or the
  // older xlink:href).
  const HTML = 'http://www.w3.org/1999/xhtml';
  const SVG = 'http://www.w3.org/2000/svg';
  const XLINK = 'http://www.w3.org/1999/xlink';
  const HTML_LINKS = bare();
  HTML_LINKS.a = HTML_LINKS.area = 1;
  const linkAddress = (node) => {
    if (call(nodeType, node) !== 1) return null;
    const ns = call(namespace, node);
    const name = call(localName, node);
    if (ns === HTML && HTML_LINKS[name] === 1) return call(getAttribute, node, 'href');
    if (ns === SVG && name === 'a') {
      const href = call(getAttribute, node, 'href');
      return href !== null ? href : call(getAttributeNS, node, XLINK, 'href');
    }
    return null;
  };

  // Shadow roots the letter's scripts make, closed ones too, so that the focus can be followed
  // into them.
  const roots = new WeakMap();
  const attachShadow = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const made = apply(attachShadow, this, [init]);
    call(weakSet, roots, this, made);
    return made;
  };
  // The element that really has the focus: the document names only the outermost shadow host or
  // nested frame around it, a plain element, while the user types into a field inside.
  const focused = () => {
    let node = call(activeElement, document);
    for (let depth = 0; node !== null && depth < 32; ++depth) {
      let inner = null;
      const root = call(shadowRootOf, node) || call(weakGet, roots, node);
      if (root) inner = call(shadowActive, root);
      else if (call(tagName, node) === 'IFRAME') {
        try {
          const doc = call(frameDocument, node);
          inner = doc ? call(activeElement, doc) : null;
        } catch {
          inner = null;
        }
      }
      if (!inner) return node;
      node = inner;
    }
    return node;
  };

  // A field the user types into: a form field, an editable element, or a nested frame whose
  // document takes the keys.
  const isField = (node) => {
    if (node === null || call(nodeType, node) !== 1) return false;
    if (FIELDS[call(tagName, node)] === 1 || FRAMES[call(tagName, node)] === 1) return true;
    try {
      return call(editable, node) === true;
    } catch {
      return false; // not an HTML element (SVG, MathML): never a text field
    }
  };

  const channel = new MessageChannel();
  const port = channel.port1;
  const sendNow = (message) => call(post, port, message);
  // A key that may run a shortcut goes to the page only once the letter has done all it does with
  // it (its own handlers, and what the key types): a key the letter cancelled, that typed text (an
  // element made editable in the letter's own key handler), or that ended in a field is the
  // letter's, never a shortcut. What else the relay tells of keys, presses and the focus waits
  // behind it, so the page hears all of that in the order it happened.
  let pending = null;
  const decide = () => {
    if (pending === null) return;
    const { m, event } = pending;
    const typed = pending.typed;
    pending = null;
    if (!typed && call(cancelled, event) !== true && !isField(focused())) sendNow(m);
  };
  const send = (message) => {
    decide();
    sendNow(message);
  };
  const after = new MessageChannel();
  call(listen, after.port2, 'message', decide);
  after.port2.start();
  const typedText = (event) => {
    if (event.isTrusted && pending !== null) pending.typed = true;
  };
  call(listen, window, 'beforeinput', typedText, true);
  call(listen, window, 'input', typedText, true);
  window.parent.postMessage('tidewell-frame', '*', [channel.port2]);

  // The letter's size as laid out now, with the viewport it was laid out in: the page sizes the
  // frame, and a letter sized by its viewport (100vh, height:100%) changes with it, so a size
  // means something only together with the viewport it was measured at. `ask` is the number of
  // the page's question this answers, 0 when the size changed by itself.
  const size = (ask) => {
    const m = bare();
    m.kind = 'size';
    m.ask = ask;
    m.scroll = call(scrollHeight, root);
    m.root = ceil(call(rectHeight, call(rect, root)));
    m.width = call(innerWidth, window);
    m.viewport = call(innerHeight, window);
    return m;
  };
  // The page asks for the size (a number), or for word that every key sent before has gone: the
  // answer goes after them on the channel.
  call(listen, port, 'message', (event) => {
    const ask = call(eventData, event);
    // Sizes go at once: their order with the keys does not matter, and a size a letter's own key
    // handler set off (a resize event of its making) must not decide a key before it is done.
    if (typeof ask === 'number') sendNow(size(ask));
    else if (ask === 'caught-up?') {
      const m = bare();
      m.kind = 'caughtUp';
      send(m);
    }
  });
  port.start();
  const report = () => sendNow(size(0));
  // Once the body exists; the observer reports its first size and every change after it.
  call(listen, document, 'DOMContentLoaded', () => {
    const observer = new Observer(report);
    call(observe, observer, root);
    const b = call(body, document);
    if (b) call(observe, observer, b);
    report();
  });
  call(listen, window, 'resize', report);
  call(listen, window, 'load', report);

  // Link clicks never navigate the frame; the page decides what opens, through the native side.
  // The click is looked at along its whole path, so a link inside a shadow tree is seen too; the
  // middle button's click (auxclick) would open a new tab, and goes the same way.
  const follow = (event) => {
    const path = call(eventPath, event);
    let href = null;
    for (let i = 0; i < path.length && path[i] !== document && href === null; ++i) href = linkAddress(path[i]);
    if (href === null) return;
    call(preventDefault, event);
    if (!event.isTrusted) return;
    const m = bare();
    m.kind = 'link';
    m.href = text(href);
    send(m);
  };
  call(listen, window, 'click', follow, true);
  call(listen, window, 'auxclick', (event) => {
    if (call(mouseButton, event) === 1) follow(event);
  }, true);
  // What no click shows (a link in a closed shadow tree, a script that moves the frame) is still
  // no way out of it: where the engine tells of the frame's navigations, each one is cancelled.
  const navigationGetter = describe(window, 'navigation') || describe(Window.prototype, 'navigation');
  const navigation = navigationGetter && navigationGetter.get ? call(navigationGetter.get, window) : null;
  if (navigation) call(listen, navigation, 'navigate', (event) => call(preventDefault, event), true);

  // An element that takes the focus itself when pressed on: a form field, or the outermost
  // element of an editable region (what is inside it gives the focus to that one).
  const takesFocusItself = (node) => {
    if (!isField(node)) return false;
    if (FIELDS[call(tagName, node)] === 1) return true;
    const parent = call(parentNode, node);
    return !isField(parent);
  };

  // Where the user's own press put the focus. `pressedAt` is the element of the user's last press
  // in the letter while the frame has kept the focus since; `placed` is what held the focus once
  // that press was over (the field, link or text pressed on), and whether it was a field to type
  // in. A key counts as the user's in the letter only while the focus is still on that very
  // element, and it is the same kind of thing: looked at anew at each key, since a letter can move
  // the focus, blur it, take the element away or make a field text again without any event.
  let pressedAt = null;
  let placed = null;
  let placedField = false;
  // The element that last took the focus, and whether it was a field to type in then; and whether
  // any took it since the user's press began.
  let focusedAt = null;
  let focusedField = false;
  let focusMoved = false;
  // The user's own Tab on what they were on moves the focus along the letter: where it comes to is
  // where their press put it.
  let tabbing = false;
  call(listen, window, 'focusin', (event) => {
    if (!event.isTrusted) return;
    focusedAt = call(activeElement, document);
    focusedField = isField(focused());
    focusMoved = true;
    if (!tabbing) return;
    tabbing = false;
    placed = focusedAt;
    placedField = focusedField;
  }, true);
  call(listen, window, 'keyup', (event) => {
    if (event.isTrusted) tabbing = false;
  }, true);
  call(listen, window, 'pointerdown', (event) => {
    if (!event.isTrusted) return;
    pressedAt = call(eventTarget, event);
    placed = null;
    tabbing = false;
    focusMoved = false;
    const m = bare();
    m.kind = 'press';
    send(m);
  }, true);
  // A press gives the focus to what was pressed on, or to the nearest element around it that takes
  // the focus, or leaves it on the letter as a whole; never past a field, which takes it itself. A
  // press lasts long enough for a letter's script to move the focus before the button comes up:
  // the focus is the press's only where the press can have put it, on the element that took it
  // last, as the kind of thing it was then.
  const pressPut = (active) => {
    if (active === null || (focusMoved && active !== focusedAt)) return false;
    for (let node = pressedAt; node !== null && call(nodeType, node) === 1; node = call(parentNode, node)) {
      if (node === active) return true;
      if (takesFocusItself(node)) return false;
    }
    return active === call(body, document) || active === root;
  };
  call(listen, window, 'pointerup', (event) => {
    if (!event.isTrusted || pressedAt === null) return;
    const active = call(activeElement, document);
    placed = pressPut(active) ? active : null;
    placedField = active === focusedAt ? focusedField : isField(focused());
  }, true);
  call(listen, window, 'blur', (event) => {
    if (event.isTrusted && call(eventTarget, event) === window) {
      placed = null;
      tabbing = false;
      // Gone on into a frame nested in the letter (the user's press there is not heard here): the
      // focus is still in the letter, and comes back to it from there, not from the page.
      const active = call(activeElement, document);
      if (active === null || FRAMES[call(tagName, active)] !== 1) pressedAt = null;
    }
  }, true);
  // The frame got the focus: the page hears whether the user's press brought it, and takes it
  // back when it did not.
  call(listen, window, 'focus', (event) => {
    if (!event.isTrusted || call(eventTarget, event) !== window) return;
    const m = bare();
    m.kind = 'focus';
    m.user = pressedAt !== null;
    send(m);
  }, true);

  // The window's shortcuts hear what the user presses in the letter, except while typing in a
  // field of it (Ctrl+K works there as anywhere); Enter on a link the user is on opens it as a
  // click does. A key that reached the letter while the focus was not where the user put it is
  // the user's typing meant for the page: it goes to the page as such (never as a shortcut), and
  // nothing of the letter hears or acts on it.
  call(listen, window, 'keydown', (event) => {
    if (!event.isTrusted) return;
    const key = bare();
    for (let i = 0; i < keyGetters.length; ++i) key[keyGetters[i][0]] = call(keyGetters[i][1], event);
    decide();
    const m = bare();
    m.key = key;
    const active = call(activeElement, document);
    const inner = focused();
    const own = placed !== null && active === placed && call(connected, placed) === true && isField(inner) === placedField;
    if (!own) {
      call(preventDefault, event);
      call(stop, event);
      m.kind = 'stray';
      m.typed = timeOrigin + call(eventTime, event);
      send(m);
      return;
    }
    const command = key.ctrlKey || key.metaKey || key.altKey;
    if (key.key === 'Tab' && !command) tabbing = true;
    if (key.key === 'Enter' && !command && !key.shiftKey && !key.isComposing) {
      const href = inner === null ? null : linkAddress(inner);
      if (href !== null) {
        call(preventDefault, event);
        call(stop, event);
        const link = bare();
        link.kind = 'link';
        link.href = text(href);
        send(link);
        return;
      }
    }
    const palette = (key.ctrlKey || key.metaKey) && call(lower, text(key.key)) === 'k';
    if (placedField && !palette) return;
    m.kind = 'key';
    if (palette || command) {
      send(m);
      return;
    }
    pending = bare();
    pending.m = m;
    pending.event = event;
    pending.typed = false;
    call(post, after.port1, 0);
  }, true);
})();
