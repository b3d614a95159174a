#include "signin/sign_in_presenter.h"

#include <chrono>

#include "json/writer.h"
#include "signin/duration_text.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace

Result<void> open_sign_in_page(DesktopFacilities& desktop, const std::string& url) {
  const auto start = std::chrono::steady_clock::now();
  auto opened = desktop.open_uri(url);
  Result<void> result;
  if (!opened) {
    log::warn(kDesktopLogTarget, "Could not open the default browser: {}", opened.error());
    result = fail(ErrorKind::Internal,
                  "Could not open your browser (" + opened.error() + "). Use Copy link and paste it into a browser.");
  }
  log::info(kDesktopLogTarget, "Default browser launched in {}",
            duration_text(std::chrono::steady_clock::now() - start));
  return result;
}

void present_sign_in_url(DesktopFacilities& desktop, const std::string& url) {
  desktop.emit_event("sign_in_url", json_string(url));
  if (auto opened = open_sign_in_page(desktop, url); !opened) {
    desktop.emit_event("sign_in_open_failed", json_string(command_error_text(opened.error())));
  }
}

}  // namespace tidewell::desktop
