#include "auth/token_refresh.h"

#include "auth/redirect_request.h"
#include "json/reader.h"
#include "records/json.h"
#include "util/log.h"

namespace tidewell::auth {
namespace {

// A token exchange is a few hundred bytes each way; a minute without an answer means the
// connection is gone (a suspend, a network change), not that the endpoint is slow.
net::HttpClientOptions default_refresh_http() {
  net::HttpClientOptions http;
  http.timeout = std::chrono::seconds(60);
  http.connect_timeout = std::chrono::seconds(30);
  return http;
}

// The "error" member of an OAuth error answer (RFC 6749, 5.2), or none.
std::optional<std::string> oauth_error_code(std::string_view body) {
  JsonReader reader(body, JsonReaderOptions{.redact_values = true});
  if (!reader.begin_object()) return std::nullopt;
  std::string name;
  bool has = false;
  while (reader.next_member(name, has) && has) {
    JsonKind kind;
    if (name == "error" && reader.peek(kind) && kind == JsonKind::String) {
      std::string code;
      if (reader.read_string(code)) return code;
      return std::nullopt;
    }
    if (!reader.skip_value()) return std::nullopt;
  }
  return std::nullopt;
}

Result<net::HttpResponse> send_token_form(std::string_view token_url, const net::FormPairs& form,
                                          const net::HttpClientOptions& http) {
  auto client = net::HttpClient::create(http);
  if (!client) return fail(ErrorKind::Network, "Token request failed: " + client.error().message);
  auto response = client->send(net::HttpRequest::form(net::HttpMethod::Post, std::string(token_url), form));
  if (!response) return fail(ErrorKind::Network, "Token request failed: " + response.error().message);
  return std::move(*response);
}

Result<TokenExchangeResponse> read_token_answer(const net::HttpResponse& response) {
  if (!response.success()) {
    // The endpoint's own words (an OAuth error object, as a rule) reach the user unchanged.
    return fail(ErrorKind::Authentication,
                "Token request failed with status " + response.status_text() + ": " + response.text());
  }
  auto answer = token_response_from_json(response.text());
  if (!answer) return fail(ErrorKind::Internal, "Failed to parse token response JSON: " + answer.error().text());
  return std::move(*answer);
}

// One refresh-token grant: client_id, grant_type, refresh_token, then client_secret when given (an
// empty one as an empty value) and scope when given.
net::FormPairs refresh_form(std::string_view client_id, std::string_view refresh_token,
                            const std::optional<std::string>& client_secret, const std::optional<std::string>& scope) {
  net::FormPairs form = {
      {"client_id", std::string(client_id)},
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
  };
  if (client_secret) form.emplace_back("client_secret", *client_secret);
  if (scope) form.emplace_back("scope", *scope);
  return form;
}

}  // namespace

std::string sign_in_no_longer_valid_text(OAuthProvider provider) {
  const std::string label(oauth_provider_label(provider));
  return "The " + label + " sign-in of this account is no longer valid: access was revoked or has expired. " +
         "Sign in again with Add account, then " + label + ", choosing the same account; its mail stays here.";
}

TokenRefreshSettings gmail_refresh_settings(const OAuthEndpoints& endpoints) {
  return {endpoints.google_token_url, std::nullopt, default_refresh_http(), OAuthProvider::Google};
}

TokenRefreshSettings outlook_refresh_settings(const OAuthEndpoints& endpoints) {
  return {endpoints.microsoft_token_url, std::string(kOutlookRefreshScope), default_refresh_http(),
          OAuthProvider::Microsoft};
}

TokenRefreshSettings refresh_settings_for(OAuthProvider provider, const OAuthEndpoints& endpoints) {
  return provider == OAuthProvider::Google ? gmail_refresh_settings(endpoints) : outlook_refresh_settings(endpoints);
}

bool token_refresh_due(const OAuthTokenData& token, Timestamp now) {
  if (!token.refresh_token || token.refresh_token->empty()) return false;
  if (token.access_token.empty()) return true;
  if (!token.expires_at) return false;
  return *token.expires_at <= Timestamp{now.seconds + kRefreshMargin.count(), now.nanos};
}

Result<TokenExchangeResponse> post_token_form(std::string_view token_url, const net::FormPairs& form,
                                              const net::HttpClientOptions& http) {
  TW_TRY_ASSIGN(net::HttpResponse response, send_token_form(token_url, form, http));
  return read_token_answer(response);
}

OAuthTokenSource::OAuthTokenSource(OAuthState initial, TokenRefreshSettings settings,
                                   std::optional<KeyringStore> keyring)
    : state_(std::move(initial)), settings_(std::move(settings)), keyring_(std::move(keyring)) {}

Result<std::string> OAuthTokenSource::access_token() {
  if (ended_) return std::unexpected(ended_error());
  struct Copied {
    bool due = false;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string refresh_token;
    std::string access_token;
  };
  TW_TRY_ASSIGN(Copied copied, state_.read([](const OAuthState& state) {
    const OAuthTokenData& token = state.token;
    return Copied{token_refresh_due(token, now_utc()), token.client_id, token.client_secret,
                  token.refresh_token.value_or(""), token.access_token};
  }));
  if (!copied.due) return std::move(copied.access_token);
  return refresh(copied.client_id, copied.client_secret, copied.refresh_token);
}

Result<std::optional<std::string>> OAuthTokenSource::renew_refused(std::string_view refused) {
  std::lock_guard renewing(renew_mutex_);
  if (ended_) return std::unexpected(ended_error());
  TW_TRY_ASSIGN(OAuthTokenData token, state_.read([](const OAuthState& state) { return state.token; }));
  if (token.access_token != refused) return std::optional<std::string>(std::move(token.access_token));
  if (!token.refresh_token || token.refresh_token->empty()) {
    // Refused, and nothing to get another with (never given, or dropped when it was revoked).
    return std::unexpected(ended_error());
  }
  TW_TRY_ASSIGN(std::string fresh, refresh(token.client_id, token.client_secret, *token.refresh_token));
  return std::optional<std::string>(std::move(fresh));
}

Result<std::string> OAuthTokenSource::refresh(const std::string& client_id,
                                              const std::optional<std::string>& client_secret,
                                              const std::string& refresh_token) {
  const net::FormPairs form = refresh_form(client_id, refresh_token, client_secret, settings_.scope);
  TW_TRY_ASSIGN(net::HttpResponse response, send_token_form(settings_.token_url, form, settings_.http));
  // invalid_grant: the refresh token itself is refused (revoked, expired unused, a changed
  // password), so no later exchange can succeed.
  if (response.status == 400 && oauth_error_code(response.text()) == "invalid_grant") {
    return std::unexpected(end_sign_in());
  }
  TW_TRY_ASSIGN(TokenExchangeResponse answer, read_token_answer(response));
  TW_TRY(state_.write([&answer](OAuthState& state) {
    return apply_token_response(state.account_id, state.token, answer, nullptr);
  }));

  if (keyring_) {
    // The credential store may wait on the desktop (an unlock prompt), so it is written outside
    // the token lock. Saving what the state holds now, under one mutex, means the last save
    // always carries the last answer applied, whatever order concurrent refreshes finish in.
    std::lock_guard saving(save_mutex_);
    TW_TRY_ASSIGN(AccountSecrets secrets, state_.read([](const OAuthState& state) {
      return secrets_from_token_data(state.account_id, state.token);
    }));
    TW_TRY(save_account_secrets(*keyring_, secrets));
  }
  return std::move(answer.access_token);
}

MailError OAuthTokenSource::end_sign_in() {
  ended_ = true;
  // A poisoned lock leaves the memory copy as it is; the flag above already stops every use.
  auto secrets = state_.write([](OAuthState& state) {
    state.token.refresh_token.reset();
    return secrets_from_token_data(state.account_id, state.token);
  });
  if (secrets && keyring_) {
    std::lock_guard saving(save_mutex_);
    forget_refresh_token(*keyring_, *secrets);
  }
  log::warn(kOAuthLogTarget, "The {} sign-in of {} was refused at the token endpoint (invalid_grant)",
            oauth_provider_label(settings_.provider), secrets ? secrets->account_id : std::string("an account"));
  return ended_error();
}

MailError OAuthTokenSource::ended_error() const {
  return MailError{ErrorKind::Authentication, sign_in_no_longer_valid_text(settings_.provider)};
}

AccessTokenFunction access_token_function(std::shared_ptr<OAuthTokenSource> source) {
  return AccessTokenFunction([source] { return source->access_token(); },
                             [source](std::string_view refused) { return source->renew_refused(refused); });
}

OAuthTokenSupply make_oauth_token_supply(OAuthProvider provider, std::string account_id, OAuthTokenData token,
                                         std::optional<KeyringStore> keyring, const OAuthEndpoints& endpoints,
                                         std::optional<net::HttpClientOptions> http) {
  TokenRefreshSettings settings = refresh_settings_for(provider, endpoints);
  if (http) settings.http = std::move(*http);
  auto source = std::make_shared<OAuthTokenSource>(OAuthState{std::move(account_id), std::move(token)},
                                                   std::move(settings), std::move(keyring));
  AccessTokenFunction function = access_token_function(source);
  return {std::move(source), std::move(function)};
}

}  // namespace tidewell::auth
