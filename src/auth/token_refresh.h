#pragma once
// Fresh access tokens for the Gmail and Outlook providers. The provider asks for a token right
// before each request; the stored one is handed out while it stays valid for more than another
// minute, otherwise the refresh token is exchanged at the provider's token endpoint, the answer
// is kept in memory and the account's secrets are saved in the credential store.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/keyring_store.h"
#include "auth/oauth_config.h"
#include "error.h"
#include "net/bearer_token.h"
#include "net/form.h"
#include "net/http_client.h"
#include "records/account.h"
#include "records/commands.h"
#include "util/poison_lock.h"
#include "util/time.h"

namespace tidewell::auth {

// What an OAuth provider keeps behind its token lock.
struct OAuthState {
  std::string account_id;  // the refreshed secrets are saved under it
  OAuthTokenData token;
  friend bool operator==(const OAuthState&, const OAuthState&) = default;
};

inline constexpr std::chrono::seconds kRefreshMargin{60};
// Outlook's refresh names its scopes again; Gmail's never does.
inline constexpr std::string_view kOutlookRefreshScope =
    "offline_access openid email User.Read Mail.ReadWrite Mail.Send";

// Where and how one provider refreshes.
struct TokenRefreshSettings {
  std::string token_url;
  std::optional<std::string> scope;  // the "scope" pair, when sent
  net::HttpClientOptions http;       // a fresh client is made from these for every exchange
  OAuthProvider provider = OAuthProvider::Google;  // whose sign-in it is, for the user's words
};

// What the user reads when the provider no longer honours the account's sign-in (the refresh
// token was revoked or expired, or there is none and the access token is refused), and what to
// do about it with what the window offers: sign in again through Add account, which renews the
// account's secrets in place.
std::string sign_in_no_longer_valid_text(OAuthProvider provider);

// The token endpoint (from `endpoints`) and scope rule of each provider, with a 60-second limit
// on the whole exchange.
TokenRefreshSettings gmail_refresh_settings(const OAuthEndpoints& endpoints = {});
TokenRefreshSettings outlook_refresh_settings(const OAuthEndpoints& endpoints = {});
TokenRefreshSettings refresh_settings_for(OAuthProvider provider, const OAuthEndpoints& endpoints = {});

// A refresh is due when a non-empty refresh token exists and either the access token is empty
// (an account loaded after a restart before its secrets carried one) or the expiry is known and
// not later than now + 60 s.
bool token_refresh_due(const OAuthTokenData& token, Timestamp now);

// POSTs a form to the token endpoint and reads its answer. Errors: Network "Token request failed: ..."
// when it cannot be sent; Authentication "Token request failed with status {status}: {body}" for
// a refusal (the endpoint's own words); Internal "Failed to parse token response JSON: ...".
[[nodiscard]] Result<TokenExchangeResponse> post_token_form(std::string_view token_url, const net::FormPairs& form,
                                                            const net::HttpClientOptions& http);

// One account's token state and the procedure that keeps it fresh. Any number of threads may ask
// at once; no lock is held across the exchange or while the credential store is written, and
// two callers that both find the token due both refresh (each gets its own answer's token).
class OAuthTokenSource {
 public:
  OAuthTokenSource(OAuthState initial, TokenRefreshSettings settings, std::optional<KeyringStore> keyring);

  // The stored token, or a refreshed one. A refresh the token endpoint refuses with
  // invalid_grant (the user revoked the access, the token expired unused, a password changed)
  // ends the sign-in: the dead refresh token is dropped, here and in the credential store, so
  // that it is never sent again, and every later call fails at once without a request, until
  // the account signs in again (a new source then holds the new secrets).
  // Errors: Authentication sign_in_no_longer_valid_text(...) once the sign-in has ended;
  // Internal "poisoned lock: another task failed inside"; those of post_token_form (the
  // stored token stays); those of saving the secrets (the new token is kept in memory all the
  // same).
  [[nodiscard]] Result<std::string> access_token();
  // A token in place of `refused`, which the server refused before its time (revoked, a clock
  // that runs ahead, no expiry known): the stored one when another caller has replaced it
  // already, else a refreshed one whatever the stored expiry says. Renewals run one at a time,
  // so requests refused together refresh once.
  // Errors: as access_token(); Authentication sign_in_no_longer_valid_text(...) without a
  // refresh token, since nothing but a new sign-in gives a token the server takes.
  [[nodiscard]] Result<std::optional<std::string>> renew_refused(std::string_view refused);

  PoisonLock<OAuthState>& state() { return state_; }
  const TokenRefreshSettings& settings() const { return settings_; }

 private:
  PoisonLock<OAuthState> state_;
  TokenRefreshSettings settings_;
  // The exchange, the new token applied and the secrets saved; the new access token.
  [[nodiscard]] Result<std::string> refresh(const std::string& client_id,
                                            const std::optional<std::string>& client_secret,
                                            const std::string& refresh_token);

  // The sign-in has ended: its refresh token is dropped and nothing is sent again.
  [[nodiscard]] MailError end_sign_in();
  MailError ended_error() const;

  std::optional<KeyringStore> keyring_;
  std::mutex save_mutex_;   // keeps the saved copy in step with the last answer applied
  std::mutex renew_mutex_;  // one renewal of a refused token at a time
  std::atomic<bool> ended_{false};
};

// What a Gmail or Outlook provider takes at construction: the token of each request, and its
// renewal when the server refuses one.
using AccessTokenFunction = net::BearerTokenSource;

AccessTokenFunction access_token_function(std::shared_ptr<OAuthTokenSource> source);

// The token source of an OAuth account and the callable for its provider, in one step:
// `provider` selects the endpoint and scope rule, `keyring` receives refreshed secrets.
struct OAuthTokenSupply {
  std::shared_ptr<OAuthTokenSource> source;
  AccessTokenFunction access_token;
};
OAuthTokenSupply make_oauth_token_supply(OAuthProvider provider, std::string account_id, OAuthTokenData token,
                                         std::optional<KeyringStore> keyring, const OAuthEndpoints& endpoints = {},
                                         std::optional<net::HttpClientOptions> http = std::nullopt);

}  // namespace tidewell::auth
