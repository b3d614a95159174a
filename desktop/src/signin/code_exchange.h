#pragma once
// The last network step of a browser sign-in: the authorization code the redirect brought back,
// traded at the provider's token endpoint for the account's tokens.
#include <string_view>

#include "auth/oauth_config.h"
#include "error.h"
#include "net/http_client.h"
#include "records/commands.h"

namespace tidewell::desktop {

// POSTs client_id, grant_type=authorization_code, code, code_verifier and redirect_uri (the
// configuration's, which must be the one the authorization URL carried), then client_secret when
// the configuration has one (also an empty one), to the configuration's token_url.
// Errors: Network "Token request failed: {reason}" when no answer arrives; Authentication
// "Token request failed with status {code reason}: {body as received}" for a status outside
// 200..299; Internal "Failed to parse token response JSON: {reason}" for a 2xx answer that is no
// token answer.
[[nodiscard]] Result<TokenExchangeResponse> exchange_authorization_code(const auth::OAuthProviderConfig& config,
                                                                        std::string_view code,
                                                                        std::string_view code_verifier,
                                                                        const net::HttpClientOptions& http = {});

}  // namespace tidewell::desktop
