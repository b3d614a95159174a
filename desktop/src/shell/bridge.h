#pragma once
// The page's side of the bridge (scripts injected at document start into our top-level page
// only) and the program's side (script messages with reply, facility checks, page events).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/context.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace tidewell::desktop {

// The isolated script world that alone holds the native message handler.
inline constexpr const char* kBridgeWorld = "tidewell-bridge";
inline constexpr const char* kBridgeHandler = "tidewell";

// Adds both scripts (top frame, our origin only) and registers the message handler.
void install_bridge_scripts(WebKitUserContentManager* manager);

// True when the address is a page of our own origin.
bool is_our_page(std::string_view uri);

// The page's event listeners the program knows of, by handle.
class EventListeners {
 public:
  std::int64_t add(std::string event);
  void remove(std::int64_t handle);
  bool listening(std::string_view event) const;

 private:
  std::int64_t next_ = 1;
  std::map<std::int64_t, std::string> listeners_;
};

// A command's answer as it crosses to the page: the same JSON with every character beyond
// ASCII written as a \u escape (UTF-16, so a pair for one beyond U+FFFF) and each invalid
// UTF-8 sequence as one U+FFFD. JavaScriptCore keeps a text of ASCII at one byte per
// character; one character beyond Latin-1 makes the whole text two bytes per character on each
// side, and a text that is not UTF-8 would not cross at all. Text without such bytes is given
// back as it came.
std::string ascii_json(std::string json);

// The script that hands one event to the page (run in the bridge's world).
std::string event_script(std::string_view name, std::string_view payload_json);

}  // namespace tidewell::desktop
