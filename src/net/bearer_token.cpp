/*
 * Carries one call through at most two sends, consulting the token source for a renewal only after
 * a 401.
 */
#include "net/bearer_token.h"

namespace tidewell::net {

namespace {
constexpr int kUnauthorized = 401;
}  // namespace

Result<HttpResponse> send_with_renewal(const HttpClient& http, HttpRequest request, const BearerTokenSource& tokens,
                                       std::string& token) {
  request.bearer_token = token;
  TW_TRY_ASSIGN(HttpResponse response, http.send(request));
  if (response.status != kUnauthorized) return response;
  TW_TRY_ASSIGN(std::optional<std::string> renewed, tokens.renew(token));
  if (!renewed) return response;
  // Stored before the repeat, so the caller keeps the new token even if that send fails.
  token = std::move(*renewed);
  request.bearer_token = token;
  return http.send(request);
}

}  // namespace tidewell::net
