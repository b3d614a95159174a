/*
 * Builds the sign-in configuration for Google or Microsoft. oauth_provider_config maps the given
 * word to a provider, settles the client id through resolve_client_id and hands over to
 * google_oauth_config or microsoft_oauth_config, which fill in endpoints, redirect address, scopes
 * and extra parameters without checking the id. Configured values come before environment
 * variables, and text that is blank or not valid UTF-8 counts as absent in both.
 */
#include "auth/oauth_config.h"

#include <cstdlib>

#include "util/text.h"

namespace tidewell::auth {

// A two-way choice: a further OAuthProvider value would come out as "microsoft" here and in
// oauth_provider_label, so both need changing when one is added.
std::string_view oauth_provider_id(OAuthProvider provider) {
  return provider == OAuthProvider::Google ? "google" : "microsoft";
}

std::string_view oauth_provider_label(OAuthProvider provider) {
  return provider == OAuthProvider::Google ? "Google" : "Microsoft";
}

std::vector<std::string> google_scopes() {
  return {"https://www.googleapis.com/auth/gmail.modify", "openid", "email"};
}

std::vector<std::string> microsoft_scopes() {
  // "offline_access" is how Microsoft is asked for a refresh token; Google takes an extra query
  // parameter for that instead of a scope.
  return {"offline_access", "openid", "email", "User.Read", "Mail.ReadWrite", "Mail.Send"};
}

// The name is copied because getenv needs a terminating null, which a string_view doesn't promise.
// Trimming only serves the blank test: the value is returned as it was set, surrounding blanks
// included.
std::optional<std::string> read_env_nonblank(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text) || trim_unicode(text).empty()) return std::nullopt;
  return std::string(text);
}

Result<std::string> resolve_client_id(const std::optional<std::string>& configured, std::string_view variable,
                                      std::string_view label) {
  // A field holding only blanks counts as not filled in, so the environment variable still gets
  // its turn before the error.
  if (configured && is_valid_utf8(*configured) && !trim_unicode(*configured).empty()) return *configured;
  if (auto from_env = read_env_nonblank(variable)) return std::move(*from_env);
  return fail(ErrorKind::Validation,
              std::string(label) + " sign-in isn't set up yet: paste an OAuth client ID above, or set " +
                  std::string(variable) + " and restart the app.");
}

Result<OAuthProviderConfig> oauth_provider_config(std::string_view provider_word,
                                                  const std::optional<std::string>& configured_client_id,
                                                  const std::optional<std::string>& configured_client_secret,
                                                  const OAuthEndpoints& endpoints) {
  // "GMail" becomes "gmail" and selects Google, but blanks are not trimmed, so "gmail " is
  // refused. The error at the end quotes the lowered word.
  std::string word = to_lower_unicode(provider_word);
  if (word == "google" || word == "gmail") {
    TW_TRY_ASSIGN(std::string client_id,
                  resolve_client_id(configured_client_id, kGoogleClientIdVariable, "Google"));
    std::optional<std::string> client_secret;
    if (configured_client_secret && is_valid_utf8(*configured_client_secret) &&
        !trim_unicode(*configured_client_secret).empty()) {
      client_secret = *configured_client_secret;
    } else {
      // Unlike the client id, a secret found in neither place is no error: the configuration then
      // carries none.
      client_secret = read_env_nonblank(kGoogleClientSecretVariable);
    }
    return google_oauth_config(std::move(client_id), std::move(client_secret), endpoints);
  }
  if (word == "microsoft" || word == "office365" || word == "outlook" || word == "m365") {
    TW_TRY_ASSIGN(std::string client_id,
                  resolve_client_id(configured_client_id, kMicrosoftClientIdVariable, "Microsoft"));
    // configured_client_secret is not used here, because Microsoft clients are treated as public
    // ones.
    return microsoft_oauth_config(std::move(client_id), std::nullopt, endpoints);
  }
  return fail(ErrorKind::Validation, "Unsupported OAuth provider '" + word + "'. Supported: google, microsoft");
}

OAuthProviderConfig google_oauth_config(std::string client_id, std::optional<std::string> client_secret,
                                        const OAuthEndpoints& endpoints) {
  OAuthProviderConfig config;
  config.provider = OAuthProvider::Google;
  config.client_id = std::move(client_id);
  config.client_secret = std::move(client_secret);
  config.auth_url = endpoints.google_auth_url;
  config.token_url = endpoints.google_token_url;
  config.redirect_uri = std::string(kDefaultRedirectUri);
  config.scopes = google_scopes();
  // Offline access is what makes Google hand out a refresh token; "consent" makes it do so again
  // for a user who signed in before.
  config.extra_params = {{"access_type", "offline"}, {"prompt", "select_account consent"}};
  return config;
}

OAuthProviderConfig microsoft_oauth_config(std::string client_id, std::optional<std::string> client_secret,
                                           const OAuthEndpoints& endpoints) {
  OAuthProviderConfig config;
  config.provider = OAuthProvider::Microsoft;
  config.client_id = std::move(client_id);
  config.client_secret = std::move(client_secret);
  config.auth_url = endpoints.microsoft_auth_url;
  config.token_url = endpoints.microsoft_token_url;
  config.redirect_uri = std::string(kDefaultRedirectUri);
  config.scopes = microsoft_scopes();
  // With response_mode "query" the code comes back in the query string of the redirect address.
  config.extra_params = {{"response_mode", "query"}, {"prompt", "select_account"}};
  return config;
}

}  // namespace tidewell::auth
