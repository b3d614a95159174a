#include "signin/code_exchange.h"

#include <string>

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
  if (config.client_secret) form.emplace_back("client_secret", *config.client_secret);

  auto client = net::HttpClient::create(http);
  if (!client) return fail(ErrorKind::Network, "Token request failed: " + client.error().message);
  auto response = client->send(net::HttpRequest::form(net::HttpMethod::Post, config.token_url, form));
  if (!response) return fail(ErrorKind::Network, "Token request failed: " + response.error().message);
  if (!response->success()) {
    // The endpoint's own words (an OAuth error object, as a rule) reach the user unchanged.
    return fail(ErrorKind::Authentication,
                "Token request failed with status " + response->status_text() + ": " + response->text());
  }
  auto answer = token_response_from_json(response->text());
  if (!answer) return fail(ErrorKind::Internal, "Failed to parse token response JSON: " + answer.error().text());
  return std::move(*answer);
}

}  // namespace tidewell::desktop
