/*
 * Builds the form that trades an authorization code for tokens and leaves the request to
 * post_token_form, whose result is passed on unchanged.
 */
#include "signin/code_exchange.h"

#include <string>

#include "auth/token_refresh.h"
#include "net/form.h"
#include "records/json.h"

namespace tidewell::desktop {

Result<TokenExchangeResponse> exchange_authorization_code(const auth::OAuthProviderConfig& config,
                                                          std::string_view code, std::string_view code_verifier,
                                                          const net::HttpClientOptions& http) {
  net::FormPairs form = {
      {"client_id", config.client_id},
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"code_verifier", std::string(code_verifier)},
      {"redirect_uri", config.redirect_uri},
  };
  // Tests whether a secret is present, not whether it has text; without one the field is left out
  // altogether.
  if (config.client_secret) form.emplace_back("client_secret", *config.client_secret);

  return auth::post_token_form(config.token_url, form, http);
}

}  // namespace tidewell::desktop
