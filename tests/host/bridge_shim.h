#pragma once
// The page-side bridge of the test host: the same `window.__TIDEWELL__` object the window
// injects (invoke, listen, unlisten), carried over fetch to /__tidewell/call, with the page
// events arriving over Server-Sent Events from /__tidewell/events. Served as
// /__tidewell/bridge.js and loaded by a script tag placed before the page's own script.
namespace tidewell::testhost {

inline constexpr const char* kBridgeShim = R"JS((() => {
  if (window !== window.top || window.__TIDEWELL__) return;
  const listeners = new Map();
  const source = new EventSource('/__tidewell/events');
  // listen() answers once the event stream is open, so no event emitted after it is missed.
  const opened = new Promise((resolve) => {
    source.addEventListener('open', resolve, { once: true });
    source.addEventListener('error', resolve, { once: true });
  });
  source.addEventListener('message', (e) => {
    let d;
    try { d = JSON.parse(e.data); } catch { return; }
    for (const [, l] of listeners) {
      if (l.event !== d.event) continue;
      try { l.handler(d.payload); } catch (err) { console.error(err); }
    }
  });
  const call = (kind, cmd, arg) => fetch('/__tidewell/call', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ kind, cmd: String(cmd), arg: String(arg) }),
    credentials: 'same-origin',
    cache: 'no-store',
  }).then((response) => response.json()).then(
    (r) => (r.ok ? r.value : Promise.reject(r.error)),
    (err) => Promise.reject(typeof err === 'string' ? err : String(err && err.message ? err.message : err)));
  const api = Object.freeze({
    invoke: (cmd, args) => call('command', cmd, JSON.stringify(args ?? {})),
    listen: (event, handler) => call('facility', 'event|listen', String(event)).then((handle) => opened.then(() => {
      listeners.set(handle, { event: String(event), handler });
      return handle;
    })),
    unlisten: (handle) => { listeners.delete(handle); return call('facility', 'event|unlisten', String(handle)); },
  });
  Object.defineProperty(window, '__TIDEWELL__', { value: api, writable: false, configurable: false });
})();
)JS";

}  // namespace tidewell::testhost
