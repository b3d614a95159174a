// The first script of every message frame, and the only one its policies let run. The frame has
// an origin of its own (no allow-same-origin), so nothing in it can touch the page, its bridge or
// its commands. What the page needs from the letter crosses one MessageChannel whose frame end
// only this closure holds: the letter's height, and the link clicks and key presses that the
// user made (trusted events alone; a script cannot make one). Everything it uses is taken before
// any of the letter is parsed, so a script that ran later could not bend it.
(() => {
  const apply = Reflect.apply;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const call = (fn, self, ...args) => apply(fn, self, args);
  const post = MessagePort.prototype.postMessage;
  const listen = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const eventTarget = getter(Event.prototype, 'target');
  const parentNode = getter(Node.prototype, 'parentNode');
  const nodeType = getter(Node.prototype, 'nodeType');
  const tagName = getter(Element.prototype, 'tagName');
  const getAttribute = Element.prototype.getAttribute;
  const hasAttribute = Element.prototype.hasAttribute;
  const rect = Element.prototype.getBoundingClientRect;
  const rectHeight = getter(DOMRectReadOnly.prototype, 'height');
  const editable = getter(HTMLElement.prototype, 'isContentEditable');
  const keyFields = ['key', 'code', 'location', 'repeat', 'isComposing', 'ctrlKey', 'shiftKey', 'altKey', 'metaKey'];
  const keyGetters = keyFields.map((name) => [name, getter(KeyboardEvent.prototype, name)]);
  const root = document.documentElement;
  const Observer = ResizeObserver;
  const observe = ResizeObserver.prototype.observe;
  const ceil = Math.ceil;
  const text = String;
  const lower = String.prototype.toLowerCase;
  const bare = (fields) => Object.assign(Object.create(null), fields);  // no inherited setters
  const FIELDS = bare({ INPUT: 1, TEXTAREA: 1, SELECT: 1 });
  const LINKS = bare({ A: 1, AREA: 1 });

  const channel = new MessageChannel();
  const port = channel.port1;
  const send = (message) => call(post, port, message);
  window.parent.postMessage('tidewell-frame', '*', [channel.port2]);

  const height = () => ceil(call(rectHeight, call(rect, root)));
  call(listen, port, 'message', (event) => {
    if (event.data === 'measure') send({ kind: 'height', value: height(), probe: true });
  });
  port.start();
  const report = () => send({ kind: 'height', value: height(), probe: false });
  // Once the body exists; the observer reports its first size and every change after it.
  call(listen, document, 'DOMContentLoaded', () => {
    if (document.body) call(observe, new Observer(report), document.body);
    report();
  });

  // Link clicks never navigate the frame; the page decides what opens, through the native side.
  call(listen, window, 'click', (event) => {
    let node = call(eventTarget, event);
    while (node && !(call(nodeType, node) === 1 && LINKS[call(tagName, node)] === 1 && call(hasAttribute, node, 'href'))) {
      node = call(parentNode, node);
    }
    if (!node) return;
    call(preventDefault, event);
    if (event.isTrusted) send({ kind: 'link', href: text(call(getAttribute, node, 'href')) });
  }, true);

  // The window's shortcuts hear what is pressed in the letter, except while typing in a field of
  // it (Ctrl+K works there as anywhere).
  call(listen, window, 'keydown', (event) => {
    if (!event.isTrusted) return;
    const key = bare({});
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
    send({ kind: 'key', key });
  }, true);
})();
