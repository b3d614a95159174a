/*
 * Parses the configured endpoint before anything else, so a bad address fails early, then adds the
 * request's parameters to whatever query it already has.
 */
#include "auth/authorization_url.h"

#include "net/url.h"

namespace tidewell::auth {

Result<std::string> build_authorization_url(const OAuthProviderConfig& config, const PkcePair& pkce,
                                            std::string_view state) {
  auto url = net::parse_absolute_url(config.auth_url);
  if (!url) return fail(ErrorKind::Validation, "Invalid auth endpoint URL: " + url.error());
  std::string scope;
  for (const auto& s : config.scopes) {
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  net::FormPairs pairs = {
      {"client_id", config.client_id},
      {"redirect_uri", config.redirect_uri},
      {"response_type", "code"},
      {"scope", scope},
      {"code_challenge", pkce.code_challenge},
      {"code_challenge_method", pkce.code_challenge_method},
      {"state", std::string(state)},
  };
  // Extras are not matched against the names above: one called "scope" would be handed on as a
  // second pair, not as a replacement.
  pairs.insert(pairs.end(), config.extra_params.begin(), config.extra_params.end());
  net::append_query_pairs(*url, pairs);
  return url->text();
}

}  // namespace tidewell::auth
