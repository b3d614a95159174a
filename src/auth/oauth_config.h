#pragma once
// OAuth clients of the two identity providers: which provider a word names, where the client id
// comes from (the sign-in form, then the environment), and the endpoints, scopes and extra
// authorization parameters each provider needs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/form.h"

namespace tidewell::auth {

enum class OAuthProvider { Google, Microsoft };

// The endpoints the sign-in and the token refresh talk to. The defaults are the providers' own;
// tests point them at a local server.
struct OAuthEndpoints {
  std::string google_auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string google_token_url = "https://oauth2.googleapis.com/token";
  std::string microsoft_auth_url = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  std::string microsoft_token_url = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
};

inline constexpr std::string_view kDefaultRedirectUri = "http://127.0.0.1:8793/callback";
inline constexpr std::string_view kGoogleClientIdVariable = "GOOGLE_CLIENT_ID";
inline constexpr std::string_view kGoogleClientSecretVariable = "GOOGLE_CLIENT_SECRET";
inline constexpr std::string_view kMicrosoftClientIdVariable = "MICROSOFT_CLIENT_ID";

struct OAuthProviderConfig {
  OAuthProvider provider = OAuthProvider::Google;
  std::string client_id;
  std::optional<std::string> client_secret;  // sent with token requests when present
  std::string auth_url;
  std::string token_url;
  // The sign-in replaces this default with its own listener's address before use.
  std::string redirect_uri;
  std::vector<std::string> scopes;
  // Appended to the authorization URL in this order.
  net::FormPairs extra_params;
  friend bool operator==(const OAuthProviderConfig&, const OAuthProviderConfig&) = default;
};

// "google" or "microsoft" (as account ids carry it).
std::string_view oauth_provider_id(OAuthProvider provider);
// "Google" or "Microsoft" (as messages name it).
std::string_view oauth_provider_label(OAuthProvider provider);

// The requested scopes, in the order the providers expect them.
std::vector<std::string> google_scopes();
std::vector<std::string> microsoft_scopes();

// The variable's value unchanged, or none when it is unset, not UTF-8, or only white space.
std::optional<std::string> read_env_nonblank(std::string_view variable);

// A non-blank configured id as it is, else the variable's non-blank value. Errors: Validation
// "{label} sign-in isn't set up yet: ..." naming the variable.
[[nodiscard]] Result<std::string> resolve_client_id(const std::optional<std::string>& configured,
                                                    std::string_view variable, std::string_view label);

// The configuration for a provider word, in any letter case: "google", "gmail"; "microsoft",
// "office365", "outlook", "m365". Google's token endpoint wants the secret of a desktop client
// with the code and with every refresh: a non-blank configured secret, else GOOGLE_CLIENT_SECRET.
// Microsoft clients have none (a configured one is not used). Errors: Validation from
// resolve_client_id, and Validation "Unsupported OAuth provider '{word}'. Supported: google,
// microsoft".
[[nodiscard]] Result<OAuthProviderConfig> oauth_provider_config(
    std::string_view provider_word, const std::optional<std::string>& configured_client_id,
    const std::optional<std::string>& configured_client_secret = std::nullopt, const OAuthEndpoints& endpoints = {});

// Every provider-specific field around a given client.
OAuthProviderConfig google_oauth_config(std::string client_id, std::optional<std::string> client_secret,
                                        const OAuthEndpoints& endpoints = {});
OAuthProviderConfig microsoft_oauth_config(std::string client_id, std::optional<std::string> client_secret,
                                           const OAuthEndpoints& endpoints = {});

}  // namespace tidewell::auth
