#include "auth/redirect_request.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "auth/redirect_pages.h"
#include "net/form.h"
#include "net/url.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/text.h"

namespace tidewell::auth {
namespace {

// The pieces of the request line between runs of white space.
std::vector<std::string_view> split_on_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    std::size_t at = pos;
    char32_t cp = next_code_point(line, pos);
    if (is_unicode_white_space(cp)) {
      if (start != std::string_view::npos) pieces.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(line.substr(start));
  return pieces;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// The target read against the listener's own base address, as a browser resolves a relative
// reference: a full URL stands for itself, "//host/..." keeps the scheme, "/..." keeps the host
// and anything else is relative to "/".
std::expected<net::Url, std::string> resolve_target(std::string_view target) {
  constexpr std::string_view kBase = "http://127.0.0.1";
  while (!target.empty() && static_cast<unsigned char>(target.front()) <= 0x20) target.remove_prefix(1);
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20) target.remove_suffix(1);

  std::size_t scheme_end = 0;
  if (!target.empty() && is_ascii_alpha(target[0])) {
    scheme_end = 1;
    while (scheme_end < target.size() && (is_ascii_alnum(target[scheme_end]) || target[scheme_end] == '+' ||
                                          target[scheme_end] == '-' || target[scheme_end] == '.')) {
      ++scheme_end;
    }
    if (scheme_end >= target.size() || target[scheme_end] != ':') scheme_end = 0;
  }
  if (scheme_end > 0) {
    std::string_view rest = target.substr(scheme_end + 1);
    bool same_scheme = to_lower_ascii(target.substr(0, scheme_end)) == "http";
    // "http:" without two slashes is relative to a base of the same scheme.
    if (!same_scheme || (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]))) {
      return net::parse_absolute_url(target);
    }
    target = rest;
  }
  if (target.size() >= 2 && is_slash(target[0]) && is_slash(target[1])) {
    return net::parse_absolute_url("http:" + std::string(target));
  }
  if (!target.empty() && is_slash(target[0])) return net::parse_absolute_url(std::string(kBase) + std::string(target));
  return net::parse_absolute_url(std::string(kBase) + "/" + std::string(target));
}

RedirectAnswer keep_waiting(std::string_view response) { return {std::string(response), std::nullopt}; }

RedirectAnswer finish(std::string response, Result<OAuthRedirect> outcome) {
  return {std::move(response), std::move(outcome)};
}

}  // namespace

RedirectAnswer answer_redirect_request(std::string_view request_bytes,
                                       const std::optional<std::string>& expected_state) {
  std::string text = utf8_lossy(request_bytes);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> pieces = split_on_white_space(line);
  std::string_view method = pieces.size() > 0 ? pieces[0] : std::string_view{};
  std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view{};

  if (method != "GET") return keep_waiting(kMethodNotAllowedResponse);
  auto url = resolve_target(target);
  if (!url) return keep_waiting(kBadRequestResponse);
  if (url->path != "/callback") return keep_waiting(kNotFoundResponse);

  std::map<std::string, std::string, std::less<>> params;
  if (url->query) {
    for (auto& [name, value] : net::form_decode(*url->query)) params.insert_or_assign(name, std::move(value));
  }
  std::optional<std::string> state;
  if (auto found = params.find("state"); found != params.end()) state = found->second;

  // The state is checked before anything else, error callbacks included: only the browser that
  // was sent to the provider knows it.
  if (expected_state && state != expected_state) {
    // The expected value stays out of the log: the wait goes on and it must stay unguessable.
    log::error(kOAuthLogTarget, "CSRF state mismatch: expected {}, got {}", "(withheld)",
               state ? fmt::format("{:?}", *state) : std::string("(none)"));
    return keep_waiting(html_bad_request_response(security_error_page()));
  }
  if (auto error = params.find("error"); error != params.end()) {
    auto description = params.find("error_description");
    std::string described = description == params.end() ? std::string() : description->second;
    return finish(html_bad_request_response(oauth_error_page(error->second, described)),
                  fail(ErrorKind::Authentication, "OAuth failed: " + error->second + " (" + described + ")"));
  }
  auto code = params.find("code");
  if (code == params.end()) {
    return finish(std::string(kBadRequestResponse),
                  fail(ErrorKind::Authentication, "Missing authorization code in callback"));
  }
  return finish(html_ok_response(success_page()), OAuthRedirect{code->second, std::move(state)});
}

}  // namespace tidewell::auth
