// Test only (the Chromium and WebKitGTK message-frame tests): cuts the frame's own content policy
// out of every message document the page writes, and keeps in window.__ran which payloads of a
// letter said that they ran.
(() => {
  if (window !== window.top) return;
  window.__ran = [];
  addEventListener('message', (e) => { if (e.data && typeof e.data.ran === 'string') window.__ran.push(e.data.ran); });
  const strip = (v) => String(v).replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, '');
  const d = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'srcdoc');
  Object.defineProperty(HTMLIFrameElement.prototype, 'srcdoc', { ...d, set(v) { d.set.call(this, strip(v)); } });
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    return setAttribute.call(this, name, String(name).toLowerCase() === 'srcdoc' ? strip(value) : value);
  };
})();
