#pragma once
// The address the browser opens to start a sign-in.
#include <string>
#include <string_view>

#include "auth/oauth_config.h"
#include "auth/pkce.h"
#include "error.h"

namespace tidewell::auth {

// auth_url with, after any query it already has, the form-encoded pairs client_id, redirect_uri,
// response_type=code, scope (the scopes joined by blanks), code_challenge, code_challenge_method,
// state, then the extra parameters in their order. Errors: Validation
// "Invalid auth endpoint URL: {reason}" when auth_url is not an absolute URL.
[[nodiscard]] Result<std::string> build_authorization_url(const OAuthProviderConfig& config, const PkcePair& pkce,
                                                          std::string_view state);

}  // namespace tidewell::auth
