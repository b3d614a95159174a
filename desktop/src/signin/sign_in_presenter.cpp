/*
 * Hands the authorization URL to the page first and to the browser second, reporting a browser
 * failure as another page event.
 */
#include "signin/sign_in_presenter.h"

#include "commands/open_in_browser.h"
#include "json/writer.h"

namespace tidewell::desktop {
namespace {

// Gives the text as a complete JSON string, quoted and escaped, to serve as an event's payload.
std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace

void present_sign_in_url(DesktopFacilities& desktop, const std::string& url) {
  desktop.emit_event("sign_in_url", json_string(url));
  if (auto opened = open_in_browser(desktop, url); !opened) {
    desktop.emit_event("sign_in_open_failed", json_string(command_error_text(opened.error())));
  }
}

}  // namespace tidewell::desktop
