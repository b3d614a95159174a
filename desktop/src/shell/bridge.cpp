#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include "json/writer.h"
#include "util/text.h"

namespace tidewell::desktop {
namespace {

// The two worlds talk through events on the top document: an event is delivered to the other
// world's listener at once, inside the dispatch, where a posted message would wait behind
// every task already queued (at start-up: the page's first layout and paint). Only texts cross
// (WebKit keeps an object detail from other worlds), and only our own top-level document, or a
// script of our own origin holding it, can dispatch on it.

// Page world: the object the page's script finds on `window`.
constexpr const char* kPageScript = R"JS((() => {
  if (window !== window.top || window.__TIDEWELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const call = (kind, cmd, arg) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    const detail = JSON.stringify({ id, kind, cmd: String(cmd), arg });
    document.dispatchEvent(new CustomEvent('tidewell:call', { detail }));
  });
  // "<id>\n<the native side's JSON answer>" and "<event>\n<its JSON payload>".
  const split = (text) => {
    const cut = typeof text === 'string' ? text.indexOf('\n') : -1;
    return cut < 0 ? null : [text.slice(0, cut), text.slice(cut + 1)];
  };
  document.addEventListener('tidewell:answer', (e) => {
    const parts = split(e.detail);
    const p = parts && pending.get(Number(parts[0]));
    if (!p) return;
    pending.delete(Number(parts[0]));
    let r;
    try { r = JSON.parse(parts[1]); } catch (err) { p.reject(String(err)); return; }
    if (r.ok) p.resolve(r.value); else p.reject(r.error);
  });
  document.addEventListener('tidewell:event', (e) => {
    const parts = split(e.detail);
    if (!parts) return;
    let payload;
    try { payload = JSON.parse(parts[1]); } catch (err) { console.error(err); return; }
    for (const [handle, l] of listeners) {
      if (l.event !== parts[0]) continue;
      try { l.handler({ event: parts[0], id: handle, payload }); } catch (err) { console.error(err); }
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
// calls from our own top-level document and hands answers and events back to it, as the JSON
// text the native side wrote: the page reads each once.
constexpr const char* kWorldScript = R"JS((() => {
  if (window !== window.top) return;
  const native = window.webkit.messageHandlers.tidewell;
  const give = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener('tidewell:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let d;
    try { d = JSON.parse(e.detail); } catch (err) { return; }
    if (!d || typeof d !== 'object') return;
    const id = Number(d.id);
    native.postMessage({ kind: String(d.kind), cmd: String(d.cmd), arg: String(d.arg) }).then(
      (reply) => give('tidewell:answer', id + '\n' + String(reply)),
      (err) => give('tidewell:answer', id + '\n' + JSON.stringify({ ok: false, error: String(err && err.message ? err.message : err) })));
  });
  window.__tidewellEmit = (event, payload) => give('tidewell:event', event + '\n' + payload);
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

std::string ascii_json(std::string json) {
  if (ascii_run_end(json, 0) == json.size()) return json;
  const std::string text = is_valid_utf8(json) ? std::move(json) : utf8_lossy(json);
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
  };
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = ascii_run_end(text, pos);
    out.append(text, pos, run - pos);
    pos = run;
    if (pos == text.size()) break;
    const char32_t cp = next_code_point(text, pos);
    if (cp >= 0x10000) {
      escape(out, 0xD800 + ((cp - 0x10000) >> 10));
      escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      escape(out, cp);
    }
  }
  return out;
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
