#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include "json/writer.h"

namespace tidewell::desktop {
namespace {

// Page world: the object the page's script finds on `window`. It talks to the bridge world
// with window.postMessage on its own window only.
constexpr const char* kPageScript = R"JS((() => {
  if (window !== window.top || window.__TIDEWELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const call = (kind, cmd, arg) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.postMessage({ __tidewell: 'call', id, kind, cmd: String(cmd), arg }, '*');
  });
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (e.source !== window || !d || typeof d !== 'object') return;
    if (d.__tidewell === 'answer') {
      const p = pending.get(d.id);
      if (!p) return;
      pending.delete(d.id);
      let r;
      try { r = JSON.parse(d.reply); } catch (err) { p.reject(String(err)); return; }
      if (r.ok) p.resolve(r.value); else p.reject(r.error);
    } else if (d.__tidewell === 'event') {
      let payload;
      try { payload = JSON.parse(d.payload); } catch (err) { console.error(err); return; }
      for (const [handle, l] of listeners) {
        if (l.event !== d.event) continue;
        try { l.handler({ event: d.event, id: handle, payload }); } catch (err) { console.error(err); }
      }
    }
  });
  const api = Object.freeze({
    invoke: (cmd, args) => call('command', cmd, JSON.stringify(args ?? {})),
    listen: (event, handler) => call('facility', 'event|listen', String(event)).then((handle) => {
      listeners.set(handle, { event: String(event), handler: (e) => handler(e.payload) });
      return handle;
    }),
    unlisten: (handle) => { listeners.delete(handle); return call('facility', 'event|unlisten', String(handle)); },
  });
  Object.defineProperty(window, '__TIDEWELL__', { value: api, writable: false, configurable: false });
})();)JS";

// Bridge world: holds the native handler, which no frame's page world can reach. It takes
// calls only from our own top-level window and hands answers and events back to it.
constexpr const char* kWorldScript = R"JS((() => {
  if (window !== window.top) return;
  const native = window.webkit.messageHandlers.tidewell;
  // Answers and events cross to the page world as the JSON text the native side wrote, read
  // there once: a text crosses at once, where the object read from it would be copied whole.
  const answer = (id, reply) => window.postMessage({ __tidewell: 'answer', id, reply }, '*');
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (e.source !== window || e.origin !== window.location.origin) return;
    if (!d || typeof d !== 'object' || d.__tidewell !== 'call') return;
    const id = d.id;
    native.postMessage({ kind: String(d.kind), cmd: String(d.cmd), arg: String(d.arg) }).then(
      (reply) => answer(id, String(reply)),
      (err) => answer(id, JSON.stringify({ ok: false, error: String(err && err.message ? err.message : err) })));
  });
  window.__tidewellEmit = (event, payload) => window.postMessage({ __tidewell: 'event', event, payload }, '*');
})();)JS";

}  // namespace

bool is_our_page(std::string_view uri) {
  return uri.starts_with(std::string(kPageOrigin) + "/") || uri == kPageOrigin;
}

void install_bridge_scripts(WebKitUserContentManager* manager) {
  const std::string pattern = std::string(kScheme) + "://localhost/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* world =
      webkit_user_script_new_for_world(kWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(manager, world);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(world);
  webkit_user_script_unref(page);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
}

std::int64_t EventListeners::add(std::string event) {
  const auto handle = next_++;
  listeners_.emplace(handle, std::move(event));
  return handle;
}

void EventListeners::remove(std::int64_t handle) { listeners_.erase(handle); }

bool EventListeners::listening(std::string_view event) const {
  for (const auto& [handle, name] : listeners_) {
    if (name == event) return true;
  }
  return false;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  std::string script = "window.__tidewellEmit && window.__tidewellEmit(";
  append_json_string(script, name);
  script += ", ";
  append_json_string(script, payload_json);
  script += ");";
  return script;
}

}  // namespace tidewell::desktop
