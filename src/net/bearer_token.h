#pragma once
// Bearer tokens for an API client: where the token of the next request comes from, and how a
// token the server refuses is replaced. A server may refuse a token before the expiry its issuer
// gave (revoked, a clock that runs ahead, or no expiry known at all), so a client that only renews
// by the clock would fail every call until the stored expiry; on a refusal the client asks for a
// new token once and repeats its request once.
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error.h"
#include "net/http_client.h"

namespace tidewell::net {

class BearerTokenSource {
 public:
  // The token for the next request. Called from whichever thread runs an operation, possibly from
  // several at once.
  using Current = std::function<Result<std::string>()>;
  // A token in place of `refused`, which the server has just refused: a new one; none when the
  // source cannot renew (the refusal stands); or the renewal's failure.
  using Renew = std::function<Result<std::optional<std::string>>(std::string_view refused)>;

  BearerTokenSource() = default;
  // A source that cannot renew: a refused token stays refused.
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, BearerTokenSource> &&
             std::is_invocable_r_v<Result<std::string>, F&>)
  BearerTokenSource(F current) : current_(std::move(current)) {}
  BearerTokenSource(Current current, Renew renew) : current_(std::move(current)), renew_(std::move(renew)) {}

  explicit operator bool() const { return static_cast<bool>(current_); }
  [[nodiscard]] Result<std::string> operator()() const { return current_(); }
  [[nodiscard]] Result<std::optional<std::string>> renew(std::string_view refused) const {
    if (!renew_) return std::optional<std::string>{};
    return renew_(refused);
  }

 private:
  Current current_;
  Renew renew_;
};

// Sends `request` authorised by `token`. When the server refuses the token (401) and `tokens`
// renews it, the request goes once more with the new token, which replaces `token`; that second
// answer stands, whatever it is. A status is never an error here.
// Errors: the HTTP client's (Network); the renewal's failure.
[[nodiscard]] Result<HttpResponse> send_with_renewal(const HttpClient& http, HttpRequest request,
                                                     const BearerTokenSource& tokens, std::string& token);

}  // namespace tidewell::net
