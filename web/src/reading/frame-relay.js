// The first script of every message frame, and the only one its policies let run. The frame has
// an origin of its own (no allow-same-origin), so nothing in it can touch the page, its bridge or
// its commands. What the page needs from the letter crosses one MessageChannel whose frame end
// only this closure holds: the letter's size, and the link clicks and key presses that the user
// made (trusted events alone; a script cannot make one). Everything it calls once the letter is
// there is taken before any of the letter is parsed, so a script that ran later could neither
// bend what it sends nor get hold of its end of the channel.
(() => {
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const getter = (owner, name) => describe(owner, name).get;
  const call = (fn, self, ...args) => apply(fn, self, args);
  const bare = Object.create.bind(Object, null);  // no inherited setters
  const post = MessagePort.prototype.postMessage;
  const listen = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const eventTarget = getter(Event.prototype, 'target');
  const eventData = getter(MessageEvent.prototype, 'data');
  const parentNode = getter(Node.prototype, 'parentNode');
  const nodeType = getter(Node.prototype, 'nodeType');
  const tagName = getter(Element.prototype, 'tagName');
  const getAttribute = Element.prototype.getAttribute;
  const hasAttribute = Element.prototype.hasAttribute;
  const rect = Element.prototype.getBoundingClientRect;
  const rectHeight = getter(DOMRectReadOnly.prototype, 'height');
  const scrollHeight = getter(Element.prototype, 'scrollHeight');
  const editable = getter(HTMLElement.prototype, 'isContentEditable');
  const body = getter(Document.prototype, 'body');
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
  const LINKS = bare();
  LINKS.A = LINKS.AREA = 1;

  const channel = new MessageChannel();
  const port = channel.port1;
  const send = (message) => call(post, port, message);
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
  call(listen, port, 'message', (event) => {
    const ask = call(eventData, event);
    if (typeof ask === 'number') send(size(ask));
  });
  port.start();
  const report = () => send(size(0));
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
  call(listen, window, 'click', (event) => {
    let node = call(eventTarget, event);
    while (node && !(call(nodeType, node) === 1 && LINKS[call(tagName, node)] === 1 && call(hasAttribute, node, 'href'))) {
      node = call(parentNode, node);
    }
    if (!node) return;
    call(preventDefault, event);
    if (!event.isTrusted) return;
    const m = bare();
    m.kind = 'link';
    m.href = text(call(getAttribute, node, 'href'));
    send(m);
  }, true);

  // The window's shortcuts hear what is pressed in the letter, except while typing in a field of
  // it (Ctrl+K works there as anywhere).
  call(listen, window, 'keydown', (event) => {
    if (!event.isTrusted) return;
    const key = bare();
    for (let i = 0; i < keyGetters.length; ++i) key[keyGetters[i][0]] = call(keyGetters[i][1], event);
    const target = call(eventTarget, event);
    let typing = false;
    if (target && call(nodeType, target) === 1) {
      typing = FIELDS[call(tagName, target)] === 1;
      try {
        typing = typing || call(editable, target) === true;
      } catch {
        // not an HTML element (SVG, MathML): never a text field
      }
    }
    if (typing && !((key.ctrlKey || key.metaKey) && call(lower, text(key.key)) === 'k')) return;
    const m = bare();
    m.kind = 'key';
    m.key = key;
    send(m);
  }, true);
})();
