#include "commands/open_in_browser.h"

#include <array>
#include <chrono>

#include "config/log_target.h"
#include "util/log.h"

namespace tidewell::desktop {
namespace {


char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A query key as the mail program will read it: percent-escapes decoded (once, as a mail
// program decodes them, so "%61ttach" is "attach") and ASCII letters lowered. A malformed
// escape stays as it is and so never matches an allowed key.
std::string decoded_key(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '%' && i + 2 < key.size()) {
      const int high = hex_value(key[i + 1]);
      const int low = hex_value(key[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(lower_ascii(static_cast<char>(high * 16 + low)));
        i += 2;
        continue;
      }
    }
    out.push_back(lower_ascii(key[i]));
  }
  return out;
}

// Every "&"-separated field after the first "?" (up to the end of the link: a "#" is not taken
// as the end, since not every mail program reads it as one) names an allowed key.
bool mailto_query_allowed(std::string_view url) {
  static constexpr std::array<std::string_view, 6> kAllowed = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};
  const auto question = url.find('?');
  if (question == std::string_view::npos) return true;
  std::string_view rest = url.substr(question + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    if (!field.empty()) {
      const std::string key = decoded_key(field.substr(0, field.find('=')));
      bool known = false;
      for (const auto allowed : kAllowed) known = known || key == allowed;
      if (!known) return false;
    }
    if (amp == std::string_view::npos) return true;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

bool link_may_be_opened(std::string_view url) {
  if (starts_with_folded(url, "https://") || starts_with_folded(url, "http://")) return true;
  if (starts_with_folded(url, "mailto:")) return mailto_query_allowed(url);
  return false;
}

Result<void> open_in_browser(DesktopFacilities& desktop, const std::string& url) {
  const auto started = std::chrono::steady_clock::now();
  const auto opened = desktop.open_uri(url);
  Result<void> result;
  if (!opened) {
    log::warn(kDesktopLogTarget, "Could not open the default browser: {}", opened.error());
    result = fail(ErrorKind::Internal, "Could not open your browser (" + opened.error() +
                                           "). Use Copy link and paste it into a browser.");
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  log::info(kDesktopLogTarget, "Default browser launched in {:.3f}ms", took.count());
  return result;
}

}  // namespace tidewell::desktop
