#pragma once
// How the loopback redirect listener answers one request: the bytes it writes back and whether
// the request ends the sign-in's wait (with the code or an error) or the listener keeps waiting.
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tidewell::auth {

// The log target of the sign-in's loopback redirect.
inline constexpr std::string_view kOAuthLogTarget = "tidewell_core::auth::oauth";

struct OAuthRedirect {
  std::string code;
  std::optional<std::string> state;  // absent when the callback carried none
  friend bool operator==(const OAuthRedirect&, const OAuthRedirect&) = default;
};

struct RedirectAnswer {
  std::string response;  // written completely, then the connection is closed
  std::optional<Result<OAuthRedirect>> outcome;  // set when this request ends the wait
};

// Answers the bytes of one read. Only "GET /callback" with the expected state (when one is
// expected) ends the wait: with the code; Authentication "OAuth failed: {error} ({description})"
// for an error callback; Authentication "Missing authorization code in callback" without a code.
// A wrong or missing state gets the security page and the wait goes on, so that no other local
// program can end or abort a sign-in. Other methods get 405, an unreadable target 400, other
// paths 404, and the wait goes on.
RedirectAnswer answer_redirect_request(std::string_view request_bytes,
                                       const std::optional<std::string>& expected_state);

}  // namespace tidewell::auth
